/*
 * Builds and parses the text records of the UDP market-data datagrams inside the package's buffer.
 * A writer calls BeginRecord to empty the window at the buffer start. It then appends each field
 * and its '^' with Append, which checks the buffer end, and EndRecord adds the '~' or empties the
 * window when anything failed. A reader walks m_pHead by a position starting at 1, with
 * ReadNullField and ReadField copying each field into m_szNumber or m_szText before converting it
 * in the C locale. makeMarketData and getMarketData must list their fields in exactly the same
 * order.
 */
#include "UdpMDPackage.h"

#include "FieldCopy.h"
#include "Platform.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

const char LOGIN_PREFIX[UDPMD_PREFIX_LENGTH + 1] = "\x60" "0x00003000";
const char LOGIN_ANSWER_PREFIX[UDPMD_PREFIX_LENGTH + 1] = "\x60" "0x00003001";

// The C locale, for every number read or written here.
locale_t CLocale()
{
	// Created once, on the first call, and shared by every later conversion.
	static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
	return s_locale;
}

// The length of a text member: up to its NUL, at most its width.
int MemberLength(const char *pszText, size_t nWidth)
{
	// A fixed-width member may fill its width with no NUL, so the scan stops at the width.
	size_t n = 0;
	while (n < nWidth && pszText[n] != '\0')
		n++;
	return static_cast<int>(n);
}

// A text is written up to the first byte that would end its field or its
// record: the format has no escape.
int FieldTextLength(const char *pszText, int nLength)
{
	// Example: "AB^C" gives 2, so only "AB" is written and the rest of the text is lost.
	for (int i = 0; i < nLength; i++) {
		if (pszText[i] == UDPMD_FIELD_END || pszText[i] == UDPMD_RECORD_END)
			return i;
	}
	return nLength;
}

template <size_t N>
void ReadTextMember(char (&member)[N], const char *pszText)
{
	CopyBoundedText(member, pszText, N);
}

}

CUdpMDPackage::CUdpMDPackage()
{
	m_szNumber[0] = '\0';
	m_szText[0] = '\0';
}

CUdpMDPackage::~CUdpMDPackage()
{
}

int CUdpMDPackage::GetActiveID()
{
	return 2;
}

int CUdpMDPackage::ValidPackage()
{
	return Length();
}

int CUdpMDPackage::MakePackage()
{
	return 0;
}

void CUdpMDPackage::CreatePackage(int nHeadRoom)
{
	// A negative head room counts as 0. The window starts empty at the buffer start.
	ConstructAllocate(UDPMD_PACKAGE_SIZE, nHeadRoom > 0 ? nHeadRoom : 0);
	m_pHead = m_pTail = m_pPackageBuffer->m_pData;
}

unsigned int CUdpMDPackage::GetTID()
{
	int nLength = Length();
	// The login prefixes begin with the same lead byte as depth records, so the full prefix has to
	// be tested first; otherwise a login would be classed as depth data.
	if (nLength >= UDPMD_PREFIX_LENGTH) {
		if (memcmp(m_pHead, LOGIN_PREFIX, UDPMD_PREFIX_LENGTH) == 0)
			return UDPMD_TID_LOGIN;
		if (memcmp(m_pHead, LOGIN_ANSWER_PREFIX, UDPMD_PREFIX_LENGTH) == 0)
			return UDPMD_TID_LOGIN_ANSWER;
	}
	if (nLength >= 1) {
		if (m_pHead[0] == UDPMD_LEAD)
			return UDPMD_TID_DEPTH_MARKET_DATA;
		if (m_pHead[0] == UDPMD_FOR_QUOTE_LEAD)
			return UDPMD_TID_FOR_QUOTE_RSP;
	}
	return 0;
}

unsigned int CUdpMDPackage::GetTCPSessionID()
{
	if (GetTID() != UDPMD_TID_LOGIN)
		return 0;
	int nLength = Length();
	int k = 0;
	// Digits are copied up to '~', a NUL, the window end or 63 bytes. strtoll_l stops at the first
	// non-digit, and the cast keeps the low 32 bits. Example: "<prefix>123~" gives 123.
	for (int i = UDPMD_PREFIX_LENGTH; i < nLength && k < UDPMD_NUMBER_AREA - 1; i++) {
		char c = m_pHead[i];
		if (c == UDPMD_RECORD_END || c == '\0')
			break;
		m_szNumber[k++] = c;
	}
	m_szNumber[k] = '\0';
	return static_cast<unsigned int>(strtoll_l(m_szNumber, nullptr, 10, CLocale()));
}

bool CUdpMDPackage::BeginRecord()
{
	if (m_pPackageBuffer == nullptr)
		return false;
	m_pHead = m_pTail = m_pPackageBuffer->m_pData;
	return true;
}

bool CUdpMDPackage::Append(const char *pData, int nLength)
{
	if (m_pPackageBuffer == nullptr || nLength < 0)
		return false;
	char *pStart = m_pPackageBuffer->m_pData;
	char *pEnd = pStart + m_pPackageBuffer->m_nLength;
	// The tail must lie inside the buffer, and the room is compared as pEnd - m_pTail. Example:
	// with a 1024-byte buffer and the tail at 1020, a length of 5 exceeds the 4 bytes left, so
	// nothing is copied.
	if (m_pTail < pStart || m_pTail > pEnd || nLength > pEnd - m_pTail)
		return false;
	if (nLength > 0)
		memcpy(m_pTail, pData, static_cast<size_t>(nLength));
	m_pTail += nLength;
	return true;
}

int CUdpMDPackage::EndRecord(bool bFits)
{
	// When bFits is false, Append is not called; that case and a missing byte for '~' both leave
	// an empty window and -1.
	if (bFits && Append(&UDPMD_RECORD_END, 1))
		return Length();
	if (m_pPackageBuffer != nullptr)
		m_pHead = m_pTail = m_pPackageBuffer->m_pData;
	return -1;
}

int CUdpMDPackage::setLongField(const unsigned int &nValue)
{
	char szField[16];
	int n;
	// Every other value is printed as its signed 32-bit reading, so 0xFFFFFFFE is written "-2". An
	// 11-character number plus '^' fits the 16 bytes.
	if (nValue == 0xFFFFFFFFu) {
		szField[0] = UDPMD_NULL_FIELD;
		n = 1;
	} else {
		n = snprintf(szField, sizeof(szField), "%d", static_cast<int>(nValue));
	}
	szField[n++] = UDPMD_FIELD_END;
	return Append(szField, n) ? 0 : -1;
}

int CUdpMDPackage::setDoubleField(const double &dValue)
{
	// "%.3f" of the largest doubles takes some 320 characters.
	char szField[400];
	int n;
	// NaN fails this comparison and so becomes the null byte, like DBL_MAX.
	if (dValue < DBL_MAX) {
		// The thread's locale is switched only for this print, so the decimal point is always '.'.
		locale_t old = uselocale(CLocale());
		n = snprintf(szField, sizeof(szField) - 1, "%.3f", dValue);
		uselocale(old);
		// One byte is kept free for the '^', and a print cut short is rejected rather than
		// written.
		if (n < 0 || n >= static_cast<int>(sizeof(szField)) - 1)
			return -1;
	} else {
		szField[0] = UDPMD_NULL_FIELD;
		n = 1;
	}
	szField[n++] = UDPMD_FIELD_END;
	return Append(szField, n) ? 0 : -1;
}

int CUdpMDPackage::setStringField(const char *pszValue)
{
	if (pszValue == nullptr)
		pszValue = "";
	int nLength = FieldTextLength(pszValue, static_cast<int>(strlen(pszValue)));
	char *pTail = m_pTail;
	if (Append(pszValue, nLength) && Append(&UDPMD_FIELD_END, 1))
		return 0;
	// The tail is restored when the text fits but its '^' does not, so a failed field leaves
	// nothing behind.
	m_pTail = pTail;
	return -1;
}

void CUdpMDPackage::ReadField(int &nPos, char *pArea, int nArea)
{
	int nLength = Length();
	// A position outside the window is clamped to its end, which reads as an empty field.
	if (nPos < 0 || nPos > nLength)
		nPos = nLength;
	int k = 0;
	for (int i = nPos; i < nLength; i++) {
		char c = m_pHead[i];
		if (c == UDPMD_FIELD_END) {
			pArea[k] = '\0';
			nPos = i + 1;
			return;
		}
		if (c == UDPMD_RECORD_END || c == '\0') {
			// The position stays on the terminator, so every later read also returns an empty
			// field.
			nPos = i;
			pArea[0] = '\0';
			return;
		}
		// Bytes beyond the area are skipped but still scanned, so the position still moves past
		// this field's '^'.
		if (k < nArea - 1)
			pArea[k++] = c;
	}
	nPos = nLength;
	pArea[0] = '\0';
}

bool CUdpMDPackage::ReadNullField(int &nPos)
{
	int nLength = Length();
	if (nPos < 0 || nPos >= nLength || m_pHead[nPos] != UDPMD_NULL_FIELD)
		return false;
	int nNext = nPos + 1;
	if (nNext >= nLength || m_pHead[nNext] == UDPMD_RECORD_END || m_pHead[nNext] == '\0')
		nPos = nNext;  // the record ends here: later fields read as empty
	else
		nPos += 2;
	return true;
}

const char *CUdpMDPackage::getFieldAsString(int &nPos)
{
	ReadField(nPos, m_szText, UDPMD_TEXT_AREA);
	return m_szText;
}

long CUdpMDPackage::getFieldAsLong(int &nPos)
{
	if (ReadNullField(nPos))
		return -1;
	ReadField(nPos, m_szNumber, UDPMD_NUMBER_AREA);
	return static_cast<long>(strtoll_l(m_szNumber, nullptr, 10, CLocale()));
}

double CUdpMDPackage::getFieldAsDouble(int &nPos)
{
	if (ReadNullField(nPos))
		return DBL_MAX;
	ReadField(nPos, m_szNumber, UDPMD_NUMBER_AREA);
	return strtod_l(m_szNumber, nullptr, CLocale());
}

int CUdpMDPackage::makeUserLogin(const unsigned int &nTCPSessionID)
{
	if (!BeginRecord())
		return -1;
	char szID[16];
	int n = snprintf(szID, sizeof(szID), "%d", static_cast<int>(nTCPSessionID));
	// No '^' follows the id, so the record ends directly with '~'.
	return EndRecord(Append(LOGIN_PREFIX, UDPMD_PREFIX_LENGTH) && Append(szID, n));
}

int CUdpMDPackage::makeRspUserLogin(const unsigned int &nID)
{
	if (!BeginRecord())
		return -1;
	char szID[16];
	int n = snprintf(szID, sizeof(szID), "%d", static_cast<int>(nID));
	return EndRecord(Append(LOGIN_ANSWER_PREFIX, UDPMD_PREFIX_LENGTH) && Append(szID, n));
}

namespace {

// Appends a text member of a structure as one field.
template <size_t N>
bool SetTextMember(CUdpMDPackage *pPackage, const char (&member)[N])
{
	// One byte more than the member, so a member that fills its width still gets a NUL.
	char szText[N + 1];
	int n = MemberLength(member, N);
	memcpy(szText, member, static_cast<size_t>(n));
	szText[n] = '\0';
	return pPackage->setStringField(szText) == 0;
}

}

int CUdpMDPackage::makeMarketData(const unsigned int &nLeading, CFTDDepthMarketDataField *p)
{
	if (p == nullptr || !BeginRecord())
		return -1;
	// Each step runs only while ok holds, so nothing is appended after the first failure, and
	// EndRecord then empties the window.
	bool ok = Append(&UDPMD_LEAD, 1) && setLongField(nLeading) == 0 && SetTextMember(this, p->InstrumentID);
	const double *doublesA[] = {&p->LastPrice, &p->PreSettlementPrice, &p->PreClosePrice, &p->PreOpenInterest,
				    &p->OpenPrice, &p->HighestPrice, &p->LowestPrice};
	for (const double *d : doublesA)
		ok = ok && setDoubleField(*d) == 0;
	// A Volume of -1 becomes 0xFFFFFFFF here and is written as the null byte.
	unsigned int nVolume = static_cast<unsigned int>(p->Volume);
	ok = ok && setLongField(nVolume) == 0;
	const double *doublesB[] = {&p->Turnover, &p->OpenInterest, &p->ClosePrice, &p->SettlementPrice};
	for (const double *d : doublesB)
		ok = ok && setDoubleField(*d) == 0;
	unsigned int nMillisec = static_cast<unsigned int>(p->UpdateMillisec);
	unsigned int nBidVolume = static_cast<unsigned int>(p->BidVolume1);
	unsigned int nAskVolume = static_cast<unsigned int>(p->AskVolume1);
	ok = ok && SetTextMember(this, p->UpdateTime) && setLongField(nMillisec) == 0 &&
	     setDoubleField(p->BidPrice1) == 0 && setLongField(nBidVolume) == 0 && setDoubleField(p->AskPrice1) == 0 &&
	     setLongField(nAskVolume) == 0 && SetTextMember(this, p->ExchangeID);
	const double *doublesC[] = {&p->UpperLimitPrice, &p->LowerLimitPrice, &p->PreDelta, &p->CurrDelta};
	for (const double *d : doublesC)
		ok = ok && setDoubleField(*d) == 0;
	ok = ok && SetTextMember(this, p->ActionDay);
	return EndRecord(ok);
}

int CUdpMDPackage::getMarketData(unsigned int &nLeading, CFTDDepthMarketDataField *p)
{
	// Position 1 skips the lead byte. The record type is not checked here, so the caller is
	// expected to have read GetTID.
	int nPos = 1;
	nLeading = static_cast<unsigned int>(getFieldAsLong(nPos));
	// Without a structure, only the leading value is read.
	if (p == nullptr)
		return 0;
	ReadTextMember(p->InstrumentID, getFieldAsString(nPos));
	double *doublesA[] = {&p->LastPrice, &p->PreSettlementPrice, &p->PreClosePrice, &p->PreOpenInterest,
			      &p->OpenPrice, &p->HighestPrice, &p->LowestPrice};
	for (double *d : doublesA)
		*d = NormaliseStoredDouble(getFieldAsDouble(nPos));
	// The casts mirror the writer's, so a null field comes back as -1.
	p->Volume = static_cast<int>(static_cast<unsigned int>(getFieldAsLong(nPos)));
	double *doublesB[] = {&p->Turnover, &p->OpenInterest, &p->ClosePrice, &p->SettlementPrice};
	for (double *d : doublesB)
		*d = NormaliseStoredDouble(getFieldAsDouble(nPos));
	ReadTextMember(p->UpdateTime, getFieldAsString(nPos));
	p->UpdateMillisec = static_cast<int>(static_cast<unsigned int>(getFieldAsLong(nPos)));
	p->BidPrice1 = NormaliseStoredDouble(getFieldAsDouble(nPos));
	p->BidVolume1 = static_cast<int>(static_cast<unsigned int>(getFieldAsLong(nPos)));
	p->AskPrice1 = NormaliseStoredDouble(getFieldAsDouble(nPos));
	p->AskVolume1 = static_cast<int>(static_cast<unsigned int>(getFieldAsLong(nPos)));
	ReadTextMember(p->ExchangeID, getFieldAsString(nPos));
	double *doublesC[] = {&p->UpperLimitPrice, &p->LowerLimitPrice, &p->PreDelta, &p->CurrDelta};
	for (double *d : doublesC)
		*d = NormaliseStoredDouble(getFieldAsDouble(nPos));
	ReadTextMember(p->ActionDay, getFieldAsString(nPos));
	return 0;
}

int CUdpMDPackage::makeForQuoteRsp(CFTDForQuoteRspField *p)
{
	if (p == nullptr || !BeginRecord())
		return -1;
	bool ok = Append(&UDPMD_FOR_QUOTE_LEAD, 1) && SetTextMember(this, p->TradingDay) &&
		  SetTextMember(this, p->InstrumentID) && SetTextMember(this, p->ForQuoteSysID) &&
		  SetTextMember(this, p->ForQuoteTime) && SetTextMember(this, p->ActionDay) &&
		  SetTextMember(this, p->ExchangeID);
	return EndRecord(ok);
}

int CUdpMDPackage::getForQuoteRsp(CFTDForQuoteRspField *p)
{
	if (p == nullptr)
		return 0;
	// Position 1 skips the '#' lead byte. Missing trailing fields read as empty texts.
	int nPos = 1;
	ReadTextMember(p->TradingDay, getFieldAsString(nPos));
	ReadTextMember(p->InstrumentID, getFieldAsString(nPos));
	ReadTextMember(p->ForQuoteSysID, getFieldAsString(nPos));
	ReadTextMember(p->ForQuoteTime, getFieldAsString(nPos));
	ReadTextMember(p->ActionDay, getFieldAsString(nPos));
	ReadTextMember(p->ExchangeID, getFieldAsString(nPos));
	return 0;
}

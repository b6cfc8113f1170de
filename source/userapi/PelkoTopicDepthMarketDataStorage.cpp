#include "PelkoTopicDepthMarketDataStorage.h"

#include "FieldSet.h"

#include <cstdint>
#include <cstring>

namespace {

// Text members are handled eight bytes at a time, as little-endian words.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian words expected");

const uint64_t LOW_BYTES = 0x0101010101010101ull;
const uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;
// Slots of the lookup by key at first: room for 512 instruments before it
// grows.
const size_t INITIAL_SLOTS = 1024;
const uint64_t HIGH_BITS = 0x8080808080808080ull;

// The lowest set bit marks the word's first zero byte (its top bit); higher
// bits may be set falsely, lower ones never are. 0 when no byte is zero.
inline uint64_t ZeroBytes(uint64_t w)
{
	return (w - LOW_BYTES) & ~w & HIGH_BITS;
}

// The bytes of the word below its first zero byte, given ZeroBytes != 0.
inline uint64_t BelowFirstZero(uint64_t zero)
{
	int bit = __builtin_ctzll(zero);
	return bit == 7 ? 0 : ((1ull << (bit - 7)) - 1);
}

inline uint64_t LoadWord(const char *p)
{
	uint64_t w;
	memcpy(&w, p, sizeof(w));
	return w;
}

// As CopyBoundedText for a char[W] member: at most W - 1 bytes up to the
// source's first NUL, the rest of the target NUL. Reads no byte of the
// source past its W - 1st. Behind the word that holds the NUL only zeros
// are stored.
template <size_t W>
inline void CopyText(char (&target)[W], const char (&source)[W])
{
	size_t i = 0;
	for (; i + 8 <= W - 1; i += 8) {
		uint64_t w = LoadWord(source + i);
		uint64_t zero = ZeroBytes(w);
		if (zero != 0) {
			w &= BelowFirstZero(zero);
			memcpy(target + i, &w, sizeof(w));
			memset(target + i + 8, 0, W - (i + 8));
			return;
		}
		memcpy(target + i, &w, sizeof(w));
	}
	for (; i < W - 1 && source[i] != '\0'; i++)
		target[i] = source[i];
	memset(target + i, 0, W - i);
}

#define PELKO_COPY_TEXT(target, source, member) CopyText((target).member, (source).member)
// NormaliseStoredDouble without a branch: |v| < 1e-9 becomes 0, everything
// else (the bounds, DBL_MAX, infinities, NaNs) stays.
inline double Normalise(double v)
{
	return __builtin_fabs(v) < 1e-9 ? 0.0 : v;
}

#define PELKO_COPY_DOUBLE(target, source, member) ((target).member = Normalise((source).member))
#define PELKO_COPY_NUMBER(target, source, member) ((target).member = (source).member)

// Decodes the current field of the iterator with the field type's descriptor
// into a local structure of that type.
template <class F>
inline void DecodePart(CFieldTypeIterator &it, F &part)
{
	it.Retrieve(&F::m_Describe, &part);
}

// Sets the members of the stored record that one part field carries; other
// field ids, the update-time field's included, leave it unchanged.
void MergePart(CFTDDepthMarketDataField &stored, CFieldTypeIterator &it)
{
	switch (it.m_CurrFieldID) {
	case 0x2431: {
		CFTDMarketDataBaseField f;
		DecodePart(it, f);
		PELKO_COPY_TEXT(stored, f, TradingDay);
		PELKO_COPY_DOUBLE(stored, f, PreSettlementPrice);
		PELKO_COPY_DOUBLE(stored, f, PreClosePrice);
		PELKO_COPY_DOUBLE(stored, f, PreOpenInterest);
		PELKO_COPY_DOUBLE(stored, f, PreDelta);
		break;
	}
	case 0x2432: {
		CFTDMarketDataStaticField f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, OpenPrice);
		PELKO_COPY_DOUBLE(stored, f, HighestPrice);
		PELKO_COPY_DOUBLE(stored, f, LowestPrice);
		PELKO_COPY_DOUBLE(stored, f, ClosePrice);
		PELKO_COPY_DOUBLE(stored, f, UpperLimitPrice);
		PELKO_COPY_DOUBLE(stored, f, LowerLimitPrice);
		PELKO_COPY_DOUBLE(stored, f, SettlementPrice);
		PELKO_COPY_DOUBLE(stored, f, CurrDelta);
		break;
	}
	case 0x2433: {
		CFTDMarketDataLastMatchField f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, LastPrice);
		PELKO_COPY_NUMBER(stored, f, Volume);
		PELKO_COPY_DOUBLE(stored, f, Turnover);
		PELKO_COPY_DOUBLE(stored, f, OpenInterest);
		break;
	}
	case 0x2434: {
		CFTDMarketDataBestPriceField f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, BidPrice1);
		PELKO_COPY_NUMBER(stored, f, BidVolume1);
		PELKO_COPY_DOUBLE(stored, f, AskPrice1);
		PELKO_COPY_NUMBER(stored, f, AskVolume1);
		break;
	}
	case 0x2435: {
		CFTDMarketDataBid23Field f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, BidPrice2);
		PELKO_COPY_NUMBER(stored, f, BidVolume2);
		PELKO_COPY_DOUBLE(stored, f, BidPrice3);
		PELKO_COPY_NUMBER(stored, f, BidVolume3);
		break;
	}
	case 0x2436: {
		CFTDMarketDataAsk23Field f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, AskPrice2);
		PELKO_COPY_NUMBER(stored, f, AskVolume2);
		PELKO_COPY_DOUBLE(stored, f, AskPrice3);
		PELKO_COPY_NUMBER(stored, f, AskVolume3);
		break;
	}
	case 0x2437: {
		CFTDMarketDataBid45Field f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, BidPrice4);
		PELKO_COPY_NUMBER(stored, f, BidVolume4);
		PELKO_COPY_DOUBLE(stored, f, BidPrice5);
		PELKO_COPY_NUMBER(stored, f, BidVolume5);
		break;
	}
	case 0x2438: {
		CFTDMarketDataAsk45Field f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, AskPrice4);
		PELKO_COPY_NUMBER(stored, f, AskVolume4);
		PELKO_COPY_DOUBLE(stored, f, AskPrice5);
		PELKO_COPY_NUMBER(stored, f, AskVolume5);
		break;
	}
	case 0x243A: {
		CFTDMarketDataBandingPriceField f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, BandingUpperPrice);
		PELKO_COPY_DOUBLE(stored, f, BandingLowerPrice);
		break;
	}
	case 0x2440: {
		CFTDMarketDataExchangeField f;
		DecodePart(it, f);
		PELKO_COPY_TEXT(stored, f, ExchangeID);
		break;
	}
	case 0x2481: {
		CFTDMarketDataAveragePriceField f;
		DecodePart(it, f);
		PELKO_COPY_DOUBLE(stored, f, AveragePrice);
		break;
	}
	default:
		break;
	}
}

}

CPelkoTopicDepthMarketDataStorage::CPelkoTopicDepthMarketDataStorage()
	: m_Slots(INITIAL_SLOTS, CSlot()), m_nUsedSlots(0)
{
	memset(static_cast<void *>(&m_Key), 0, sizeof(m_Key));
	m_pIndex = AddIndex(CompareFuncBySequenceSeriesInstrumentID);
}

CPelkoTopicDepthMarketDataStorage::~CPelkoTopicDepthMarketDataStorage()
{
}

int CPelkoTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(const void *a, const void *b)
{
	const CPelkoTopicDepthMarketDataField *pA = static_cast<const CPelkoTopicDepthMarketDataField *>(a);
	const CPelkoTopicDepthMarketDataField *pB = static_cast<const CPelkoTopicDepthMarketDataField *>(b);
	if (pA->SequenceSeries != pB->SequenceSeries)
		return pA->SequenceSeries < pB->SequenceSeries ? -1 : 1;
	// strcmp's order, a word at a time: the first word in which either id
	// ends decides up to and including that end.
	const char *a1 = pA->InstrumentID;
	const char *b1 = pB->InstrumentID;
	const size_t width = sizeof(pA->InstrumentID);
	size_t i = 0;
	for (; i + 8 <= width; i += 8) {
		uint64_t wa = LoadWord(a1 + i);
		uint64_t wb = LoadWord(b1 + i);
		uint64_t zero = ZeroBytes(wa) | ZeroBytes(wb);
		if (zero != 0) {
			uint64_t upTo = BelowFirstZero(zero);
			upTo = (upTo << 8) | 0xFF;
			wa &= upTo;
			wb &= upTo;
		}
		if (wa != wb)
			return __builtin_bswap64(wa) < __builtin_bswap64(wb) ? -1 : 1;
		if (zero != 0)
			return 0;
	}
	// Past every full word: the last byte, NUL in a NUL-ended member. Nothing
	// behind the member is read even when it is not.
	for (; i < width; i++) {
		unsigned char ca = static_cast<unsigned char>(a1[i]);
		unsigned char cb = static_cast<unsigned char>(b1[i]);
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (ca == 0)
			return 0;
	}
	return 0;
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::Search(const char *pszInstrumentID)
{
	// The key's InstrumentID: at most 80 characters and a NUL, whatever the
	// source holds.
	CopyBoundedText(m_Key.InstrumentID, pszInstrumentID != nullptr ? pszInstrumentID : "",
		sizeof(m_Key.InstrumentID));
	return SearchKey();
}

void CPelkoTopicDepthMarketDataStorage::MakeKey(const CPelkoTopicDepthMarketDataField &record, CSlotKey &key)
{
	// The id's words up to its NUL (the bytes behind it masked off), mixed
	// into the series; the first two are kept.
	uint64_t h = (record.SequenceSeries + 1) * HASH_MULTIPLIER;
	const char *id = record.InstrumentID;
	key.aWords[0] = key.aWords[1] = 0;
	key.bShort = false;
	for (size_t i = 0; i + 8 <= sizeof(record.InstrumentID); i += 8) {
		uint64_t w = LoadWord(id + i);
		uint64_t zero = ZeroBytes(w);
		if (zero != 0)
			w &= BelowFirstZero(zero);
		if (i < 16)
			key.aWords[i / 8] = w;
		h = (h ^ w) * HASH_MULTIPLIER;
		h ^= h >> 29;
		if (zero != 0) {
			key.bShort = i < 16;
			break;
		}
	}
	key.nHash = (uint32_t)(h >> 32);
	key.nSeries = record.SequenceSeries;
}

CPelkoTopicDepthMarketDataStorage::CSlot &CPelkoTopicDepthMarketDataStorage::Probe(
	const CPelkoTopicDepthMarketDataField &record, const CSlotKey &key)
{
	size_t mask = m_Slots.size() - 1;
	for (size_t i = key.nHash & mask;; i = (i + 1) & mask) {
		CSlot &slot = m_Slots[i];
		if (slot.pRecord == nullptr)
			return slot;
		if (slot.key.nHash != key.nHash || slot.key.nSeries != key.nSeries || slot.key.bShort != key.bShort ||
		    slot.key.aWords[0] != key.aWords[0] || slot.key.aWords[1] != key.aWords[1])
			continue;
		if (key.bShort || CompareFuncBySequenceSeriesInstrumentID(slot.pRecord, &record) == 0)
			return slot;
	}
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::SearchKey()
{
	CSlotKey key;
	MakeKey(m_Key, key);
	return Probe(m_Key, key).pRecord;
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::AppendData(CPelkoTopicDepthMarketDataField &record)
{
	CPelkoTopicDepthMarketDataField *pStored = CStorage::AppendData(record);
	CSlotKey key;
	MakeKey(*pStored, key);
	if (Probe(*pStored, key).pRecord != nullptr)
		return pStored;
	if (2 * (m_nUsedSlots + 1) > m_Slots.size()) {
		std::vector<CSlot> old(2 * m_Slots.size(), CSlot());
		old.swap(m_Slots);
		for (const CSlot &slot : old)
			if (slot.pRecord != nullptr)
				Probe(*slot.pRecord, slot.key) = slot;
	}
	Probe(*pStored, key) = CSlot{pStored, key};
	m_nUsedSlots++;
	return pStored;
}

void CPelkoTopicDepthMarketDataStorage::Clear()
{
	CStorage::Clear();
	for (CSlot &slot : m_Slots)
		slot = CSlot();
	m_nUsedSlots = 0;
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::FindOrAppendMember(
	const char (&instrumentID)[sizeof(CFTDDepthMarketDataField::InstrumentID)])
{
	CopyText(m_Key.InstrumentID, instrumentID);
	CPelkoTopicDepthMarketDataField *pStored = SearchKey();
	if (pStored == nullptr)
		pStored = AppendData(m_Key);
	return pStored;
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::Find(const char *pszInstrumentID)
{
	return Search(pszInstrumentID);
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::FindOrAppend(const char *pszInstrumentID)
{
	CPelkoTopicDepthMarketDataField *pStored = Search(pszInstrumentID);
	if (pStored == nullptr)
		pStored = AppendData(m_Key);
	return pStored;
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::StoreFullRecord(const CFTDDepthMarketDataField &r)
{
	CPelkoTopicDepthMarketDataField &s = *FindOrAppendMember(r.InstrumentID);
	PELKO_COPY_TEXT(s, r, TradingDay);
	PELKO_COPY_TEXT(s, r, InstrumentID);
	PELKO_COPY_TEXT(s, r, ExchangeID);
	PELKO_COPY_TEXT(s, r, ExchangeInstID);
	PELKO_COPY_DOUBLE(s, r, LastPrice);
	PELKO_COPY_DOUBLE(s, r, PreSettlementPrice);
	PELKO_COPY_DOUBLE(s, r, PreClosePrice);
	PELKO_COPY_DOUBLE(s, r, PreOpenInterest);
	PELKO_COPY_DOUBLE(s, r, OpenPrice);
	PELKO_COPY_DOUBLE(s, r, HighestPrice);
	PELKO_COPY_DOUBLE(s, r, LowestPrice);
	PELKO_COPY_NUMBER(s, r, Volume);
	PELKO_COPY_DOUBLE(s, r, Turnover);
	PELKO_COPY_DOUBLE(s, r, OpenInterest);
	PELKO_COPY_DOUBLE(s, r, ClosePrice);
	PELKO_COPY_DOUBLE(s, r, SettlementPrice);
	PELKO_COPY_DOUBLE(s, r, UpperLimitPrice);
	PELKO_COPY_DOUBLE(s, r, LowerLimitPrice);
	PELKO_COPY_DOUBLE(s, r, PreDelta);
	PELKO_COPY_DOUBLE(s, r, CurrDelta);
	PELKO_COPY_TEXT(s, r, UpdateTime);
	PELKO_COPY_NUMBER(s, r, UpdateMillisec);
	PELKO_COPY_DOUBLE(s, r, BidPrice1);
	PELKO_COPY_NUMBER(s, r, BidVolume1);
	PELKO_COPY_DOUBLE(s, r, AskPrice1);
	PELKO_COPY_NUMBER(s, r, AskVolume1);
	PELKO_COPY_DOUBLE(s, r, BidPrice2);
	PELKO_COPY_NUMBER(s, r, BidVolume2);
	PELKO_COPY_DOUBLE(s, r, AskPrice2);
	PELKO_COPY_NUMBER(s, r, AskVolume2);
	PELKO_COPY_DOUBLE(s, r, BidPrice3);
	PELKO_COPY_NUMBER(s, r, BidVolume3);
	PELKO_COPY_DOUBLE(s, r, AskPrice3);
	PELKO_COPY_NUMBER(s, r, AskVolume3);
	PELKO_COPY_DOUBLE(s, r, BidPrice4);
	PELKO_COPY_NUMBER(s, r, BidVolume4);
	PELKO_COPY_DOUBLE(s, r, AskPrice4);
	PELKO_COPY_NUMBER(s, r, AskVolume4);
	PELKO_COPY_DOUBLE(s, r, BidPrice5);
	PELKO_COPY_NUMBER(s, r, BidVolume5);
	PELKO_COPY_DOUBLE(s, r, AskPrice5);
	PELKO_COPY_NUMBER(s, r, AskVolume5);
	PELKO_COPY_DOUBLE(s, r, AveragePrice);
	PELKO_COPY_TEXT(s, r, ActionDay);
	PELKO_COPY_DOUBLE(s, r, BandingUpperPrice);
	PELKO_COPY_DOUBLE(s, r, BandingLowerPrice);
	return &s;
}

void CPelkoTopicDepthMarketDataStorage::StoreFullRecordLocked(const CFTDDepthMarketDataField &record)
{
	CMutexGuard<CMutex> guard(m_mutex);
	StoreFullRecord(record);
}

CPelkoFtdcDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::MergeCompactRecord(CPackage *pPackage)
{
	if (pPackage == nullptr)
		return nullptr;
	CFTDMarketDataUpdateTimeField updateTime;
	CNamedFieldIterator first(pPackage->m_pHead, pPackage->m_pTail, &CFTDMarketDataUpdateTimeField::m_Describe);
	if (first.Retrieve(&updateTime) == 0)
		return nullptr;

	CPelkoTopicDepthMarketDataField &s = *FindOrAppendMember(updateTime.InstrumentID);
	PELKO_COPY_TEXT(s, updateTime, InstrumentID);
	PELKO_COPY_TEXT(s, updateTime, UpdateTime);
	PELKO_COPY_NUMBER(s, updateTime, UpdateMillisec);
	PELKO_COPY_TEXT(s, updateTime, ActionDay);

	for (CFieldTypeIterator it(pPackage->m_pHead, pPackage->m_pTail); it.m_pCurrData != nullptr; it.Next())
		MergePart(s, it);
	return AsPublic(&s);
}

void CPelkoTopicDepthMarketDataStorage::ClearLocked()
{
	CMutexGuard<CMutex> guard(m_mutex);
	Clear();
}

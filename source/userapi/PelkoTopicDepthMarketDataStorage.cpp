#include "PelkoTopicDepthMarketDataStorage.h"

#include "FieldSet.h"

#include <cstring>

namespace {

#define PELKO_COPY_TEXT(target, source, member) \
	CopyBoundedText((target).member, (source).member, sizeof((target).member))
#define PELKO_COPY_DOUBLE(target, source, member) \
	((target).member = NormaliseStoredDouble((source).member))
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
	int r = strcmp(pA->InstrumentID, pB->InstrumentID);
	return (r > 0) - (r < 0);
}

CPelkoTopicDepthMarketDataField *CPelkoTopicDepthMarketDataStorage::Search(const char *pszInstrumentID)
{
	// The key's InstrumentID: at most 80 characters and a NUL, whatever the
	// source holds.
	CopyBoundedText(m_Key.InstrumentID, pszInstrumentID != nullptr ? pszInstrumentID : "",
		sizeof(m_Key.InstrumentID));
	CIndexNode *pNode = m_pIndex->searchFirstEqual(&m_Key);
	return pNode != nullptr ? static_cast<CPelkoTopicDepthMarketDataField *>(pNode->m_pObject) : nullptr;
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
	CPelkoTopicDepthMarketDataField &s = *FindOrAppend(r.InstrumentID);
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

	CPelkoTopicDepthMarketDataField &s = *FindOrAppend(updateTime.InstrumentID);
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

// PelkoTopicDepthMarketDataStorage.h: the depth-market-data store, which
// keeps the latest depth record of every instrument id so that compact part
// records can be merged into a whole record, and the market-data mutex that
// guards it.
//
// Locking: the store owns the market-data mutex (GetMutex). Operations named
// "...Locked" below take and release it themselves; every other operation
// expects its caller to hold it. The engine uses it so:
//
//   full record (0xF101), per depth field, on the reactor thread:
//       m_DepthStorage.StoreFullRecordLocked(*pDepth);
//       then, with the mutex released, the callback gets pDepth as decoded.
//   compact record (0xF103):
//       CMutexGuard<CMutex> guard(m_DepthStorage.GetMutex());
//       CPelkoFtdcDepthMarketDataField *p = m_DepthStorage.MergeCompactRecord(pPackage);
//       if (p != nullptr && pSpi != nullptr) pSpi->OnRtnDepthMarketData(p);
//   session lost (after the request mutex is released):
//       m_DepthStorage.ClearLocked();
//
// The market-data mutex is never taken while the request mutex is held. A
// callback made under it may make requests, but must not call anything that
// takes the market-data mutex again.
#ifndef PELKO_TOPICDEPTHMARKETDATASTORAGE_H
#define PELKO_TOPICDEPTHMARKETDATASTORAGE_H

#include "FtdData.h"
#include "Mutex.h"
#include "Package.h"
#include "PelkoFtdcUserApiStruct.h"
#include "Storage.h"

#include <cstdint>
#include <vector>

// A stored depth record: the record itself and the series it belongs to
// (always 0 in the store). Copies are made with the depth record's copy
// constructor: text bounded and NUL-ended, doubles normalised.
struct CPelkoTopicDepthMarketDataField : public CFTDDepthMarketDataField
{
	unsigned short SequenceSeries;
};

class CPelkoTopicDepthMarketDataStorage : public CStorage<CPelkoTopicDepthMarketDataField>
{
public:
	CPelkoTopicDepthMarketDataStorage();
	~CPelkoTopicDepthMarketDataStorage() override;

	// Orders records by series (smaller first), then by InstrumentID as
	// strcmp does; the result is exactly -1, 0 or 1. Both records' InstrumentID
	// must be NUL-ended within the member (every stored record and every
	// key the store builds is).
	static int CompareFuncBySequenceSeriesInstrumentID(const void *a, const void *b);

	// The market-data mutex.
	CMutex &GetMutex() { return m_mutex; }

	// As CStorage::AppendData; the stored record is also found by its
	// series and InstrumentID from then on (a second record of the same key
	// is stored and indexed, but lookups keep finding the first, as a search
	// of the ordered index for the first equal record does).
	CPelkoTopicDepthMarketDataField *AppendData(CPelkoTopicDepthMarketDataField &record);

	// Removes every record and empties the index and the lookup by key.
	void Clear();

	// The stored record of the instrument id (series 0), or null. At most the
	// first 80 characters of the id are used and nothing past its 81st byte
	// is read, so an id taken from a received member need not be NUL-ended.
	CPelkoTopicDepthMarketDataField *Find(const char *pszInstrumentID);

	// As Find; when there is no record, appends a zeroed one that carries the
	// id (cut as in Find) and series 0, and returns it.
	CPelkoTopicDepthMarketDataField *FindOrAppend(const char *pszInstrumentID);

	// The store step of a full depth record: finds or appends the record of
	// its InstrumentID and copies into it TradingDay, InstrumentID, ExchangeID
	// and ExchangeInstID (bounded, NUL-ended), every double normalised, Volume,
	// UpdateTime, UpdateMillisec, the ten volumes and ActionDay; the two
	// retired members are left as they are. Returns the stored record.
	CPelkoTopicDepthMarketDataField *StoreFullRecord(const CFTDDepthMarketDataField &record);

	// StoreFullRecord under the market-data mutex, taken and released here.
	void StoreFullRecordLocked(const CFTDDepthMarketDataField &record);

	// Merges a compact depth record (the fields of the package's window):
	// the first market-data update-time field names the instrument and sets
	// its InstrumentID, UpdateTime, UpdateMillisec and ActionDay; then every
	// part field, in order, sets the members it carries (doubles normalised,
	// text cut to 8 characters); fields of other ids are skipped. Returns the
	// stored record as the public structure, for the callback made while the
	// mutex is still held; null, with nothing changed, when the package has
	// no update-time field.
	CPelkoFtdcDepthMarketDataField *MergeCompactRecord(CPackage *pPackage);

	// Empties the store under the market-data mutex, taken and released here.
	void ClearLocked();

	// The public view of a stored record (the two structures share one
	// layout).
	static CPelkoFtdcDepthMarketDataField *AsPublic(CFTDDepthMarketDataField *pRecord)
	{
		return reinterpret_cast<CPelkoFtdcDepthMarketDataField *>(pRecord);
	}

private:
	CPelkoTopicDepthMarketDataField *Search(const char *pszInstrumentID);
	// The record of m_Key, or null.
	CPelkoTopicDepthMarketDataField *SearchKey();
	// FindOrAppend for an id member of a received record.
	CPelkoTopicDepthMarketDataField *FindOrAppendMember(
		const char (&instrumentID)[sizeof(CFTDDepthMarketDataField::InstrumentID)]);

	// The lookup by key: the records' addresses (records never move) in open
	// addressing with linear probing, over a power-of-two number of slots of
	// which at most half are used. A slot also holds its key's hash and, for
	// an id shorter than 16 characters, the id itself (NUL-padded), so that
	// a lookup of such an id reads the slot alone.
	struct CSlotKey
	{
		uint64_t aWords[2];
		uint32_t nHash;
		unsigned short nSeries;
		bool bShort;
	};
	struct CSlot
	{
		CPelkoTopicDepthMarketDataField *pRecord;
		CSlotKey key;
	};
	static void MakeKey(const CPelkoTopicDepthMarketDataField &record, CSlotKey &key);
	// The slot of the record with the key, or the free slot where it would go.
	CSlot &Probe(const CPelkoTopicDepthMarketDataField &record, const CSlotKey &key);

	CMutex m_mutex;
	CIndex *m_pIndex;
	std::vector<CSlot> m_Slots;
	size_t m_nUsedSlots;
	// The search key and the template of a new record: zero but for the
	// InstrumentID of the latest search.
	CPelkoTopicDepthMarketDataField m_Key;
};

#endif

// MdBench.cpp: the market-data path behind the decode: the depth store's
// full-record step and compact-record merge, for 1000 instruments, one
// record per instrument and pass.
#include "BenchSupport.h"
#include "FieldSet.h"
#include "PelkoTopicDepthMarketDataStorage.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const int MD_INSTRUMENTS = 1000;

void NameInstrument(char *target, size_t width, int n)
{
	snprintf(target, width, "md%04d", n);
}

std::vector<CFTDDepthMarketDataField> FullRecords()
{
	std::vector<CFTDDepthMarketDataField> records(MD_INSTRUMENTS);
	for (int i = 0; i < MD_INSTRUMENTS; i++) {
		FillDepth(records[i], i);
		NameInstrument(records[i].InstrumentID, sizeof(records[i].InstrumentID), i);
	}
	return records;
}

template <class F>
void AddField(CFieldSet &package, F &field)
{
	char *body = package.AllocField(F::m_Describe.m_FieldID, (unsigned short)F::m_Describe.m_StreamSize);
	F::m_Describe.StructToStream(reinterpret_cast<char *>(&field), body);
}

// A compact record as a front sends it between full ones: the update time,
// the last match and the best prices.
void FillCompact(CFieldSet &package, int n)
{
	package.ConstructAllocate(512, 64);
	package.AllocateMax();
	package.Truncate(0);
	CFTDMarketDataUpdateTimeField ut;
	memset(static_cast<void *>(&ut), 0, sizeof(ut));
	strcpy(ut.UpdateTime, "10:31:08");
	ut.UpdateMillisec = 500;
	strcpy(ut.ActionDay, "20240611");
	NameInstrument(ut.InstrumentID, sizeof(ut.InstrumentID), n);
	AddField(package, ut);
	CFTDMarketDataLastMatchField match = {3500.4 + n, 51300 + n, 5.41e10, 230980};
	AddField(package, match);
	CFTDMarketDataBestPriceField best = {3500.2 + n, 4, 3500.6 + n, 9};
	AddField(package, best);
}

void SetRecordRates(benchmark::State &state, int recordsPerPass)
{
	state.SetItemsProcessed((int64_t)state.iterations() * recordsPerPass);
}

// The store step of a full record under the market-data mutex, each
// instrument already stored.
void BM_MdStoreFullRecord(benchmark::State &state)
{
	std::vector<CFTDDepthMarketDataField> records = FullRecords();
	CPelkoTopicDepthMarketDataStorage store;
	for (const CFTDDepthMarketDataField &r : records)
		store.StoreFullRecordLocked(r);
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			for (const CFTDDepthMarketDataField &r : records)
				store.StoreFullRecordLocked(r);
			benchmark::ClobberMemory();
		}
	}
	if (store.GetCount() != MD_INSTRUMENTS)
		state.SkipWithError("one record per instrument expected");
	SetRecordRates(state, MD_INSTRUMENTS);
}
BENCHMARK(BM_MdStoreFullRecord);

// The compact-record merge, package walk and part decodes included, under
// the market-data mutex.
void BM_MdStoreCompactRecord(benchmark::State &state)
{
	std::vector<std::unique_ptr<CFieldSet>> packages;
	for (int i = 0; i < MD_INSTRUMENTS; i++) {
		packages.emplace_back(new CFieldSet());
		FillCompact(*packages.back(), i);
	}
	CPelkoTopicDepthMarketDataStorage store;
	std::vector<CFTDDepthMarketDataField> records = FullRecords();
	for (const CFTDDepthMarketDataField &r : records)
		store.StoreFullRecordLocked(r);
	double sum = 0;
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			for (const std::unique_ptr<CFieldSet> &p : packages) {
				CMutexGuard<CMutex> guard(store.GetMutex());
				CPelkoFtdcDepthMarketDataField *pMerged = store.MergeCompactRecord(p.get());
				sum += pMerged->LastPrice;
			}
			benchmark::ClobberMemory();
		}
	}
	benchmark::DoNotOptimize(sum);
	if (store.GetCount() != MD_INSTRUMENTS)
		state.SkipWithError("one record per instrument expected");
	SetRecordRates(state, MD_INSTRUMENTS);
}
BENCHMARK(BM_MdStoreCompactRecord);

}
namespace {

// The full-record step by the number of instruments stored: the index search
// grows with it. The record given stays in the cache, only its id changes,
// as when each record is decoded into the same structure.
void BM_MdStoreFullRecordByCount(benchmark::State &state)
{
	const int n = (int)state.range(0);
	std::vector<CFTDDepthMarketDataField> records = FullRecords();
	CPelkoTopicDepthMarketDataStorage store;
	for (int i = 0; i < n; i++)
		store.StoreFullRecordLocked(records[i]);
	std::vector<std::array<char, 8>> ids(n);
	for (int i = 0; i < n; i++)
		memcpy(ids[i].data(), records[i].InstrumentID, 8);
	CFTDDepthMarketDataField given = records[0];
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			for (int i = 0; i < n; i++) {
				memcpy(given.InstrumentID, ids[i].data(), 8);
				store.StoreFullRecordLocked(given);
			}
			benchmark::ClobberMemory();
		}
	}
	if (store.GetCount() != n)
		state.SkipWithError("one record per instrument expected");
	SetRecordRates(state, n);
}
BENCHMARK(BM_MdStoreFullRecordByCount)->Arg(10)->Arg(100)->Arg(1000);

}

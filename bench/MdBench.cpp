// MdBench.cpp: the market-data path behind the decode, for 1000 instruments,
// one record per instrument and pass: the depth store's full-record step and
// compact-record merge on their own, and the whole receive path from bytes
// in memory to the program's OnRtnDepthMarketData: transport, expansion,
// FTDC, dispatch, store and facade.
#include "BenchSupport.h"
#include "FieldSet.h"
#include "FtdcMdApiImpl.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "PelkoTopicDepthMarketDataStorage.h"
#include "ProtocolKit.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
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

// The full-record step by the number of instruments stored: the lookup
// must not grow with it. The record given stays in the cache, only its id
// changes, as when each record is decoded into the same structure; the ids
// are taken in a scattered order.
void BM_MdStoreFullRecordByCount(benchmark::State &state)
{
	const int n = (int)state.range(0);
	CFTDDepthMarketDataField given;
	FillDepth(given, 0);
	CPelkoTopicDepthMarketDataStorage store;
	std::vector<std::array<char, 8>> ids(n);
	for (int i = 0; i < n; i++) {
		NameInstrument(given.InstrumentID, sizeof(given.InstrumentID), i);
		memcpy(ids[i].data(), given.InstrumentID, 8);
		store.StoreFullRecordLocked(given);
	}
	std::vector<int> order(n);
	for (int i = 0; i < n; i++)
		order[i] = (int)((i * 7919LL) % n);
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			for (int i : order) {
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
BENCHMARK(BM_MdStoreFullRecordByCount)->Arg(10)->Arg(1000)->Arg(50000);

// The lookup alone (an instrument's stored record by its id), by the number
// of instruments stored, the ids in a scattered order.
void BM_MdStoreLookupByCount(benchmark::State &state)
{
	const int n = (int)state.range(0);
	CPelkoTopicDepthMarketDataStorage store;
	std::vector<std::array<char, 16>> ids(n);
	for (int i = 0; i < n; i++) {
		NameInstrument(ids[i].data(), 16, (int)((i * 7919LL) % n));
		store.FindOrAppend(ids[i].data());
	}
	long found = 0;
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			for (const std::array<char, 16> &id : ids)
				found += store.Find(id.data()) != nullptr;
			benchmark::ClobberMemory();
		}
	}
	if (found != (long)state.iterations() * n)
		state.SkipWithError("an instrument was not found");
	SetRecordRates(state, n);
}
BENCHMARK(BM_MdStoreLookupByCount)->Arg(10)->Arg(1000)->Arg(50000);

}

namespace {

// A channel that reads a byte stream from memory: each read takes what fits
// from where the last one stopped; at the end it would block until Rewind.
// Writes are taken and dropped.
class CMemoryChannel : public CChannel
{
public:
	explicit CMemoryChannel(const std::string &bytes) : CChannel(CHANNEL_STREAM, 1000), m_Bytes(bytes) {}
	void Rewind() { m_nCursor = 0; }
	bool AtEnd() const { return m_nCursor == m_Bytes.size(); }

protected:
	int ReadImp(int size, char *buffer) override
	{
		size_t n = m_Bytes.size() - m_nCursor;
		if (n > (size_t)size)
			n = (size_t)size;
		memcpy(buffer, m_Bytes.data() + m_nCursor, n);
		m_nCursor += n;
		return (int)n;
	}
	int WriteImp(int size, char *) override { return size; }
	bool AvailableImp() override { return true; }
	bool DisconnectImp() override { return false; }
	bool CheckConnectionImp() override { return true; }

private:
	std::string m_Bytes;
	size_t m_nCursor = 0;
};

// The program's callback object: counts the records and reads one member of
// each, as a program would.
class CCountingSpi : public CPelkoFtdcMdSpi
{
public:
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override
	{
		m_nRecords++;
		m_dSum += p->LastPrice;
	}
	long m_nRecords = 0;
	double m_dSum = 0;
};

std::string FieldBody(CFieldDescribe &desc, const void *pStruct)
{
	std::string body(desc.m_StreamSize, '\0');
	desc.StructToStream((char *)pStruct, &body[0]);
	return body;
}

// One 0xF101 package per instrument, zero-compressed as a front sends it
// (or, with method 0, as one sends it uncompressed).
std::string FullRecordStream(unsigned method = COMPRESS_METHOD_ZERO)
{
	std::string bytes;
	std::vector<CFTDDepthMarketDataField> records = FullRecords();
	CFtdcSpec spec;
	spec.tid = 0xF101;
	spec.fieldCount = 1;
	for (int i = 0; i < MD_INSTRUMENTS; i++) {
		spec.seq = i + 1;
		bytes += FrontFrame(FtdcPackage(spec, Field(CFTDDepthMarketDataField::m_Describe.m_FieldID,
			FieldBody(CFTDDepthMarketDataField::m_Describe, &records[i]))), method);
	}
	return bytes;
}

// One 0xF103 package per instrument: the update time, the last match and the
// best prices.
std::string CompactRecordStream()
{
	std::string bytes;
	CFtdcSpec spec;
	spec.tid = 0xF103;
	spec.fieldCount = 3;
	for (int i = 0; i < MD_INSTRUMENTS; i++) {
		CFieldSet package;
		FillCompact(package, i);
		spec.seq = i + 1;
		bytes += FrontFrame(FtdcPackage(spec, std::string(package.m_pHead, package.m_pTail)), COMPRESS_METHOD_ZERO);
	}
	return bytes;
}

// A market-data API whose engine reads a session on a memory channel on the
// benchmark's thread; no thread of the API runs.
class CMemoryFront
{
public:
	explicit CMemoryFront(const std::string &bytes)
	{
		char dir[] = "/tmp/pelko-bench-XXXXXX";
		if (mkdtemp(dir) != nullptr)
			m_Dir = std::string(dir) + "/";
		m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.c_str());
		if (m_pApi == nullptr)
			return;
		m_pApi->RegisterSpi(&m_Spi);
		CPelkoFtdcUserApiImplBase *pEngine = static_cast<CPelkoFtdcUserApiImplBase *>(
			static_cast<CFtdcMdApiImpl *>(m_pApi)->GetUserApi());
		m_pChannel = new CMemoryChannel(bytes);
		m_pSession = pEngine->CreateSession(m_pChannel, false);
	}
	~CMemoryFront()
	{
		delete m_pSession;
		if (m_pApi != nullptr)
			m_pApi->Release();
		for (const char *name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con"})
			unlink((m_Dir + name).c_str());
		rmdir(m_Dir.c_str());
	}
	bool Ready() const { return m_pSession != nullptr; }

	// Reads the whole stream once.
	void Pass()
	{
		m_pChannel->Rewind();
		while (!m_pChannel->AtEnd())
			m_pSession->HandleInput();
	}

	CCountingSpi m_Spi;

private:
	std::string m_Dir;
	CPelkoFtdcMdApi *m_pApi = nullptr;
	CMemoryChannel *m_pChannel = nullptr;
	CSession *m_pSession = nullptr;
};

void MeasurePath(benchmark::State &state, const std::string &bytes)
{
	CMemoryFront front(bytes);
	if (!front.Ready()) {
		state.SkipWithError("no API object");
		return;
	}
	// The first pass stores every instrument; afterwards nothing is new.
	front.Pass();
	long before = front.m_Spi.m_nRecords;
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			front.Pass();
			benchmark::ClobberMemory();
		}
	}
	benchmark::DoNotOptimize(front.m_Spi.m_dSum);
	if (front.m_Spi.m_nRecords - before != (long)state.iterations() * MD_INSTRUMENTS)
		state.SkipWithError("records lost on the way");
	state.SetItemsProcessed((int64_t)state.iterations() * MD_INSTRUMENTS);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void BM_MdPathFullRecord(benchmark::State &state)
{
	MeasurePath(state, FullRecordStream());
}
BENCHMARK(BM_MdPathFullRecord);

// The same records sent uncompressed: the path without the expansion.
void BM_MdPathFullRecordUncompressed(benchmark::State &state)
{
	MeasurePath(state, FullRecordStream(0));
}
BENCHMARK(BM_MdPathFullRecordUncompressed);

void BM_MdPathCompactRecord(benchmark::State &state)
{
	MeasurePath(state, CompactRecordStream());
}
BENCHMARK(BM_MdPathCompactRecord);

}

// ProtocolBench.cpp: zero expansion and compression of a depth-market-data
// package (0xF101, one depth field encoded through its descriptor), each
// against a memcpy of the same bytes in the same run; the expansion of a
// dense package (a code byte every 2 bytes) against a memcpy of its expanded
// bytes; and the whole receive path of an FTDC session from bytes read to
// the package handler.
//
// Each benchmark reports bytes per second of the expanded package; the
// summary gives nanoseconds per package and the ratios to memcpy.
#include "BenchSupport.h"
#include "CompressUtil.h"
#include "FTDCPackage.h"
#include "FTDCSession.h"
#include "SelectReactor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

const unsigned int TID_DEPTH_MARKET_DATA = 0xF101;

// The FTDC package of one depth record as it goes into the compression.
Bytes DepthPackage()
{
	CFTDCPackage pkg;
	pkg.ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, FTDC_HEADER_LENGTH);
	pkg.PreparePackage(TID_DEPTH_MARKET_DATA, 'L', 16);
	pkg.GetFTDCHeader()->SequenceSeries = 3;
	pkg.GetFTDCHeader()->SequenceNumber = 123456;
	CFTDDepthMarketDataField d;
	FillDepth(d, 0);
	CFieldDescribe &desc = CFTDDepthMarketDataField::m_Describe;
	char *body = pkg.AllocField(desc.m_FieldID, (unsigned short)desc.m_StreamSize);
	desc.StructToStream((char *)&d, body);
	pkg.MakePackage();
	return Bytes(pkg.m_pHead, pkg.m_pTail);
}

// The bytes through zero compression or expansion, into the layer's 8192.
Bytes Through(int (*routine)(const unsigned char *, unsigned long, unsigned char *, unsigned long &), const Bytes &in)
{
	Bytes out(8192);
	unsigned long n = out.size();
	routine(in.data(), in.size(), out.data(), n);
	out.resize(n);
	return out;
}

Bytes Compressed(const Bytes &plain)
{
	return Through(CompressUtil::Zerocompress, plain);
}

template <class Step>
void Measure(benchmark::State &state, const void *in, const void *out, int bytes, Step step)
{
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			benchmark::DoNotOptimize(in);
			step();
			benchmark::DoNotOptimize(out);
			benchmark::ClobberMemory();
		}
	}
	state.SetItemsProcessed((int64_t)state.iterations());
	state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}

// The expansion of packed, which must give plain.
void MeasureExpansion(benchmark::State &state, const Bytes &packed, const Bytes &plain)
{
	Bytes out(8192);
	Measure(state, packed.data(), out.data(), (int)plain.size(), [&] {
		unsigned long n = out.size();
		CompressUtil::Zerodecompress(packed.data(), packed.size(), out.data(), n);
		benchmark::DoNotOptimize(n);
	});
	unsigned long n = out.size();
	CompressUtil::Zerodecompress(packed.data(), packed.size(), out.data(), n);
	if (n != plain.size() || memcmp(out.data(), plain.data(), n) != 0)
		state.SkipWithError("expansion differs from the package");
	state.counters["packed"] = (double)packed.size();
}

void BM_Zerodecompress(benchmark::State &state)
{
	Bytes plain = DepthPackage();
	MeasureExpansion(state, Compressed(plain), plain);
}
BENCHMARK(BM_Zerodecompress);

void BM_Zerocompress(benchmark::State &state)
{
	Bytes plain = DepthPackage();
	Bytes out(8192);
	Measure(state, plain.data(), out.data(), (int)plain.size(), [&] {
		unsigned long n = out.size();
		CompressUtil::Zerocompress(plain.data(), plain.size(), out.data(), n);
		benchmark::DoNotOptimize(n);
	});
}
BENCHMARK(BM_Zerocompress);

// A compressed package with a code byte every 2 bytes: a plain byte and a
// run of 1 to 15 zeros, in turn, as long as a depth package compressed.
Bytes DensePacked()
{
	Bytes packed;
	for (int i = 0; packed.size() < 300; i++) {
		packed.push_back((unsigned char)(0x41 + i % 20));
		packed.push_back((unsigned char)(0xE1 + (i * 7) % 15));
	}
	return packed;
}

Bytes Expanded(const Bytes &packed)
{
	return Through(CompressUtil::Zerodecompress, packed);
}

void BM_ZerodecompressDense(benchmark::State &state)
{
	Bytes packed = DensePacked();
	MeasureExpansion(state, packed, Expanded(packed));
}
BENCHMARK(BM_ZerodecompressDense);

void BM_DenseMemcpy(benchmark::State &state)
{
	Bytes plain = Expanded(DensePacked());
	Bytes out(8192);
	Measure(state, plain.data(), out.data(), (int)plain.size(), [&] {
		memcpy(out.data(), plain.data(), plain.size());
	});
}
BENCHMARK(BM_DenseMemcpy);

// The floor: the expanded package's bytes copied.
void BM_PackageMemcpy(benchmark::State &state)
{
	Bytes plain = DepthPackage();
	Bytes out(8192);
	Measure(state, plain.data(), out.data(), (int)plain.size(), [&] {
		memcpy(out.data(), plain.data(), plain.size());
	});
}
BENCHMARK(BM_PackageMemcpy);

// A channel that hands the same bytes to every other read (the read in
// between finds nothing, which ends the session's read pass).
class CReplayChannel : public CChannel
{
public:
	explicit CReplayChannel(const Bytes &bytes) : CChannel(CHANNEL_STREAM, 1000), m_bytes(bytes) {}

protected:
	int ReadImp(int size, char *buffer) override
	{
		m_bServe = !m_bServe;
		if (!m_bServe)
			return 0;
		if (size < (int)m_bytes.size())
			return -1;
		memcpy(buffer, m_bytes.data(), m_bytes.size());
		return (int)m_bytes.size();
	}
	int WriteImp(int size, char *) override { return size; }
	bool AvailableImp() override { return true; }
	bool DisconnectImp() override { return false; }
	bool CheckConnectionImp() override { return true; }

private:
	Bytes m_bytes;
	bool m_bServe = false;
};

// The engine's side: the depth records of each package decoded.
class CDepthHandler : public CFTDCSessionCallback
{
public:
	int HandlePackage(CFTDCPackage *pPackage, CFTDCSession *) override
	{
		CNamedFieldIterator it(pPackage->m_pHead, pPackage->m_pTail, &CFTDDepthMarketDataField::m_Describe);
		for (; it.m_pCurrData != nullptr; it.Next()) {
			it.Retrieve(&m_depth);
			m_nRecords++;
		}
		benchmark::DoNotOptimize(&m_depth);
		return 0;
	}
	CFTDDepthMarketDataField m_depth;
	long m_nRecords = 0;
};

// One zero-compressed depth package in a transport package per read pass:
// transport unframe, expansion, FTDC header, field walk and decode.
void BM_ReceivePath(benchmark::State &state)
{
	Bytes plain = DepthPackage();
	Bytes packed = Compressed(plain);
	Bytes frame = {2, 0, (unsigned char)((packed.size() + 2) >> 8), (unsigned char)(packed.size() + 2), 1, 3};
	frame.insert(frame.end(), packed.begin(), packed.end());
	CSelectReactor reactor;
	CFTDCSession *pSession = new CFTDCSession(&reactor, new CReplayChannel(frame));
	CDepthHandler handler;
	pSession->RegisterPackageHandler(&handler);
	Measure(state, frame.data(), &handler.m_depth, (int)plain.size(), [&] { pSession->HandleInput(); });
	if (handler.m_nRecords < (long)state.iterations())
		state.SkipWithError("packages did not reach the handler");
	delete pSession;
}
BENCHMARK(BM_ReceivePath);

class CSummaryReporter : public CFigureReporter
{
public:
	void PrintSummary() const override
	{
		printf("\n%-28s %14s\n", "benchmark", "ns per package");
		for (const auto &e : m_figures)
			printf("%-28s %14.2f\n", e.first.c_str(), e.second);
		printf("\n");
		PrintRatio("expansion / memcpy", "BM_Zerodecompress", "BM_PackageMemcpy");
		PrintRatio("dense expansion / memcpy", "BM_ZerodecompressDense", "BM_DenseMemcpy");
		PrintRatio("compression / memcpy", "BM_Zerocompress", "BM_PackageMemcpy");
		PrintRatio("receive path / expansion", "BM_ReceivePath", "BM_Zerodecompress");
		auto a = m_figures.find("BM_Zerodecompress");
		auto b = m_figures.find("BM_PackageMemcpy");
		if (a != m_figures.end() && b != m_figures.end())
			printf("target (expansion within 4x of memcpy): %s\n", a->second <= 4 * b->second ? "met" : "NOT met");
	}

protected:
	// Nanoseconds per package.
	bool Figure(const Run &run, double &dFigure) const override
	{
		auto items = run.counters.find("items_per_second");
		if (items == run.counters.end() || items->second.value <= 0)
			return false;
		dFigure = 1e9 / items->second.value;
		return true;
	}

private:
	void PrintRatio(const char *label, const char *a, const char *b) const
	{
		auto fa = m_figures.find(a);
		auto fb = m_figures.find(b);
		if (fa != m_figures.end() && fb != m_figures.end())
			printf("%-36s %6.2f\n", label, fa->second / fb->second);
	}
};

}

int main(int argc, char **argv)
{
	CSummaryReporter reporter;
	return RunBenchmarks(argc, argv, reporter);
}

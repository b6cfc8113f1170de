// DecodeBench.cpp: the cost of the path every byte of market data takes,
// field-set walk and field decode, against its floor: a memcpy of the same
// bytes and a hand-written straight-line decode of the depth record.
//
// Each benchmark reports its records and bytes per second; the summary at
// the end gives nanoseconds per record and the ratios of the descriptor
// driven encoding to the hand-written one.
#include "BenchSupport.h"
#include "FieldSet.h"
#include "FtdData.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

typedef CFTDDepthMarketDataField Depth;

const int DEPTH_BATCH = 10;

// The hand-written decode and encode of the depth record: the member order
// of the record with every offset a constant.
inline void Swap8(void *target, const char *source)
{
	uint64_t v;
	memcpy(&v, source, 8);
	v = __builtin_bswap64(v);
	memcpy(target, &v, 8);
}

inline void Swap4(void *target, const char *source)
{
	uint32_t v;
	memcpy(&v, source, 4);
	v = __builtin_bswap32(v);
	memcpy(target, &v, 4);
}

#define DEPTH_MEMBERS(S, D, I) \
	S(TradingDay) S(OldInstrumentID) S(ExchangeID) S(OldExchangeInstID) \
	D(LastPrice) D(PreSettlementPrice) D(PreClosePrice) D(PreOpenInterest) \
	D(OpenPrice) D(HighestPrice) D(LowestPrice) I(Volume) D(Turnover) \
	D(OpenInterest) D(ClosePrice) D(SettlementPrice) D(UpperLimitPrice) \
	D(LowerLimitPrice) D(PreDelta) D(CurrDelta) S(UpdateTime) I(UpdateMillisec) \
	D(BidPrice1) I(BidVolume1) D(AskPrice1) I(AskVolume1) \
	D(BidPrice2) I(BidVolume2) D(AskPrice2) I(AskVolume2) \
	D(BidPrice3) I(BidVolume3) D(AskPrice3) I(AskVolume3) \
	D(BidPrice4) I(BidVolume4) D(AskPrice4) I(AskVolume4) \
	D(BidPrice5) I(BidVolume5) D(AskPrice5) I(AskVolume5) \
	D(AveragePrice) S(ActionDay) S(InstrumentID) S(ExchangeInstID) \
	D(BandingUpperPrice) D(BandingLowerPrice)

#define SIZE_OF(m) + (int)sizeof(Depth::m)
const int DEPTH_BODY = 0 DEPTH_MEMBERS(SIZE_OF, SIZE_OF, SIZE_OF);
#undef SIZE_OF

// A short body falls back to the descriptor, as the fastest correct code
// for one structure would. Every text member ends with a NUL in its last
// byte, as the descriptor's decode gives it.
void HandStreamToDepth(Depth *s, const char *p, int length)
{
	if (length < DEPTH_BODY) {
		Depth::m_Describe.StreamToStruct((char *)s, (char *)p, length);
		return;
	}
#define GET_S(m) memcpy(s->m, p, sizeof(s->m)); s->m[sizeof(s->m) - 1] = 0; p += sizeof(s->m);
#define GET_D(m) Swap8(&s->m, p); p += 8;
#define GET_I(m) Swap4(&s->m, p); p += 4;
	DEPTH_MEMBERS(GET_S, GET_D, GET_I)
#undef GET_S
#undef GET_D
#undef GET_I
}

void HandDepthToStream(const Depth *s, char *p)
{
#define PUT_S(m) memcpy(p, s->m, sizeof(s->m)); p += sizeof(s->m);
#define PUT_D(m) Swap8(p, (const char *)&s->m); p += 8;
#define PUT_I(m) Swap4(p, (const char *)&s->m); p += 4;
	DEPTH_MEMBERS(PUT_S, PUT_D, PUT_I)
#undef PUT_S
#undef PUT_D
#undef PUT_I
}

std::vector<char> DepthBody()
{
	Depth d;
	FillDepth(d, 0);
	std::vector<char> body(Depth::m_Describe.m_StreamSize);
	Depth::m_Describe.StructToStream((char *)&d, body.data());
	return body;
}

void SetRates(benchmark::State &state, int records, int bytes)
{
	state.SetItemsProcessed((int64_t)state.iterations() * records);
	state.SetBytesProcessed((int64_t)state.iterations() * bytes);
}

// Runs one step per iteration between reads of its input and its output, so
// the compiler can neither hoist nor drop it, with the allocation check on.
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
	SetRates(state, 1, bytes);
}

void BM_DepthStreamToStruct(benchmark::State &state)
{
	std::vector<char> body = DepthBody();
	Depth d;
	Measure(state, body.data(), &d, (int)body.size(), [&] {
		Depth::m_Describe.StreamToStruct((char *)&d, body.data(), (int)body.size());
	});
}
BENCHMARK(BM_DepthStreamToStruct);

// A body from a peer that knows the record without its last two members:
// shorter than the descriptor's, so decoded by the member-table walk.
void BM_DepthStreamToStructShort(benchmark::State &state)
{
	std::vector<char> body = DepthBody();
	body.resize(body.size() - 16);
	Depth d;
	Measure(state, body.data(), &d, (int)body.size(), [&] {
		Depth::m_Describe.StreamToStruct((char *)&d, body.data(), (int)body.size());
	});
}
BENCHMARK(BM_DepthStreamToStructShort);

void BM_DepthHandDecode(benchmark::State &state)
{
	std::vector<char> body = DepthBody();
	Depth d;
	Measure(state, body.data(), &d, (int)body.size(), [&] {
		HandStreamToDepth(&d, body.data(), (int)body.size());
	});
}
BENCHMARK(BM_DepthHandDecode);

void BM_DepthMemcpy(benchmark::State &state)
{
	std::vector<char> body = DepthBody();
	Depth d;
	Measure(state, body.data(), &d, (int)body.size(), [&] {
		memcpy(static_cast<void *>(&d), body.data(), body.size());
	});
}
BENCHMARK(BM_DepthMemcpy);

void BM_DepthStructToStream(benchmark::State &state)
{
	Depth d;
	FillDepth(d, 0);
	std::vector<char> body(Depth::m_Describe.m_StreamSize);
	Measure(state, &d, body.data(), (int)body.size(), [&] {
		Depth::m_Describe.StructToStream((char *)&d, body.data());
	});
}
BENCHMARK(BM_DepthStructToStream);

void BM_DepthHandEncode(benchmark::State &state)
{
	Depth d;
	FillDepth(d, 0);
	std::vector<char> body(Depth::m_Describe.m_StreamSize);
	Measure(state, &d, body.data(), (int)body.size(), [&] {
		HandDepthToStream(&d, body.data());
	});
}
BENCHMARK(BM_DepthHandEncode);

void BM_DisseminationStreamToStruct(benchmark::State &state)
{
	CFieldDescribe &desc = CFTDDisseminationField::m_Describe;
	CFTDDisseminationField f;
	f.SequenceSeries = 1;
	f.SequenceNo = 5;
	char body[6];
	desc.StructToStream((char *)&f, body);
	Measure(state, &body[0], &f, (int)sizeof(body), [&] {
		desc.StreamToStruct((char *)&f, body, (int)sizeof(body));
	});
}
BENCHMARK(BM_DisseminationStreamToStruct);

void BM_DisseminationStructToStream(benchmark::State &state)
{
	CFieldDescribe &desc = CFTDDisseminationField::m_Describe;
	CFTDDisseminationField f;
	f.SequenceSeries = 1;
	f.SequenceNo = 5;
	char body[6];
	Measure(state, &f, &body[0], (int)sizeof(body), [&] {
		desc.StructToStream((char *)&f, body);
	});
}
BENCHMARK(BM_DisseminationStructToStream);

// A package of ten depth fields, walked and decoded as the user API reads
// an answer: Retrieve, then Next.
void BM_DepthPackageWalk(benchmark::State &state)
{
	CFieldDescribe &desc = Depth::m_Describe;
	CFieldSet package;
	package.ConstructAllocate(DEPTH_BATCH * (4 + desc.m_StreamSize) + 1, 0);
	package.AllocateMax();
	package.Truncate(0);
	for (int i = 0; i < DEPTH_BATCH; i++) {
		Depth d;
		FillDepth(d, i);
		char *body = package.AllocField(desc.m_FieldID, (unsigned short)desc.m_StreamSize);
		if (body == nullptr) {
			state.SkipWithError("package too small");
			return;
		}
		desc.StructToStream((char *)&d, body);
	}
	Depth d;
	int seen = 0;
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			benchmark::DoNotOptimize(package.m_pHead);
			CNamedFieldIterator it(package.m_pHead, package.m_pTail, &desc);
			while (it.m_pCurrData != nullptr) {
				it.Retrieve(&d);
				benchmark::DoNotOptimize(&d);
				benchmark::ClobberMemory();
				seen++;
				it.Next();
			}
		}
	}
	if (seen != (int)state.iterations() * DEPTH_BATCH)
		state.SkipWithError("the walk missed fields");
	SetRates(state, DEPTH_BATCH, package.Length());
}
BENCHMARK(BM_DepthPackageWalk);

// The console output, and the per-record figure of every benchmark kept for
// the summary: the median of repetitions when there are any.
class CSummaryReporter : public benchmark::ConsoleReporter
{
public:
	struct CFigure {
		double nsPerRecord;
		double bytesPerSecond;
		bool median;
	};

	void ReportRuns(const std::vector<Run> &reports) override
	{
		benchmark::ConsoleReporter::ReportRuns(reports);
		for (const Run &run : reports) {
			if (run.error_occurred)
				continue;
			bool median = run.run_type == Run::RT_Aggregate;
			if (median && run.aggregate_name != "median")
				continue;
			std::string name = run.run_name.function_name;
			if (!run.run_name.args.empty())
				name += "/" + run.run_name.args;
			auto items = run.counters.find("items_per_second");
			auto bytes = run.counters.find("bytes_per_second");
			if (items == run.counters.end() || items->second.value <= 0)
				continue;
			std::map<std::string, CFigure>::iterator found = m_Figures.find(name);
			if (found != m_Figures.end() && found->second.median && !median)
				continue;
			CFigure &f = m_Figures[name];
			f.nsPerRecord = 1e9 / items->second.value;
			f.bytesPerSecond = bytes == run.counters.end() ? 0 : bytes->second.value;
			f.median = median;
		}
	}

	void PrintSummary() const
	{
		printf("\n%-34s %14s %12s\n", "benchmark", "ns per record", "MB/s");
		for (const auto &e : m_Figures)
			printf("%-34s %14.2f %12.1f\n", e.first.c_str(), e.second.nsPerRecord,
				e.second.bytesPerSecond / 1e6);
		printf("\n");
		PrintRatio("depth decode: descriptor / hand-written", "BM_DepthStreamToStruct", "BM_DepthHandDecode");
		PrintRatio("depth decode: descriptor / memcpy", "BM_DepthStreamToStruct", "BM_DepthMemcpy");
		PrintRatio("depth decode: hand-written / memcpy", "BM_DepthHandDecode", "BM_DepthMemcpy");
		PrintRatio("short depth body (member-table walk) / hand", "BM_DepthStreamToStructShort", "BM_DepthHandDecode");
		PrintRatio("depth encode: descriptor / hand-written", "BM_DepthStructToStream", "BM_DepthHandEncode");
		PrintRatio("depth walk+decode per record / decode", "BM_DepthPackageWalk", "BM_DepthStreamToStruct");
		PrintRatio("store: full record per record / decode", "BM_MdStoreFullRecord", "BM_DepthStreamToStruct");
		PrintRatio("store: compact merge per record / decode", "BM_MdStoreCompactRecord", "BM_DepthStreamToStruct");
		PrintRatio("store: 50000 instruments / 1000, per record", "BM_MdStoreFullRecordByCount/50000",
			"BM_MdStoreFullRecordByCount/1000");
		PrintRatio("store lookup: 50000 instruments / 1000", "BM_MdStoreLookupByCount/50000",
			"BM_MdStoreLookupByCount/1000");
		PrintRatio("whole path: full record / decode", "BM_MdPathFullRecord", "BM_DepthStreamToStruct");
		PrintRatio("whole path: compact record / decode", "BM_MdPathCompactRecord", "BM_DepthStreamToStruct");
		PrintRatio("whole path: full record uncompressed / decode", "BM_MdPathFullRecordUncompressed",
			"BM_DepthStreamToStruct");
		const CFigure *path = Find("BM_MdPathFullRecord");
		const CFigure *floor = Find("BM_DepthStreamToStruct");
		if (path != nullptr && floor != nullptr)
			printf("target (whole path of a full record within 8x of the decode): %s\n",
				path->nsPerRecord <= 8 * floor->nsPerRecord ? "met" : "NOT met");
		const CFigure *desc = Find("BM_DepthStreamToStruct");
		const CFigure *hand = Find("BM_DepthHandDecode");
		if (desc != nullptr && hand != nullptr)
			printf("target (descriptor decode within 2x of hand-written): %s\n",
				desc->nsPerRecord <= 2 * hand->nsPerRecord ? "met" : "NOT met");
	}

private:
	const CFigure *Find(const char *name) const
	{
		auto it = m_Figures.find(name);
		return it == m_Figures.end() ? nullptr : &it->second;
	}

	void PrintRatio(const char *label, const char *a, const char *b) const
	{
		const CFigure *fa = Find(a);
		const CFigure *fb = Find(b);
		if (fa != nullptr && fb != nullptr)
			printf("%-44s %6.2f\n", label, fa->nsPerRecord / fb->nsPerRecord);
	}

	std::map<std::string, CFigure> m_Figures;
};

// The hand-written code is the floor only when it is correct: it must agree
// with the descriptor to the byte, gap bytes included.
bool HandCodeAgrees()
{
	CFieldDescribe &desc = Depth::m_Describe;
	if (DEPTH_BODY != desc.m_StreamSize)
		return false;
	for (int n = 0; n < 3; n++) {
		Depth in;
		FillDepth(in, n);
		std::vector<char> a(desc.m_StreamSize), b(desc.m_StreamSize);
		desc.StructToStream((char *)&in, a.data());
		HandDepthToStream(&in, b.data());
		if (a != b)
			return false;
		Depth x, y;
		memset(static_cast<void *>(&x), 0x5A, sizeof(x));
		memset(static_cast<void *>(&y), 0x5A, sizeof(y));
		desc.StreamToStruct((char *)&x, a.data(), (int)a.size());
		HandStreamToDepth(&y, a.data(), (int)a.size());
		if (memcmp(&x, &y, sizeof(x)) != 0)
			return false;
	}
	// Text that fills its members to the last byte.
	std::vector<char> full(desc.m_StreamSize, 'A');
	Depth x, y;
	memset(static_cast<void *>(&x), 0x5A, sizeof(x));
	memset(static_cast<void *>(&y), 0x5A, sizeof(y));
	desc.StreamToStruct((char *)&x, full.data(), (int)full.size());
	HandStreamToDepth(&y, full.data(), (int)full.size());
	return memcmp(&x, &y, sizeof(x)) == 0;
}

}

int main(int argc, char **argv)
{
	if (!HandCodeAgrees()) {
		fprintf(stderr, "the hand-written depth code disagrees with the descriptor\n");
		return 1;
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	CSummaryReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.PrintSummary();
	benchmark::Shutdown();
	return 0;
}

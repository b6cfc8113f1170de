/*
 * Counts every allocation of the process by replacing operator new and both forms of operator
 * delete, so a CAllocationCheck can compare the count around a timed loop. CFigureReporter keeps
 * one figure per benchmark name for the subclass's summary, and RunBenchmarks drives the whole run
 * into it. FillDepth builds a depth record with fixed sample values, varied by n.
 */
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Every allocation of the process is counted: a benchmark whose timed loop
// allocates is reported as an error.
unsigned long long g_nAllocations = 0;

namespace {

// Out of line, so that the compiler does not pair the C allocator with the
// replaced operators.
__attribute__((noinline)) void *CountedAllocate(size_t size)
{
	g_nAllocations++;
	// A zero-size request asks malloc for one byte, so new of size 0 still gets a distinct pointer
	// instead of a possible null.
	return malloc(size ? size : 1);
}

__attribute__((noinline)) void CountedFree(void *p)
{
	free(p);
}
}

void *operator new(size_t size)
{
	void *p = CountedAllocate(size);
	if (p == nullptr)
		throw std::bad_alloc();
	return p;
}

void operator delete(void *p) noexcept
{
	CountedFree(p);
}

void operator delete(void *p, size_t) noexcept
{
	CountedFree(p);
}

void CFigureReporter::ReportRuns(const std::vector<Run> &reports)
{
	benchmark::ConsoleReporter::ReportRuns(reports);
	for (const Run &run : reports) {
		if (run.error_occurred)
			continue;
		// Mean, stddev and any other aggregate are skipped; only plain runs and medians give
		// figures.
		bool median = run.run_type == Run::RT_Aggregate;
		if (median && run.aggregate_name != "median")
			continue;
		double dFigure;
		if (!Figure(run, dFigure))
			continue;
		std::string name = run.run_name.function_name;
		if (!run.run_name.args.empty())
			name += "/" + run.run_name.args;
		// m_median[name] is false for a new name, so a plain run is stored first; once a median is
		// stored, a later plain run never replaces it.
		if (m_median[name] && !median)
			continue;
		m_median[name] = median;
		m_figures[name] = dFigure;
	}
}

int RunBenchmarks(int argc, char **argv, CFigureReporter &reporter)
{
	benchmark::Initialize(&argc, argv);
	// Leftover arguments that Initialize did not consume end the program with status 1 before any
	// benchmark runs.
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.PrintSummary();
	benchmark::Shutdown();
	return 0;
}

void FillDepth(CFTDDepthMarketDataField &d, int n)
{
	// Zeroing first leaves NULs behind every short text and zeros in any gap bytes.
	memset(static_cast<void *>(&d), 0, sizeof(d));
	strcpy(d.TradingDay, "20240611");
	strcpy(d.ExchangeID, "CFFEX");
	// Month runs 1..12: n = 13 gives "IF2402".
	snprintf(d.InstrumentID, sizeof(d.InstrumentID), "IF24%02d", n % 12 + 1);
	strcpy(d.ExchangeInstID, d.InstrumentID);
	strcpy(d.UpdateTime, "10:31:07");
	strcpy(d.ActionDay, "20240611");
	double base = 3500.2 + n;
	d.LastPrice = base;
	d.PreSettlementPrice = base - 11.4;
	d.PreClosePrice = base - 9.8;
	d.PreOpenInterest = 231004;
	d.OpenPrice = base - 3.2;
	d.HighestPrice = base + 12.6;
	d.LowestPrice = base - 20.0;
	d.Volume = 51234 + n;
	d.Turnover = 5.4e10;
	d.OpenInterest = 230977;
	d.ClosePrice = 1.7976931348623157e308;
	d.SettlementPrice = 1.7976931348623157e308;
	d.UpperLimitPrice = base * 1.1;
	d.LowerLimitPrice = base * 0.9;
	d.PreDelta = 0;
	d.CurrDelta = 1.7976931348623157e308;
	d.UpdateMillisec = 500;
	double *bid[] = {&d.BidPrice1, &d.BidPrice2, &d.BidPrice3, &d.BidPrice4, &d.BidPrice5};
	double *ask[] = {&d.AskPrice1, &d.AskPrice2, &d.AskPrice3, &d.AskPrice4, &d.AskPrice5};
	int *bidVol[] = {&d.BidVolume1, &d.BidVolume2, &d.BidVolume3, &d.BidVolume4, &d.BidVolume5};
	int *askVol[] = {&d.AskVolume1, &d.AskVolume2, &d.AskVolume3, &d.AskVolume4, &d.AskVolume5};
	// Levels step 0.2 from base: for n = 0, bid1 3500.0 and ask1 3500.4; bid volumes 3..7, ask
	// volumes 7..15.
	for (int i = 0; i < 5; i++) {
		*bid[i] = base - 0.2 * (i + 1);
		*ask[i] = base + 0.2 * (i + 1);
		*bidVol[i] = 3 + i;
		*askVol[i] = 7 + 2 * i;
	}
	d.AveragePrice = base * 300 - 0.5;
	d.BandingUpperPrice = base + 100;
	d.BandingLowerPrice = base - 100;
}


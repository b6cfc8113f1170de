// BenchSupport.h: what every benchmark program shares: the count of the
// process's allocations, the check that a timed loop allocates nothing, and
// a depth record as a front sends it.
#ifndef PELKO_BENCHSUPPORT_H
#define PELKO_BENCHSUPPORT_H

#include "FtdData.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Every allocation of the process (operator new) is counted here.
extern unsigned long long g_nAllocations;

// The timed loop of a benchmark must not allocate.
class CAllocationCheck
{
public:
	explicit CAllocationCheck(benchmark::State &state) : m_State(state), m_Before(g_nAllocations) {}
	~CAllocationCheck()
	{
		if (g_nAllocations != m_Before)
			m_State.SkipWithError("the timed loop allocated");
	}

private:
	benchmark::State &m_State;
	unsigned long long m_Before;
};

// A depth record as a front sends it: short texts with NULs behind them,
// prices with fractions, some unset (largest finite double); n varies the
// instrument and the prices.
void FillDepth(CFTDDepthMarketDataField &d, int n);

// The console output, and one figure of every benchmark kept for the summary
// (by its name, with "/" and its arguments when it has any): the median of
// repetitions when there are any, else the run's own.
class CFigureReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns(const std::vector<Run> &reports) override;
	virtual void PrintSummary() const = 0;

protected:
	// The figure of a run that succeeded; false: it gives none.
	virtual bool Figure(const Run &run, double &dFigure) const = 0;

	std::map<std::string, double> m_figures;

private:
	std::map<std::string, bool> m_median;
};

// Runs the program's benchmarks as its arguments select into the reporter,
// then prints the reporter's summary: the program's exit status.
int RunBenchmarks(int argc, char **argv, CFigureReporter &reporter);

#endif

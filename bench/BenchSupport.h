// BenchSupport.h: what every benchmark program shares: the count of the
// process's allocations, the check that a timed loop allocates nothing, and
// a depth record as a front sends it.
#ifndef PELKO_BENCHSUPPORT_H
#define PELKO_BENCHSUPPORT_H

#include "FtdData.h"

#include <benchmark/benchmark.h>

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

#endif

// BenchAllocation.h: every allocation of a benchmark program is counted, so
// that a benchmark whose timed loop allocates is reported as an error.
#ifndef PELKO_BENCHALLOCATION_H
#define PELKO_BENCHALLOCATION_H

#include <benchmark/benchmark.h>

// The number of allocations the process has made so far.
unsigned long long BenchAllocationCount();

// Marks the benchmark as failed when an allocation happens between its
// construction and its end.
class CAllocationCheck
{
public:
	explicit CAllocationCheck(benchmark::State &state) : m_State(state), m_Before(BenchAllocationCount()) {}
	~CAllocationCheck()
	{
		if (BenchAllocationCount() != m_Before)
			m_State.SkipWithError("the timed loop allocated");
	}
	CAllocationCheck(const CAllocationCheck &) = delete;
	CAllocationCheck &operator=(const CAllocationCheck &) = delete;

private:
	benchmark::State &m_State;
	unsigned long long m_Before;
};

#endif

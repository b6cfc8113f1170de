#include "BenchAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<unsigned long long> g_nAllocations{0};

// Out of line, so that the compiler does not pair the C allocator with the
// replaced operators.
__attribute__((noinline)) void *CountedAllocate(size_t size)
{
	g_nAllocations.fetch_add(1, std::memory_order_relaxed);
	return malloc(size ? size : 1);
}

__attribute__((noinline)) void CountedFree(void *p)
{
	free(p);
}
}

unsigned long long BenchAllocationCount()
{
	return g_nAllocations.load(std::memory_order_relaxed);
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

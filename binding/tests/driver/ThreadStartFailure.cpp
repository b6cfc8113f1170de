// ThreadStartFailure.cpp: a library for the binding tests' programs to
// preload (LD_PRELOAD). It stands in front of the system's pthread_create, so
// that a program can make the API's thread starts fail as a small process
// limit does: pelko_fail_thread_starts(n) makes the next n starts fail with
// EAGAIN; every other start goes on to the system's.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_nFailing(0);

typedef int (*CreateFunc)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

} // namespace

extern "C" {

__attribute__((visibility("default"))) void pelko_fail_thread_starts(int n)
{
	g_nFailing.store(n);
}

__attribute__((visibility("default"))) int pthread_create(pthread_t *pThread, const pthread_attr_t *pAttr,
							     void *(*pEntry)(void *), void *pParam)
{
	int n = g_nFailing.load();
	while (n > 0)
		if (g_nFailing.compare_exchange_weak(n, n - 1))
			return EAGAIN;
	static CreateFunc s_pSystem = reinterpret_cast<CreateFunc>(dlsym(RTLD_NEXT, "pthread_create"));
	return s_pSystem(pThread, pAttr, pEntry, pParam);
}
}

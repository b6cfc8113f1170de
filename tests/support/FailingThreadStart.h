// FailingThreadStart.h: the library's thread creation failing as it does under
// a process limit (EAGAIN), through CThread::SetStartThread: the nth thread
// start after the object is made fails, every other one goes to the system.
// One such object in the process at a time; the system's own start is back
// when it goes.
#ifndef PELKO_TEST_FAILINGTHREADSTART_H
#define PELKO_TEST_FAILINGTHREADSTART_H

#include "Thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

class CFailingThreadStart
{
public:
	explicit CFailingThreadStart(int nFailing)
	{
		Reset(nFailing);
		CThread::SetStartThread(Start);
	}
	~CFailingThreadStart() { CThread::SetStartThread(nullptr); }
	CFailingThreadStart(const CFailingThreadStart &) = delete;
	CFailingThreadStart &operator=(const CFailingThreadStart &) = delete;

	// Counts afresh: the nth start from now fails (none for 0).
	void Reset(int nFailing)
	{
		Starts().store(0);
		Failing().store(nFailing);
	}
	// The starts asked for since the last count began, a failed one included.
	int Count() const { return Starts().load(); }

private:
	static std::atomic<int> &Starts()
	{
		static std::atomic<int> s_n(0);
		return s_n;
	}
	static std::atomic<int> &Failing()
	{
		static std::atomic<int> s_n(0);
		return s_n;
	}
	static int Start(pthread_t *pHandle, void *(*pEntry)(void *), void *pParam)
	{
		if (Starts().fetch_add(1) + 1 == Failing().load())
			return EAGAIN;
		return pthread_create(pHandle, nullptr, pEntry, pParam);
	}
};

#endif

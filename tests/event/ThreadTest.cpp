// test-label: threads
#include "DesignError.h"
#include "Mutex.h"
#include "Sanitizers.h"
#include "Semaphore.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <thread>

namespace {

// Flushes pending stdout, then makes descriptor 1 a copy of descriptor 2. Later printf output then
// lands on stderr, where death-test patterns are matched.
void StdoutToStderr()
{
	fflush(stdout);
	dup2(2, 1);
}

// Records what ran, on which thread, and what the thread saw of itself.
class CProbeThread : public CThread
{
public:
	// The InitInstance result comes from m_init. False makes the thread skip Run.
	explicit CProbeThread(bool init) : m_init(init) {}

	bool InitInstance() override
	{
		// Checked inside the new thread before Run, to show the object already knows its own
		// thread during initialisation.
		m_currentInInit = IsCurrentThread();
		m_idInInit = GetThreadID();
		// pthread_self is a second witness, compared with GetThreadID once the thread is joined.
		m_selfInInit = pthread_self();
		m_initRan = true;
		return m_init;
	}
	void Run() override
	{
		m_currentInRun = IsCurrentThread();
		m_runRan = true;
	}
	void ExitInstance() override { m_exitRan = true; }

	bool m_init;
	bool m_initRan = false, m_runRan = false, m_exitRan = false;
	bool m_currentInInit = false, m_currentInRun = false;
	THREAD_ID m_idInInit = THREAD_ID_NONE;
	pthread_t m_selfInInit = pthread_t();
};

TEST(Thread, RunsInitRunExitAndKnowsItselfFromTheStart)
{
	CProbeThread t(true);
	EXPECT_EQ(t.GetThreadID(), THREAD_ID_NONE);
	EXPECT_FALSE(t.IsCurrentThread());
	// With no thread started, Join reports failure.
	EXPECT_FALSE(t.Join());  // nothing started yet

	ASSERT_TRUE(t.Create());
	EXPECT_FALSE(t.IsCurrentThread());
	ASSERT_TRUE(t.Join());

	EXPECT_TRUE(t.m_initRan);
	EXPECT_TRUE(t.m_runRan);
	EXPECT_TRUE(t.m_exitRan);
	EXPECT_TRUE(t.m_currentInInit);
	EXPECT_TRUE(t.m_currentInRun);
	EXPECT_TRUE(pthread_equal(t.m_idInInit, t.m_selfInInit));
	// The id stays readable after the join and still equals the handle the thread saw of itself.
	EXPECT_TRUE(pthread_equal(t.GetThreadID(), t.m_selfInInit));

	// Joined, the thread is no longer the object's: a thread started later,
	// which the system may give the same handle, is not taken for it.
	bool currentLater = true;
	std::thread([&] { currentLater = t.IsCurrentThread(); }).join();
	EXPECT_FALSE(currentLater);
}

// Runs until released; counts its runs.
class CHeldThread : public CThread
{
public:
	// Counts each entry, then polls m_release every millisecond until the test lets the thread
	// finish. Both fields are atomic because the worker and the test thread share them.
	void Run() override
	{
		m_runs++;
		while (!m_release.load())
			SleepMs(1);
	}
	std::atomic<int> m_runs{0};
	std::atomic<bool> m_release{false};
};

TEST(Thread, OneThreadAtATimeAndAnyNumberOfJoiners)
{
	CHeldThread t;
	ASSERT_TRUE(t.Create());
	EXPECT_TRUE(t.IsStarted());
	EXPECT_FALSE(t.Create()) << "a second thread on a running one";
	std::atomic<int> joined{0};
	// Two threads join at once. Each adds Join's boolean result, so 2 means both succeeded.
	std::thread a([&] { joined += t.Join(); });
	std::thread b([&] { joined += t.Join(); });
	CThread::SleepMs(20);
	// Twenty milliseconds later, neither join has returned while Run is still held.
	EXPECT_EQ(joined.load(), 0);
	t.m_release = true;
	a.join();
	b.join();
	EXPECT_EQ(joined.load(), 2);
	EXPECT_TRUE(t.Join()) << "joined before";
	EXPECT_FALSE(t.IsStarted());
	EXPECT_EQ(t.m_runs.load(), 1);

	// Once joined, the object may run a thread again.
	t.m_release = true;
	// m_release is still true, so the second Run returns at once and the run count reaches 2.
	ASSERT_TRUE(t.Create());
	ASSERT_TRUE(t.Join());
	EXPECT_EQ(t.m_runs.load(), 2);
}

TEST(Thread, RefusingInitSkipsRunButNotExit)
{
	CProbeThread t(false);
	ASSERT_TRUE(t.Create());
	ASSERT_TRUE(t.Join());
	EXPECT_TRUE(t.m_initRan);
	// Run is skipped when InitInstance returns false, but ExitInstance still runs.
	EXPECT_FALSE(t.m_runRan);
	EXPECT_TRUE(t.m_exitRan);
}

template <class E>
class CThrowingThread : public CThread
{
public:
	// The error is thrown by pointer and built from a message, a file name and a line number.
	void Run() override { throw new E("lost the flow", "Flow.cpp", 42); }
	void ExitInstance() override { printf("exit instance ran\n"); }
};

TEST(ThreadDeathTest, ErrorsThrownFromRunEndTheProcessWithStatusZero)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The pattern is anchored at both ends. So the error report must be all that reached stderr:
	// neither ExitInstance's line nor "joined" is printed, and the process still exits with status
	// 0.
	EXPECT_EXIT(
		{
			StdoutToStderr();
			CThrowingThread<CDesignError> t;
			t.Create();
			t.Join();
			printf("joined\n");
		},
		::testing::ExitedWithCode(0), "^design error:\nlost the flow\nin file Flow.cpp, line 42\n$");
	EXPECT_EXIT(
		{
			StdoutToStderr();
			CThrowingThread<CRuntimeError> t;
			t.Create();
			t.Join();
			printf("joined\n");
		},
		::testing::ExitedWithCode(0), "^runtime error:\nlost the flow\nin file Flow.cpp, line 42\n$");
}

// A thread ended from inside Run by the C library's own unwind (as a cancel
// or pthread_exit does) passes the entry's handlers and is joined normally.
class CExitingThread : public CThread
{
public:
	void Run() override
	{
		pthread_exit(NULL);
	}
	void ExitInstance() override { m_exitRan = true; }
	bool m_exitRan = false;
};

TEST(Thread, ForcedUnwindOfTheThreadPassesTheEntry)
{
	CExitingThread t;
	ASSERT_TRUE(t.Create());
	ASSERT_TRUE(t.Join());
	// The unwind passes over ExitInstance, yet Join still succeeds.
	EXPECT_FALSE(t.m_exitRan);
}

TEST(Thread, SleepMsSleepsAboutThatLong)
{
	struct timespec a, b;
	clock_gettime(CLOCK_MONOTONIC, &a);
	CThread::SleepMs(20);
	clock_gettime(CLOCK_MONOTONIC, &b);
	// Negative nanosecond differences work out. For example, from 1.995 s to 2.016 s the result is
	// 1000 + (-979) = 21 ms.
	long ms = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
	// 19 allows for the millisecond lost when the nanoseconds are truncated.
	EXPECT_GE(ms, 19);
}

// Takes the mutex on its own thread and notes when it has it.
class CLocker : public CThread
{
public:
	explicit CLocker(CRMutex &m) : m_mutex(m) {}
	void Run() override
	{
		m_mutex.Lock();
		m_got = true;
		m_mutex.UnLock();
	}
	// The mutex is held by reference and must outlive the thread.
	CRMutex &m_mutex;
	std::atomic<bool> m_got{false};
};

TEST(RMutex, StaysHeldUntilTheLastOfNestedUnlocks)
{
	CRMutex m;
	m.Lock();
	// The same thread locks twice. The first UnLock below must leave the mutex held.
	m.Lock();
	CLocker other(m);
	ASSERT_TRUE(other.Create());
	m.UnLock();
	CThread::SleepMs(30);
	// After 30 ms the other thread still has not got the mutex, because one lock level remains.
	EXPECT_FALSE(other.m_got.load());
	m.UnLock();
	// The second UnLock releases the mutex. Join then waits for the locker to take it and let it
	// go.
	ASSERT_TRUE(other.Join());
	EXPECT_TRUE(other.m_got.load());
}

TEST(RMutexDeathTest, UnlockWithoutHoldingIsADesignErrorOfTheHeader)
{
#if defined(PELKO_THREAD_SANITIZER)
	GTEST_SKIP() << "ThreadSanitizer stops on the misuse before the mutex reports it";
#endif
	// Unlocking a mutex that is not held is expected to print the pthread error, then a
	// DesignError line naming Mutex.h, and to end by SIGILL.
	EXPECT_EXIT(
		{
			StdoutToStderr();
			CRMutex m;
			m.UnLock();
		},
		::testing::KilledBySignal(SIGILL),
		"^pthread_mutex_unlock: Operation not permitted\n"
		"DesignError:pthread_mutex_unlock in line [0-9]+ of file .*Mutex\\.h\n$");
}

// Takes a unit of the semaphore on its own thread.
class CTaker : public CThread
{
public:
	explicit CTaker(CSemaphore &s) : m_sem(s) {}
	void Run() override
	{
		// Blocks while the semaphore's count is zero. m_took is set only once a unit was taken.
		m_sem.Lock();
		m_took = true;
	}
	CSemaphore &m_sem;
	std::atomic<bool> m_took{false};
};

TEST(Semaphore, SecondLockWaitsForAnUnlock)
{
	CSemaphore sem(1);
	// The first Lock takes the only unit, so the taker below must wait.
	EXPECT_TRUE(sem.Lock());
	CTaker taker(sem);
	ASSERT_TRUE(taker.Create());
	CThread::SleepMs(20);
	EXPECT_FALSE(taker.m_took.load());
	// -5 is a sentinel that shows UnLock actually wrote the count.
	int count = -5;
	EXPECT_TRUE(sem.UnLock(&count));
	ASSERT_TRUE(taker.Join());
	EXPECT_TRUE(taker.m_took.load());
	// The test expects 1, the count right after the release, even though the waiting taker then
	// consumes it.
	EXPECT_EQ(count, 1);
}

TEST(Semaphore, UnlockReportsTheCountOnlyWhenAsked)
{
	CSemaphore sem(0);
	// A NULL pointer only asks for no report. The unit is still added.
	EXPECT_TRUE(sem.UnLock(NULL));
	int count = -5;
	EXPECT_TRUE(sem.UnLock(&count));
	// Starting from 0, two unlocks give a count of 2.
	EXPECT_EQ(count, 2);
	sem.Lock();
	sem.Lock();
	EXPECT_TRUE(sem.UnLock(&count));
	// Two locks bring the count back to 0, and one more unlock reports 1.
	EXPECT_EQ(count, 1);
}

}

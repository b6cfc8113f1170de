// test-link: event
// Signals a thread, so it stays out of the ThreadSanitizer run: that runtime
// can lose a signal sent to a thread with pthread_kill.
#include "CachedFlow.h"
#include "MemoryFlow.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_nSignals(0);

void CountSignal(int)
{
	g_nSignals++;
}

class CIdleThread : public CThread
{
public:
	void Run() override
	{
		m_bRunning = true;
		while (!m_bStop) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	std::atomic<bool> m_bRunning{false};
	std::atomic<bool> m_bStop{false};
};

bool WaitFor(const std::function<bool()> &done)
{
	Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
	while (!done()) {
		if (Clock::now() > deadline) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

TEST(CachedFlowNotify, NoLockAppendSignalsTheStartedNotifyThread)
{
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = CountSignal;
	action.sa_flags = SA_RESTART;
	sigemptyset(&action.sa_mask);
	struct sigaction previous;
	ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

	char object[8] = "request";
	CCachedFlow flow(false, 2, 100);
	auto started = [&flow]() { return !pthread_equal(flow.GetNotifyThreadID(), THREAD_ID_NONE); };
	EXPECT_FALSE(started());
	EXPECT_EQ(flow.AppendNoLock(object, 8), 0);

	CIdleThread thread;
	flow.SetNotifyThread(&thread);
	EXPECT_FALSE(started());
	EXPECT_EQ(flow.AppendNoLock(object, 8), 1);  // not started: no signal
	EXPECT_EQ(g_nSignals.load(), 0);

	ASSERT_TRUE(thread.Create());
	ASSERT_TRUE(WaitFor(started));
	EXPECT_TRUE(pthread_equal(flow.GetNotifyThreadID(), thread.GetThreadID()));
	ASSERT_TRUE(WaitFor([&thread]() { return thread.m_bRunning.load(); }));
	EXPECT_EQ(flow.AppendNoLock(object, 8), 2);
	EXPECT_TRUE(WaitFor([]() { return g_nSignals.load() == 1; }));

	// Neither the locked append nor a refused one signals.
	EXPECT_EQ(flow.Append(object, 8), 3);
	EXPECT_EQ(flow.AppendNoLock(object, 101), -1);
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(g_nSignals.load(), 1);

	// Loading from an under flow appends through the no-lock form.
	CMemoryFlow *under = new CMemoryFlow;
	under->Add("one");
	under->Add("two");
	EXPECT_EQ(flow.AttachUnderFlow(under), 0);
	EXPECT_EQ(flow.GetCount(), 2);
	EXPECT_TRUE(WaitFor([]() { return g_nSignals.load() >= 2; }));

	thread.m_bStop = true;
	EXPECT_TRUE(thread.Join());
	sigaction(SIGUSR1, &previous, nullptr);
}

}

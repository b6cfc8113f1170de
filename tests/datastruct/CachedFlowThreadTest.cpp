// test-label: threads
// test-link: event
#include "CachedFlow.h"
#include "FlowReader.h"
#include "MemoryFlow.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TRecord
{
	int nWriter;
	int nSeq;
	char pad[32];
};

int RecordLength(int seq)
{
	return (int)(2 * sizeof(int)) + seq % 33;
}

TEST(CachedFlowThreads, WritersAppendWhileAReaderReadsAndPops)
{
	const int kWriters = 3;
	const int kPerWriter = 3000;
	CCachedFlow flow(false, 0, 256);

	std::vector<std::thread> writers;
	for (int w = 0; w < kWriters; w++) {
		writers.emplace_back([&flow, w]() {
			for (int seq = 0; seq < kPerWriter; seq++) {
				TRecord record;
				record.nWriter = w;
				record.nSeq = seq;
				memset(record.pad, 'a' + w, sizeof(record.pad));
				ASSERT_GE(flow.Append(&record, RecordLength(seq)), 0);
			}
		});
	}

	std::vector<int> next(kWriters, 0);
	int received = 0;
	bool orderKept = true;
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
	while (received < kWriters * kPerWriter && Clock::now() < deadline) {
		TRecord record;
		int length = reader.GetNext(&record, sizeof(record));
		if (length < 0) {
			std::this_thread::yield();
			continue;
		}
		if (reader.m_nNextId != received + 1 || record.nWriter < 0 || record.nWriter >= kWriters ||
			record.nSeq != next[record.nWriter] || length != RecordLength(record.nSeq) ||
			(length > (int)(2 * sizeof(int)) && record.pad[length - 2 * sizeof(int) - 1] != 'a' + record.nWriter)) {
			orderKept = false;
			break;
		}
		next[record.nWriter]++;
		received++;
		if (!flow.PopFront()) {
			orderKept = false;
			break;
		}
	}
	for (std::thread &t : writers) {
		t.join();
	}
	EXPECT_TRUE(orderKept) << "at object " << received;
	EXPECT_EQ(received, kWriters * kPerWriter);
	EXPECT_EQ(flow.GetCount(), kWriters * kPerWriter);
	EXPECT_FALSE(flow.PopFront());
	TRecord record;
	EXPECT_EQ(reader.GetNext(&record, sizeof(record)), -1);
}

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
		while (!m_bStop) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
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

TEST(CachedFlowThreads, NoLockAppendSignalsTheStartedNotifyThread)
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

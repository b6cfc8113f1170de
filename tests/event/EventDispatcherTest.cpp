// test-label: threads
#include "EventHandler.h"
#include "FakeClock.h"
#include "SelectReactor.h"
#include "Thread.h"

#include "DescriptorLimit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Answers every event with id * 10 unless told otherwise, and logs what it
// sees. The log is read by the test thread while the reactor may run.
class CRecorder : public CEventHandler
{
public:
	CRecorder(CReactor *pReactor, const char *name) : CEventHandler(pReactor), m_name(name) {}

	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override
	{
		Log(m_name + ":" + std::to_string(nEventID));
		if (m_onEvent)
			return m_onEvent(nEventID, dwParam, pParam);
		return nEventID * 10;
	}
	void OnTimer(int nIDEvent) override
	{
		Log(m_name + ":timer" + std::to_string(nIDEvent));
		if (m_onTimer)
			m_onTimer(nIDEvent);
	}

	void Log(const std::string &entry)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_log.push_back(entry);
		m_threads.push_back(pthread_self());
	}
	std::vector<std::string> TakeLog()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		std::vector<std::string> log;
		log.swap(m_log);
		return log;
	}
	std::vector<pthread_t> Threads()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_threads;
	}

	std::string m_name;
	std::function<int(int, unsigned int, void *)> m_onEvent;
	std::function<void(int)> m_onTimer;

private:
	std::mutex m_lock;
	std::vector<std::string> m_log;
	std::vector<pthread_t> m_threads;
};

typedef std::vector<std::string> Log;

// Runs a function on a thread of its own.
class CWorker : public CThread
{
public:
	explicit CWorker(std::function<void()> body) : m_body(body) {}
	void Run() override { m_body(); }
	std::function<void()> m_body;
};

// Waits, bounded, until the condition holds.
bool Eventually(const std::function<bool()> &condition)
{
	for (int i = 0; i < 4000; i++) {
		if (condition())
			return true;
		CThread::SleepMs(1);
	}
	return condition();
}

// A latch the reactor's thread can be held on while the test arranges the
// queue behind it.
class CLatch
{
public:
	void Open() { m_open = true; }
	bool Wait() { return Eventually([this]() { return m_open.load(); }); }

private:
	std::atomic<bool> m_open{false};
};

// A handler that holds the reactor's thread inside its event until it is
// released, so that a test can arrange the queue behind it.
class CBlocker : public CRecorder
{
public:
	explicit CBlocker(CReactor *pReactor) : CRecorder(pReactor, "blocker")
	{
		m_onEvent = [this](int, unsigned int, void *) {
			m_held.Open();
			m_release.Wait();
			return 0;
		};
	}
	// Posts the holding event; true once the loop is held in it.
	bool Hold()
	{
		PostEvent(1, 0, NULL);
		return m_held.Wait();
	}
	void Release() { m_release.Open(); }

private:
	CLatch m_held, m_release;
};

// The reactor under test; it also tells whether a sent event waits in its
// queue, so a test can hold the loop until another thread's send is queued.
class CTestReactor : public CSelectReactor
{
public:
	bool SyncEventWaits() { return m_queue.HasSyncEvent(); }
};

class EventDispatcherTest : public ::testing::Test
{
protected:
	// Starts the loop; Finish (also run by the guard below) stops and joins
	// it once.
	void Start()
	{
		ASSERT_TRUE(m_reactor.Create());
		m_started = true;
		ASSERT_TRUE(Eventually([this]() { return m_reactor.IsRunning(); }));
	}
	void Finish()
	{
		if (!m_started)
			return;
		m_started = false;
		m_reactor.Stop(0);
		m_reactor.Join();
	}

	// Declared after the handlers of a test, so that the loop has ended
	// before they are destroyed, even when the test returns early.
	struct CFinish {
		EventDispatcherTest *t;
		~CFinish() { t->Finish(); }
	};

	CTestReactor m_reactor;
	bool m_started = false;
};

TEST_F(EventDispatcherTest, BeforeCreateSendRunsOnTheCallerAndPostWaits)
{
	CRecorder h(&m_reactor, "h");
	CFinish finish{this};

	EXPECT_EQ(h.SendEvent(7, 0, NULL), 70);
	EXPECT_TRUE(pthread_equal(h.Threads().at(0), pthread_self()));
	EXPECT_TRUE(h.PostEvent(8, 0, NULL));
	EXPECT_EQ(h.TakeLog(), (Log{"h:7"}));

	Start();
	EXPECT_EQ(h.SendEvent(9, 0, NULL), 90);
	Finish();
	Log log = h.TakeLog();
	std::sort(log.begin(), log.end());
	EXPECT_EQ(log, (Log{"h:8", "h:9"}));
	for (size_t i = 1; i < h.Threads().size(); i++)
		EXPECT_TRUE(pthread_equal(h.Threads()[i], m_reactor.GetThreadID()));
}

TEST_F(EventDispatcherTest, SendOnTheReactorThreadRunsNestedAtOnce)
{
	CRecorder outer(&m_reactor, "outer"), inner(&m_reactor, "inner");
	CFinish finish{this};
	outer.m_onEvent = [&](int, unsigned int, void *) {
		int result = inner.SendEvent(5, 0, NULL);
		outer.Log("result " + std::to_string(result));
		return 1;
	};
	Start();
	EXPECT_EQ(outer.SendEvent(1, 0, NULL), 1);
	EXPECT_EQ(outer.TakeLog(), (Log{"outer:1", "result 50"}));
	EXPECT_EQ(inner.TakeLog(), (Log{"inner:5"}));
}

TEST_F(EventDispatcherTest, SyncEventFromAnotherThreadOvertakesPostedOnes)
{
	CRecorder h(&m_reactor, "h");
	CBlocker blocker(&m_reactor);
	CWorker sender([&]() { h.SendEvent(99, 0, NULL); });
	CFinish finish{this};
	Start();

	ASSERT_TRUE(blocker.Hold());
	for (int id = 1; id <= 3; id++)
		h.PostEvent(id, 0, NULL);
	ASSERT_TRUE(sender.Create());
	// The loop stays held until the sent event waits behind the posted ones.
	bool queued = Eventually([&]() { return m_reactor.SyncEventWaits(); });
	blocker.Release();
	ASSERT_TRUE(sender.Join());
	ASSERT_TRUE(queued);
	Finish();
	EXPECT_EQ(h.TakeLog(), (Log{"h:99", "h:1", "h:2", "h:3"}));
}

TEST_F(EventDispatcherTest, StopWith255ReturnsAtOnceWhileTheLoopIsHeld)
{
	CRecorder h(&m_reactor, "h");
	CBlocker blocker(&m_reactor);
	CFinish finish{this};
	Start();

	// An event without a handler and with another id changes nothing.
	EXPECT_TRUE(m_reactor.PostEvent(NULL, 2, 0, NULL));
	EXPECT_EQ(h.SendEvent(3, 0, NULL), 30);
	EXPECT_TRUE(m_reactor.IsRunning());

	ASSERT_TRUE(blocker.Hold());
	m_reactor.Stop(255);
	EXPECT_TRUE(m_reactor.IsRunning());
	blocker.Release();
	m_started = false;
	ASSERT_TRUE(m_reactor.Join());
	EXPECT_FALSE(m_reactor.IsRunning());
}

TEST_F(EventDispatcherTest, StopWithOtherCodeFromAnotherThreadWaitsForTheStop)
{
	CBlocker blocker(&m_reactor);
	std::atomic<bool> returned{false}, runningWhenReturned{true};
	CWorker stopper([&]() {
		m_reactor.Stop(0);
		runningWhenReturned = m_reactor.IsRunning();
		returned = true;
	});
	CFinish finish{this};
	Start();

	ASSERT_TRUE(blocker.Hold());
	ASSERT_TRUE(stopper.Create());
	// The stop waits in the queue as a sent event: its sender cannot return
	// before the held loop moves on.
	bool queued = Eventually([&]() { return m_reactor.SyncEventWaits(); });
	EXPECT_FALSE(returned.load());
	blocker.Release();
	ASSERT_TRUE(stopper.Join());
	EXPECT_TRUE(queued);
	EXPECT_TRUE(returned.load());
	EXPECT_FALSE(runningWhenReturned.load());
	m_started = false;
	ASSERT_TRUE(m_reactor.Join());

	// The loop has ended: sends are delivered on the caller again, posts wait.
	EXPECT_EQ(blocker.SendEvent(4, 0, NULL), 0);
	EXPECT_TRUE(pthread_equal(blocker.Threads().back(), pthread_self()));
}

TEST_F(EventDispatcherTest, StopRightAfterCreateEndsTheLoop)
{
	// However soon after the start the stop comes, it reaches the loop.
	for (int i = 0; i < 50; i++) {
		CTestReactor reactor;
		ASSERT_TRUE(reactor.Create());
		reactor.Stop(0);
		EXPECT_FALSE(reactor.IsRunning());
		ASSERT_TRUE(reactor.Join());
	}
}

TEST_F(EventDispatcherTest, CreateOnARunningLoopLeavesItRunning)
{
	CRecorder h(&m_reactor, "h");
	Start();
	CFinish finish{this};
	EXPECT_FALSE(m_reactor.Create());
	EXPECT_TRUE(m_reactor.IsRunning());
	// The one loop still delivers.
	EXPECT_EQ(m_reactor.SendEvent(&h, 5, 0, NULL), 50);
	ASSERT_EQ(h.Threads().size(), 1u);
	EXPECT_FALSE(pthread_equal(h.Threads()[0], pthread_self()));
}

TEST_F(EventDispatcherTest, StopOnTheOwnThreadFinishesThePassDrain)
{
	CRecorder h(&m_reactor, "h"), stopper(&m_reactor, "stopper");
	stopper.m_onEvent = [&](int, unsigned int, void *) {
		m_reactor.Stop(0);
		h.PostEvent(1, 0, NULL);
		h.PostEvent(2, 0, NULL);
		return 0;
	};
	CFinish finish{this};
	Start();
	stopper.PostEvent(1, 0, NULL);
	ASSERT_TRUE(m_reactor.Join());
	m_started = false;
	EXPECT_EQ(h.TakeLog(), (Log{"h:1", "h:2"}));

	// Posted after the end: stays queued, never delivered.
	EXPECT_TRUE(h.PostEvent(3, 0, NULL));
	EXPECT_TRUE(m_reactor.HandleOtherTask());
	EXPECT_EQ(h.TakeLog(), Log{});
}

TEST_F(EventDispatcherTest, HandlerDestroyedWithQueuedEventsReleasesItsSender)
{
	CRecorder *doomed = new CRecorder(&m_reactor, "doomed");
	CRecorder killer(&m_reactor, "killer");
	std::atomic<bool> go{false};
	std::atomic<int> senderResult{-1};
	CWorker sender([&]() {
		Eventually([&]() { return go.load(); });
		senderResult = doomed->SendEvent(9, 0, NULL);
	});
	killer.m_onEvent = [&](int, unsigned int, void *) {
		go = true;
		// Only the sender's event can fill the queue now.
		if (!Eventually([&]() { return m_reactor.HandleOtherTask(); }))
			return -1;
		doomed->PostEvent(3, 0, NULL);
		delete doomed;
		return 1;
	};
	CFinish finish{this};
	Start();
	ASSERT_TRUE(sender.Create());
	EXPECT_EQ(killer.SendEvent(1, 0, NULL), 1);
	ASSERT_TRUE(sender.Join());
	EXPECT_EQ(senderResult.load(), 0);
	EXPECT_TRUE(m_reactor.IsRunning());
}

TEST_F(EventDispatcherTest, TheQueueRefusesThe2048thPost)
{
	CRecorder h(&m_reactor, "h");
	CFinish finish{this};
	for (int i = 0; i < 2047; i++)
		ASSERT_TRUE(h.PostEvent(i, 0, NULL));
	EXPECT_FALSE(h.PostEvent(2047, 0, NULL));
	EXPECT_FALSE(m_reactor.PostEvent(NULL, 1, 0, NULL));
	m_reactor.DispatchEvents();
	EXPECT_EQ(h.TakeLog().size(), 2047u);
	EXPECT_TRUE(h.PostEvent(1, 0, NULL));
}

TEST_F(EventDispatcherTest, TheDefaultClockIsMonotonic)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	m_reactor.DispatchIOs();
	unsigned int seconds = m_reactor.GetTime();
	EXPECT_LE(static_cast<unsigned int>(now.tv_sec), seconds);
	EXPECT_LE(seconds - static_cast<unsigned int>(now.tv_sec), 2u);
	EXPECT_EQ(m_reactor.GetMilTime(), seconds * 1000u + static_cast<unsigned int>(m_reactor.GetMilSecond()));
}

// Timers on a fake clock: the test moves time and then waits until a whole
// timer step has run at that time.
class DispatcherTimerTest : public EventDispatcherTest
{
protected:
	static const int PROBE_CLOCK = 1000;

	// Starts near the wrap of the 32-bit millisecond clock.
	static const unsigned long long T0 = 4294967000ull;

	DispatcherTimerTest() : m_probe(&m_reactor, "probe")
	{
		SetFakeClockMs(T0);
		m_reactor.SetClock(ReadFakeClock);
		m_probe.m_onEvent = [this](int, unsigned int, void *) {
			return static_cast<int>(m_reactor.GetMilTime());
		};
	}
	~DispatcherTimerTest() override { Finish(); }

	// Moves the fake clock to T0 + t and returns once the reactor has run its
	// timers at that time.
	void At(unsigned long long t)
	{
		SetFakeClockMs(T0 + t);
		unsigned int want = static_cast<unsigned int>(T0 + t);
		for (int i = 0; i < 4000; i++) {
			if (static_cast<unsigned int>(m_probe.SendEvent(PROBE_CLOCK, 0, NULL)) == want) {
				m_probe.TakeLog();
				return;
			}
		}
		ADD_FAILURE() << "the reactor did not reach " << t;
	}

	// Runs the function on the reactor's thread.
	void OnReactor(std::function<void()> f)
	{
		m_runner.m_onEvent = [&](int, unsigned int, void *) {
			f();
			return 0;
		};
		m_runner.SendEvent(1, 0, NULL);
	}

	CRecorder m_probe;
	CRecorder m_runner{&m_reactor, "runner"};
};

TEST_F(DispatcherTimerTest, PeriodicTimerFiresEachIntervalUntilKilledInsideOnTimer)
{
	CRecorder h(&m_reactor, "h");
	int firings = 0;
	h.m_onTimer = [&](int id) {
		if (++firings == 3)
			h.KillTimer(id);
	};
	h.SetTimer(7, 100);
	CFinish finish{this};
	Start();

	struct Step {
		unsigned long long t;
		Log fired;
	} steps[] = {
		{99, {}},
		{100, {"h:timer7"}},
		{199, {}},
		{200, {"h:timer7"}},
		{300, {"h:timer7"}},  // the millisecond clock has wrapped by now
		{400, {}},
		{1000, {}},
	};
	for (const Step &s : steps) {
		At(s.t);
		EXPECT_EQ(h.TakeLog(), s.fired) << "at " << s.t;
	}
}

TEST_F(DispatcherTimerTest, SetTimerReplacesTheIdAndIdZeroMeansAll)
{
	CRecorder h(&m_reactor, "h"), other(&m_reactor, "other");
	h.SetTimer(1, 100);
	h.SetTimer(1, 250);  // replaces: the 100 ms timer is gone
	h.SetTimer(2, 300);
	other.SetTimer(1, 300);  // same id, other handler
	CFinish finish{this};
	Start();

	At(200);
	EXPECT_EQ(h.TakeLog(), Log{});
	At(250);
	EXPECT_EQ(h.TakeLog(), (Log{"h:timer1"}));
	At(300);
	Log log = h.TakeLog();
	EXPECT_EQ(log, (Log{"h:timer2"}));
	EXPECT_EQ(other.TakeLog(), (Log{"other:timer1"}));

	OnReactor([&]() { h.KillTimer(0); });
	At(1000);
	EXPECT_EQ(h.TakeLog(), Log{});
	EXPECT_EQ(other.TakeLog(), (Log{"other:timer1"}));

	OnReactor([&]() {
		h.SetTimer(3, 100);
		h.SetTimer(0, 200);  // removes timer 3, then arms timer 0
	});
	At(1100);
	At(1200);
	EXPECT_EQ(h.TakeLog(), (Log{"h:timer0"}));
}

TEST_F(DispatcherTimerTest, TimerSetLongBeforeCreateFiresInTheFirstPass)
{
	CRecorder h(&m_reactor, "h");
	h.SetTimer(1, 100);
	SetFakeClockMs(T0 + 5000);
	CFinish finish{this};
	Start();
	At(5000);
	EXPECT_EQ(h.TakeLog(), (Log{"h:timer1"}));
	At(5099);
	EXPECT_EQ(h.TakeLog(), Log{});
	At(5100);
	EXPECT_EQ(h.TakeLog(), (Log{"h:timer1"}));
}

// A TCP connection over loopback, its accepted end moved above descriptor
// 1024: the running reactor reads it and echoes what it read.
class CEcho : public CEventHandler
{
public:
	CEcho(CReactor *pReactor, int fd) : CEventHandler(pReactor), m_fd(fd) {}
	void GetIds(int *pReadId, int *pWriteId) override
	{
		*pReadId = m_fd;
		*pWriteId = m_pending.empty() ? 0 : m_fd;
	}
	int HandleInput() override
	{
		char buf[256];
		ssize_t n = read(m_fd, buf, sizeof(buf));
		if (n > 0)
			m_pending.append(buf, static_cast<size_t>(n));
		return 0;
	}
	int HandleOutput() override
	{
		ssize_t n = write(m_fd, m_pending.data(), m_pending.size());
		if (n > 0)
			m_pending.erase(0, static_cast<size_t>(n));
		return 0;
	}
	int m_fd;
	std::string m_pending;
};

TEST_F(EventDispatcherTest, ServesALoopbackConnectionAbove1024)
{
	CDescriptorLimit limit(1600);
	if (!limit.InForce())
		GTEST_SKIP() << "the descriptor limit is below 1600";

	int listener = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(listener, 0);
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
	ASSERT_EQ(listen(listener, 1), 0);
	socklen_t len = sizeof(addr);
	ASSERT_EQ(getsockname(listener, reinterpret_cast<struct sockaddr *>(&addr), &len), 0);
	int client = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
	int accepted = accept(listener, NULL, NULL);
	ASSERT_GE(accepted, 0);
	int high = fcntl(accepted, F_DUPFD, 1500);
	ASSERT_GE(high, 1500);
	close(accepted);
	close(listener);

	CEcho echo(&m_reactor, high);
	m_reactor.RegisterIO(&echo);
	CFinish finish{this};
	Start();

	ASSERT_EQ(write(client, "hello", 5), 5);
	std::string back;
	while (back.size() < 5) {
		struct pollfd p = {client, POLLIN, 0};
		ASSERT_EQ(poll(&p, 1, 4000), 1) << "no echo from the reactor";
		char buf[16];
		ssize_t n = read(client, buf, sizeof(buf));
		ASSERT_GT(n, 0);
		back.append(buf, static_cast<size_t>(n));
	}
	EXPECT_EQ(back, "hello");

	Finish();
	close(client);
	close(high);
}

}

#include "EventHandler.h"
#include "SelectReactor.h"
#include "TimerHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The heap is driven by hand with a synthetic millisecond clock; the reactor
// only gives the handlers something to be bound to.
class TimerHeapTest : public ::testing::Test
{
protected:
	struct Firing {
		int id;
		unsigned long long at;
		bool operator==(const Firing &o) const { return id == o.id && at == o.at; }
		bool operator<(const Firing &o) const { return at != o.at ? at < o.at : id < o.id; }
	};

	class CTimerProbe : public CEventHandler
	{
	public:
		CTimerProbe(CReactor *pReactor, TimerHeapTest *pTest) : CEventHandler(pReactor), m_pTest(pTest) {}
		void OnTimer(int nIDEvent) override
		{
			m_pTest->m_fired.push_back({nIDEvent, m_pTest->m_now});
			if (m_onTimer)
				m_onTimer(nIDEvent);
		}
		TimerHeapTest *m_pTest;
		std::function<void(int)> m_onTimer;
	};

	// Moves the synthetic time to t milliseconds after the start and expires.
	void ExpireAt(CTimerHeap &heap, unsigned long long t)
	{
		m_now = t;
		heap.Expire(static_cast<unsigned int>(m_start + t));
	}

	CSelectReactor m_reactor;
	std::vector<Firing> m_fired;
	unsigned long long m_now = 0;
	unsigned int m_start = 0;
};

TEST_F(TimerHeapTest, FiresEveryIntervalFromEachFiringAndDropsRemovedTimers)
{
	m_start = 5000;
	CTimerHeap heap(m_start);
	CTimerProbe a(&m_reactor, this), b(&m_reactor, this);
	heap.RegisterTimer(&a, 1, 100);
	heap.RegisterTimer(&b, 1, 250);  // same id, other handler
	heap.RegisterTimer(&a, 2, 1000);
	EXPECT_FALSE(heap.CheckExpire(0));

	for (unsigned long long t = 0; t <= 400; t += 50)
		ExpireAt(heap, t);
	heap.RemoveTimer(&a, 1);
	// Removed long before its due time: stays in the heap, never fires.
	EXPECT_EQ(heap.size(), 3u);
	ExpireAt(heap, 500);
	EXPECT_EQ(heap.size(), 2u);
	ExpireAt(heap, 1000);

	std::vector<Firing> expected = {{1, 100}, {1, 200}, {1, 250}, {1, 300}, {1, 400}, {1, 500}, {1, 1000}, {2, 1000}};
	std::sort(m_fired.begin(), m_fired.end());
	EXPECT_EQ(m_fired, expected);

	// b was due at 750 and fired late at 1000: its interval counts from that
	// firing, not from its due time.
	m_fired.clear();
	ExpireAt(heap, 1200);
	EXPECT_TRUE(m_fired.empty());
	ExpireAt(heap, 1250);
	EXPECT_EQ(m_fired, (std::vector<Firing>{{1, 1250}}));
}

TEST_F(TimerHeapTest, RemoveWithIdZeroTakesAllTimersOfThatHandlerOnly)
{
	CTimerHeap heap(0);
	CTimerProbe a(&m_reactor, this), b(&m_reactor, this);
	heap.RegisterTimer(&a, 1, 10);
	heap.RegisterTimer(&a, 2, 10);
	heap.RegisterTimer(&b, 3, 10);
	heap.RemoveTimer(&a, 0);
	ExpireAt(heap, 10);
	EXPECT_EQ(m_fired, (std::vector<Firing>{{3, 10}}));
	EXPECT_EQ(heap.size(), 1u);
}

TEST_F(TimerHeapTest, ReArmedBeforeOnTimerSoItCanKillOrReplaceItself)
{
	CTimerHeap heap(0);
	CTimerProbe once(&m_reactor, this), replaced(&m_reactor, this);
	once.m_onTimer = [&](int id) { heap.RemoveTimer(&once, id); };
	replaced.m_onTimer = [&](int id) {
		if (id == 2) {
			heap.RemoveTimer(&replaced, 2);
			heap.RegisterTimer(&replaced, 3, 30);
		}
	};
	heap.RegisterTimer(&once, 1, 10);
	heap.RegisterTimer(&replaced, 2, 10);
	for (unsigned long long t = 10; t <= 100; t += 10)
		ExpireAt(heap, t);
	std::sort(m_fired.begin(), m_fired.end());
	EXPECT_EQ(m_fired, (std::vector<Firing>{{1, 10}, {2, 10}, {3, 40}, {3, 70}, {3, 100}}));
}

TEST_F(TimerHeapTest, OnePassTakesOutAtMostTheNodesThatWereThere)
{
	CTimerHeap heap(0);
	CTimerProbe zero(&m_reactor, this), spawner(&m_reactor, this);
	// Interval 0: due again at once, yet fires only once per pass.
	heap.RegisterTimer(&zero, 1, 0);
	int nextId = 100;
	spawner.m_onTimer = [&](int) { heap.RegisterTimer(&spawner, nextId++, 0); };
	heap.RegisterTimer(&spawner, 99, 0);

	ExpireAt(heap, 0);
	EXPECT_EQ(m_fired.size(), 2u);
	EXPECT_TRUE(heap.CheckExpire(0));
	ExpireAt(heap, 0);
	// Three nodes were due now: zero, spawner 99 and the new spawner 100.
	EXPECT_EQ(m_fired.size(), 5u);
	EXPECT_EQ(heap.size(), 5u);
}

TEST_F(TimerHeapTest, RebaseAfterADayAndClockWrapKeepEveryDueTime)
{
	// The millisecond clock wraps one second in; the rebase comes a day later.
	m_start = 0xFFFFFC18u;
	CTimerHeap heap(m_start);
	CTimerProbe probe(&m_reactor, this);
	struct Timer {
		int id;
		int interval;
	} timers[] = {
		{1, 7000},
		{2, 86400500},  // due just after the rebase
		{3, 86400100},  // due before the pass that rebases: fires in it
		{4, 3600000},
		{5, 50000000},  // removed long before it is due
	};
	for (const Timer &t : timers)
		heap.RegisterTimer(&probe, t.id, t.interval);

	// The same timers, counted in 64 bits from the start without any rebase.
	std::vector<Firing> model;
	std::vector<unsigned long long> due;
	for (const Timer &t : timers)
		due.push_back(static_cast<unsigned long long>(t.interval));
	const unsigned long long step = 250, end = 86400000ull + 20000;
	for (unsigned long long t = 0; t <= end; t += step) {
		if (t == 1000) {
			heap.RemoveTimer(&probe, 5);
			due[4] = ~0ull;
		}
		ExpireAt(heap, t);
		for (size_t i = 0; i < due.size(); i++) {
			if (due[i] <= t) {
				model.push_back({timers[i].id, t});
				due[i] = t + timers[i].interval;
			}
		}
	}

	EXPECT_NE(heap.GetBase(), m_start);
	EXPECT_LT(heap.GetElapsed(), 86400000u);
	std::sort(m_fired.begin(), m_fired.end());
	std::sort(model.begin(), model.end());
	ASSERT_EQ(m_fired.size(), model.size());
	EXPECT_EQ(m_fired, model);
	EXPECT_TRUE(std::count(model.begin(), model.end(), Firing{2, 86400500}) == 1);
	EXPECT_TRUE(std::count(model.begin(), model.end(), Firing{3, 86400250}) == 1);
}

}

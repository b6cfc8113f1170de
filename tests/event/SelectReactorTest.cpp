/*
 * Tests one I/O dispatch pass of CSelectReactor, plus its event, timer and flag checks. The
 * fixture owns a reactor, a shared call log and two pipes: one has a byte waiting, so its read end
 * is readable, and the other is empty. CIOProbe handlers hand their read and write ids to the
 * reactor through GetIds and append "name:in" or "name:out" to the log when called. Each test
 * registers probes, runs Pass, which clears the log, dispatches once and returns the log, and
 * compares the result with the calls and order it expects.
 */
#include "EventHandler.h"
#include "SelectReactor.h"

#include "DescriptorLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The passes are driven by hand on the test's thread: the reactor's thread
// is never started, so every call is made right here, in order.
class SelectReactorTest : public ::testing::Test
{
protected:
	// The ids are public fields, and tests change them between passes. The next pass is expected
	// to use the new values.
	class CIOProbe : public CEventHandler
	{
	public:
		CIOProbe(SelectReactorTest *pTest, const char *name, int readId, int writeId)
			: CEventHandler(&pTest->m_reactor), m_pTest(pTest), m_name(name), m_readId(readId), m_writeId(writeId)
		{
		}
		// Called by the reactor for the ids to watch. The tests treat 0 as "nothing to watch" and
		// -1 as an id served whenever the pass saw activity.
		void GetIds(int *pReadId, int *pWriteId) override
		{
			*pReadId = m_readId;
			*pWriteId = m_writeId;
		}
		int HandleInput() override
		{
			// The entry is logged before the hook runs, so it is there even when the hook deletes
			// or unregisters handlers.
			m_pTest->m_log.push_back(m_name + ":in");
			if (m_onInput)
				m_onInput();
			return 0;
		}
		int HandleOutput() override
		{
			m_pTest->m_log.push_back(m_name + ":out");
			return 0;
		}
		// Every probe writes to the fixture's single log, which gives one order across all
		// handlers.
		SelectReactorTest *m_pTest;
		std::string m_name;
		int m_readId, m_writeId;
		// This hook is empty unless a test sets it. Tests use it to change the reactor from inside
		// a dispatch.
		std::function<void()> m_onInput;
	};

	void SetUp() override
	{
		ASSERT_EQ(pipe(m_ready), 0);
		ASSERT_EQ(pipe(m_idle), 0);
		// The byte is never read, because HandleInput does not drain it. The read end therefore
		// stays readable on every pass of the test.
		ASSERT_EQ(write(m_ready[1], "x", 1), 1);  // m_ready[0] stays readable
	}
	void TearDown() override
	{
		for (int fd : {m_ready[0], m_ready[1], m_idle[0], m_idle[1]})
			close(fd);
	}

	// One pass; returns the calls it made.
	std::vector<std::string> Pass()
	{
		// The log is cleared before the pass, so the returned copy holds only this pass's calls.
		m_log.clear();
		m_reactor.DispatchIOs();
		return m_log;
	}

	typedef std::vector<std::string> Calls;

	CSelectReactor m_reactor;
	std::vector<std::string> m_log;
	int m_ready[2];  // read end readable, write end writable
	int m_idle[2];   // read end never readable
};

TEST_F(SelectReactorTest, CallsReadyAndNegativeIdsInRegistrationOrder)
{
	CIOProbe none(this, "none", 0, 0);
	CIOProbe reader(this, "reader", m_ready[0], 0);
	CIOProbe idle(this, "idle", m_idle[0], 0);
	CIOProbe both(this, "both", m_idle[0], m_ready[1]);
	CIOProbe hook(this, "hook", -1, -1);
	for (CIOProbe *p : {&none, &reader, &idle, &both, &hook})
		m_reactor.RegisterIO(p);

	// "none" (ids 0, 0) and "idle" (empty pipe) are skipped. "both" gets only output, because its
	// write id is the ready pipe's writable end. "hook" gets both calls because the pass had
	// activity.
	EXPECT_EQ(Pass(), (Calls{"reader:in", "both:out", "hook:in", "hook:out"}));
}

TEST_F(SelectReactorTest, NegativeIdsAreNotCalledOnAPassWithoutActivity)
{
	CIOProbe idle(this, "idle", m_idle[0], 0);
	CIOProbe hook(this, "hook", -1, 0);
	m_reactor.RegisterIO(&idle);
	m_reactor.RegisterIO(&hook);
	// No descriptor is ready, so the -1 read id of "hook" is not called either.
	EXPECT_EQ(Pass(), Calls{});

	idle.m_readId = m_ready[0];
	// Pointing idle at the ready pipe gives the pass activity, so hook now runs after it, in
	// registration order.
	EXPECT_EQ(Pass(), (Calls{"idle:in", "hook:in"}));
}

TEST_F(SelectReactorTest, HandlerDeletingItselfInInputIsNotTouchedAgain)
{
	CIOProbe *self = new CIOProbe(this, "self", m_ready[0], m_ready[1]);
	CIOProbe after(this, "after", m_ready[0], 0);
	// The probe deletes itself from its own input hook, although its write id is ready too.
	self->m_onInput = [&]() { delete self; };
	m_reactor.RegisterIO(self);
	m_reactor.RegisterIO(&after);

	// Its output call must not happen after the delete. The second pass shows that self is no
	// longer in the list.
	EXPECT_EQ(Pass(), (Calls{"self:in", "after:in"}));
	EXPECT_EQ(Pass(), (Calls{"after:in"}));
}

TEST_F(SelectReactorTest, RemovedLaterHandlerIsSkippedAndStaysRemoved)
{
	CIOProbe first(this, "first", m_ready[0], 0);
	CIOProbe later(this, "later", m_ready[0], m_ready[1]);
	// This runs during first's input call, before "later", which is ready both ways, is reached.
	first.m_onInput = [&]() { m_reactor.RemoveIO(&later); };
	m_reactor.RegisterIO(&first);
	m_reactor.RegisterIO(&later);

	EXPECT_EQ(Pass(), (Calls{"first:in"}));
	first.m_onInput = nullptr;
	EXPECT_EQ(Pass(), (Calls{"first:in"}));
}

// A handler registered twice gets two entries and is called once per entry. A single RemoveIO
// takes out both.
TEST_F(SelectReactorTest, TwiceRegisteredHandlerIsCalledTwiceAndRemovedOnce)
{
	CIOProbe twice(this, "twice", m_ready[0], 0);
	CIOProbe other(this, "other", -1, 0);
	m_reactor.RegisterIO(&twice);
	m_reactor.RegisterIO(&other);
	m_reactor.RegisterIO(&twice);
	// "other" has a -1 read id and runs only because "twice" made the pass active.
	EXPECT_EQ(Pass(), (Calls{"twice:in", "other:in", "twice:in"}));

	m_reactor.RemoveIO(&twice);
	other.m_readId = m_ready[0];
	EXPECT_EQ(Pass(), (Calls{"other:in"}));
}

// A handler registered during a pass is reached in that pass only through a -1 id. A descriptor it
// adds is waited on from the next pass.
TEST_F(SelectReactorTest, HandlerRegisteredDuringAPassIsVisitedWithItsNegativeIdsOnly)
{
	int unwatched[2];
	ASSERT_EQ(pipe(unwatched), 0);
	ASSERT_EQ(write(unwatched[1], "y", 1), 1);

	CIOProbe first(this, "first", m_ready[0], 0);
	CIOProbe hook(this, "newhook", -1, 0);
	CIOProbe fresh(this, "newfd", unwatched[0], 0);
	first.m_onInput = [&]() {
		m_reactor.RegisterIO(&hook);
		m_reactor.RegisterIO(&fresh);
		// The hook clears itself so the second pass does not register the same probes again.
		first.m_onInput = nullptr;
	};
	m_reactor.RegisterIO(&first);

	EXPECT_EQ(Pass(), (Calls{"first:in", "newhook:in"}));
	EXPECT_EQ(Pass(), (Calls{"first:in", "newhook:in", "newfd:in"}));
	// fresh is unregistered before its pipe is closed, so the reactor does not go on holding the
	// closed descriptor.
	m_reactor.RemoveIO(&fresh);
	close(unwatched[0]);
	close(unwatched[1]);
}

// Descriptors at 1024 and above are outside the fixed-size fd_set of select, so this test checks
// that the reactor serves them.
TEST_F(SelectReactorTest, DescriptorsAbove1024AreServed)
{
	CDescriptorLimit limit(1600);
	if (!limit.InForce())
		GTEST_SKIP() << "the descriptor limit is below 1600";
	// F_DUPFD returns the lowest free descriptor at or above the given number. highWrite is the
	// empty pipe's writable end, and highIdle is its unreadable read end.
	int highRead = fcntl(m_ready[0], F_DUPFD, 1500);
	int highWrite = fcntl(m_idle[1], F_DUPFD, 1500);
	int highIdle = fcntl(m_idle[0], F_DUPFD, 1024);
	ASSERT_GE(highRead, 1500);
	ASSERT_GE(highWrite, 1500);
	ASSERT_GE(highIdle, 1024);

	CIOProbe high(this, "high", highRead, highWrite);
	CIOProbe idle(this, "idle", highIdle, 0);
	CIOProbe low(this, "low", m_ready[0], 0);
	m_reactor.RegisterIO(&high);
	m_reactor.RegisterIO(&idle);
	m_reactor.RegisterIO(&low);
	EXPECT_EQ(Pass(), (Calls{"high:in", "high:out", "low:in"}));

	// Only a high descriptor ready: the pass still sees activity.
	low.m_readId = -1;
	high.m_writeId = 0;
	// low's -1 read id is served only because highRead was ready. No low descriptor was ready in
	// this pass.
	EXPECT_EQ(Pass(), (Calls{"high:in", "low:in"}));

	for (int fd : {highRead, highWrite, highIdle})
		close(fd);
}

TEST_F(SelectReactorTest, AClosedDescriptorDoesNotStopTheOthers)
{
	int stale[2];
	ASSERT_EQ(pipe(stale), 0);
	close(stale[0]);
	close(stale[1]);
	// Both ids name descriptors that are already closed. The test expects the pass to still serve
	// "live".
	CIOProbe gone(this, "gone", stale[0], stale[1]);
	CIOProbe live(this, "live", m_ready[0], 0);
	m_reactor.RegisterIO(&gone);
	m_reactor.RegisterIO(&live);
	EXPECT_EQ(Pass(), (Calls{"live:in"}));
}

TEST_F(SelectReactorTest, PeerClosedCountsAsReadableNotWritable)
{
	// With its write end closed, the empty pipe's read end reports end of file, which select
	// counts as readable.
	close(m_idle[1]);
	CIOProbe eof(this, "eof", m_idle[0], 0);
	m_reactor.RegisterIO(&eof);
	EXPECT_EQ(Pass(), (Calls{"eof:in"}));
	// A fresh descriptor is put in the closed slot, so TearDown closes an open descriptor.
	m_idle[1] = open("/dev/null", O_WRONLY);
}

TEST_F(SelectReactorTest, HandleOtherTaskSeesQueuedEventsAndDueTimers)
{
	CIOProbe probe(this, "probe", 0, 0);
	// HandleOtherTask is expected to be true only while a posted event waits for DispatchEvents or
	// a timer is due.
	EXPECT_FALSE(m_reactor.HandleOtherTask());
	probe.PostEvent(5, 0, NULL);
	EXPECT_TRUE(m_reactor.HandleOtherTask());
	m_reactor.DispatchEvents();
	EXPECT_FALSE(m_reactor.HandleOtherTask());

	probe.SetTimer(1, 0);
	m_reactor.CheckTimer();  // fires and re-arms: due again at once
	EXPECT_TRUE(m_reactor.HandleOtherTask());
	// After KillTimer and another CheckTimer, nothing is due any more.
	probe.KillTimer(1);
	m_reactor.CheckTimer();
	EXPECT_FALSE(m_reactor.HandleOtherTask());

	// The flag starts false and reads back whatever was last set.
	EXPECT_FALSE(m_reactor.GetSpeciaFlag());
	m_reactor.SetSpeciaFlag(true);
	EXPECT_TRUE(m_reactor.GetSpeciaFlag());
}

}

// test-label: threads
// The front manager on a connecter reactor of its own, reporting to a sink
// whose reactor does not run, so that every event it sends is handled at
// once on the connecter thread. The sink tells the manager, as the factory
// does, how many sessions are still missing.
#include "SelectReactor.h"
#include "SessionFactory.h"

#include "BoundedWait.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class CChannelSink : public CEventHandler
{
public:
	explicit CChannelSink(CReactor *pReactor) : CEventHandler(pReactor) {}
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (nEventID == EVENT_CONNECT_FAILED)
			m_failed.push_back(static_cast<int>(dwParam));
		if (nEventID != EVENT_CHANNEL_CONNECTED)
			return 0;
		CChannel *pChannel = static_cast<CChannel *>(pParam);
		m_fds.push_back(pChannel->GetSelectId());
		if (m_nRefuse > 0) {
			m_nRefuse--;
			m_pManager->ForgetChannel(pChannel);
			delete pChannel;
			return -1;
		}
		m_channels.push_back(pChannel);
		m_pManager->SetMissing(m_pManager->GetMissing() - 1);
		return 0;
	}
	std::vector<int> Fds()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_fds;
	}
	std::vector<int> Failed()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_failed;
	}

	CAPIConnecterManager *m_pManager = nullptr;
	std::mutex m_mutex;
	std::vector<int> m_fds;
	std::vector<CChannel *> m_channels;
	std::vector<int> m_failed;
	int m_nRefuse = 0;
};

// The manager and its thread; the thread is stopped before the manager goes,
// as the factory does.
class ConnecterManagerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CAPIConnecterManager::SetConnectWait(400);
		m_pManager = new CAPIConnecterManager(&m_connecter, &m_sink, &m_budget);
		m_sink.m_pManager = m_pManager;
		ASSERT_TRUE(m_connecter.Create());
	}
	void TearDown() override
	{
		StopManager();
		for (CChannel *pChannel : m_sink.m_channels)
			delete pChannel;
		CAPIConnecterManager::SetConnectWait(5000);
	}
	void StopManager()
	{
		if (m_pManager == nullptr)
			return;
		m_pManager->SetAborted(true);
		m_connecter.Stop(STOP_CODE_POST);
		m_connecter.Join();
		for (CChannel *pChannel : m_sink.m_channels)
			m_pManager->ForgetChannel(pChannel);
		delete m_pManager;
		m_pManager = nullptr;
	}

	CSelectReactor m_connecter;
	CSelectReactor m_factoryReactor;
	CChannelSink m_sink{&m_factoryReactor};
	CLookupBudget m_budget;
	CAPIConnecterManager *m_pManager = nullptr;
};

// Connected sockets are handed over in ascending descriptor order until none
// is missing; a channel the factory makes no session of does not count, and
// the attempt then reports that it connected nothing, as one over no fronts
// does at once.
TEST_F(ConnecterManagerTest, HandsOverConnectedSocketsInDescriptorOrder)
{
	CLoopbackPort a, b, c;
	for (CLoopbackPort *p : {&a, &b, &c})
		m_pManager->AppendConnecter(new CAPISessionConnecter(p->Address().c_str()));

	m_pManager->Connect(2);
	ASSERT_TRUE(WaitUntil([&] { return m_sink.Fds().size() == 2; }));
	EXPECT_TRUE(HoldsFor([&] { return m_sink.Fds().size() == 2 && m_sink.Failed().empty(); }, 200));
	std::vector<int> fds = m_sink.Fds();
	EXPECT_LT(fds[0], fds[1]);
	EXPECT_NE(m_pManager->GetConnectedServiceName(), nullptr);

	// Only the idle front is tried now.
	{
		std::lock_guard<std::mutex> lock(m_sink.m_mutex);
		m_sink.m_nRefuse = 1;
	}
	m_pManager->Connect(1);
	ASSERT_TRUE(WaitUntil([&] { return m_sink.Failed().size() == 1; }));
	EXPECT_EQ(m_sink.Fds().size(), 3u);
	EXPECT_EQ(m_sink.Failed(), std::vector<int>{0});

	m_pManager->Clear_Connecters();
	m_pManager->Connect(1);
	ASSERT_TRUE(WaitUntil([&] { return m_sink.Failed().size() == 2; }));
	EXPECT_EQ(m_sink.Fds().size(), 3u);
}

// A manager resolves a front's name without the front list's lock: clearing
// the list while lookups are in flight returns at once, and the attempt then
// ends at once too, without handing anything over or touching the fronts
// that were deleted, whatever the start index (a front in dotted form whose
// connect never completes is among them). The manager waits for the lookups
// when it goes.
TEST_F(ConnecterManagerTest, ClearingDuringALookupReturnsAtOnceAndEndsTheAttempt)
{
	const int HOLD_MS = 2000;
	CSilentFront silent;
	if (!silent.IsSilent())
		GTEST_SKIP() << "the listen backlog does not fill on this system";
	CAPIConnecterManager::SetConnectWait(5000);
	CHeldLookup lookup(HOLD_MS);
	CStderrCapture err;
	m_pManager->AppendConnecter(new CAPISessionConnecter("tcp://front1.lookup.invalid:17001"));
	m_pManager->AppendConnecter(new CAPISessionConnecter(silent.Address().c_str()));
	m_pManager->AppendConnecter(new CAPISessionConnecter("tcp://front2.lookup.invalid:17001"));
	m_pManager->Connect(1);
	ASSERT_TRUE(WaitUntil([&] { return lookup.InFlight() == 2; }));

	steady_clock::time_point start = steady_clock::now();
	m_pManager->Clear_Connecters();
	auto nClearMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
	EXPECT_TRUE(WaitUntil([&] { return m_sink.Failed().size() == 1; }));
	auto nEndMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
	EXPECT_EQ(m_pManager->GetConnecterCount(), 0);
	StopManager();
	EXPECT_EQ(lookup.InFlight(), 0);
	std::string text = err.Finish();

	EXPECT_LT(nClearMs, HOLD_MS / 2);
	EXPECT_LT(nEndMs, HOLD_MS / 2);
	EXPECT_EQ(lookup.Started(), 2);
	EXPECT_TRUE(m_sink.Fds().empty());
	EXPECT_NE(text.find("Can not find host by name: "), std::string::npos) << text;
}

// The lookups of one budget: at most LOOKUPS_AT_ONCE are in flight, the
// others wait and start, in the order visited, as those in flight end.
TEST_F(ConnecterManagerTest, LookupsBeyondTheBudgetWaitForRoom)
{
	const int HOLD_MS = 1500;
	const int nNames = LOOKUPS_AT_ONCE + 10;
	CHeldLookup lookup(HOLD_MS);
	CStderrCapture err;
	for (int i = 0; i < nNames; i++) {
		std::string address = "tcp://n" + std::to_string(i) + ".lookup.invalid:17001";
		m_pManager->AppendConnecter(new CAPISessionConnecter(address.c_str()));
	}
	CAPIConnecterManager::SetConnectWait(HOLD_MS * 4);
	int nPeak = 0;
	m_pManager->Connect(1);
	EXPECT_TRUE(WaitUntil([&] {
		nPeak = std::max(nPeak, lookup.InFlight());
		return lookup.Started() == nNames;
	}));
	EXPECT_TRUE(HoldsFor([&] {
		nPeak = std::max(nPeak, lookup.InFlight());
		return true;
	}, 200));
	EXPECT_LE(nPeak, LOOKUPS_AT_ONCE);
	EXPECT_GE(lookup.Started(), nNames);
	for (int i = 0; i < nNames; i++)
		EXPECT_EQ(lookup.Started("n" + std::to_string(i) + ".lookup.invalid"), 1) << i;
	StopManager();
	err.Finish();
}

// Fronts that name one address share its lookup: with more names than the
// budget holds, each is looked up once for all its fronts, and not again
// while its lookup waits for room or is in flight (an attempt asked for
// meanwhile starts none), and its answer reaches every front of it: each
// connects to the answer's address (the sink makes no session of them, so
// that every one is handed over).
TEST_F(ConnecterManagerTest, ANameIsLookedUpOnceForAllItsFronts)
{
	const int nNames = LOOKUPS_AT_ONCE + 16;
	const int nFrontsEach = 3;
	CLoopbackPort front(true, 256);
	CHeldLookup lookup(10000);
	CStderrCapture err;
	auto name = [](int i) { return "s" + std::to_string(i) + ".lookup.invalid"; };
	for (int i = 0; i < nNames; i++) {
		lookup.Answer(name(i), 2000, {"127.0.0.1"});
		std::string address = "tcp://" + name(i) + ":" + std::to_string(front.Port());
		for (int k = 0; k < nFrontsEach; k++)
			m_pManager->AppendConnecter(new CAPISessionConnecter(address.c_str()));
	}
	{
		std::lock_guard<std::mutex> lock(m_sink.m_mutex);
		m_sink.m_nRefuse = nNames * nFrontsEach * 2;
	}
	// The second attempt visits the fronts right after the first, well
	// within the answers' delay.
	CAPIConnecterManager::SetConnectWait(10000);
	m_pManager->Connect(1);
	m_pManager->Connect(1);
	EXPECT_TRUE(WaitUntil([&] { return m_sink.Fds().size() == static_cast<size_t>(nNames * nFrontsEach); }, 20000))
		<< m_sink.Fds().size();
	EXPECT_TRUE(HoldsFor([&] { return m_sink.Fds().size() == static_cast<size_t>(nNames * nFrontsEach); }, 200));
	EXPECT_EQ(lookup.Started(), nNames);
	for (int i = 0; i < nNames; i++)
		EXPECT_EQ(lookup.Started(name(i)), 1) << i;
	StopManager();
	err.Finish();
}

// A stop starts none of the lookups waiting for room: the manager goes
// once those in flight have ended.
TEST_F(ConnecterManagerTest, AStopStartsNoWaitingLookup)
{
	// Long enough for all 64 threads to start while the first are held,
	// also under ThreadSanitizer on a loaded machine.
	const int HOLD_MS = 3000;
	CHeldLookup lookup(HOLD_MS);
	CStderrCapture err;
	for (int i = 0; i < LOOKUPS_AT_ONCE + 10; i++) {
		std::string address = "tcp://w" + std::to_string(i) + ".lookup.invalid:17001";
		m_pManager->AppendConnecter(new CAPISessionConnecter(address.c_str()));
	}
	m_pManager->Connect(1);
	ASSERT_TRUE(WaitUntil([&] { return lookup.InFlight() == LOOKUPS_AT_ONCE; }));
	steady_clock::time_point start = steady_clock::now();
	StopManager();
	EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count(), HOLD_MS + 1000);
	EXPECT_EQ(lookup.InFlight(), 0);
	EXPECT_EQ(lookup.Started(), LOOKUPS_AT_ONCE);
	err.Finish();
}

}

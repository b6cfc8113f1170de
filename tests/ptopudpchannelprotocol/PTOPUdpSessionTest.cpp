// test-link: tcpnetwork
// test-label: threads
#include "PTOPUdpChannelProtocol.h"
#include "PTOPUdpHeartBeatSession.h"
#include "PTOPUdpSession.h"
#include "PTOPUdpSessionFactory.h"
#include "SelectReactor.h"
#include "TcpNetworkFactory.h"
#include "UdpMDSession.h"

#include "BoundedWait.h"
#include "FakeChannel.h"
#include "FakeClock.h"
#include "StdoutCapture.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The listeners of these tests listen on TCP: the TCP network factory,
// which registers itself at load, is linked in by this reference.
CNetworkFactory *const s_pTcpFactory __attribute__((used)) = &CTcpNetworkFactory::m_instance;

// One pass of a reactor that runs no thread: the wait, the timers, the events.
void Pass(CSelectReactor &reactor)
{
	reactor.DispatchIOs();
	reactor.CheckTimer();
	reactor.DispatchEvents();
}

// Records every package passed up to it.
class CRecordingLayer : public CProtocol
{
public:
	explicit CRecordingLayer(CReactor *pReactor) : CProtocol(pReactor, 0, nullptr, nullptr) {}
	int Pop(CPackage *pPackage) override
	{
		// The bytes are copied so each record stays readable after Pop returns, whatever then
		// becomes of the package.
		m_packages.emplace_back(pPackage->m_pHead, static_cast<size_t>(pPackage->Length()));
		return 0;
	}
	std::vector<std::string> m_packages;
};

class CCountingChannel : public CFakeChannel
{
public:
	explicit CCountingChannel(std::atomic<int> *pDeleted) : CFakeChannel(CHANNEL_DATAGRAM), m_pDeleted(pDeleted) {}
	// Each deletion bumps a counter the test owns, so the test can see that a session's end also
	// deletes its channel.
	~CCountingChannel() override { (*m_pDeleted)++; }
	std::atomic<int> *m_pDeleted;
};

class CProbeSession : public CPTOPUdpSession
{
public:
	CProbeSession(CReactor *pReactor, CChannel *pChannel, std::atomic<int> *pDeleted)
		: CPTOPUdpSession(pReactor, pChannel, 1024), m_pDeleted(pDeleted)
	{
	}
	// This counter may be the same one the channels use or a separate one, as the test chooses.
	~CProbeSession() override { (*m_pDeleted)++; }
	std::atomic<int> *m_pDeleted;
};

struct CLostReport
{
	unsigned int session;
	int reason;
};

class CRecordingCallback : public CPTOPUdpSessionCallback
{
public:
	void OnSessionConnected(CPTOPUdpSession *) override {}
	void OnSessionDisconnected(CPTOPUdpSession *pSession, int nReason) override
	{
		// The report keeps the session id rather than the pointer, because the session may be
		// deleted right after reporting.
		m_lost.push_back({pSession->GetSessionID(), nReason});
	}
	void OnSessionWarning(CPTOPUdpSession *, int, int) override {}
	std::vector<CLostReport> m_lost;
};

TEST(PTOPUdpSessionTest, OneDatagramIsOnePackage)
{
	CSelectReactor reactor;
	// 1000 is the id that GetIds must later give back as the read id.
	CFakeChannel channel(CHANNEL_DATAGRAM, 1000);
	channel.m_reads.push_back(std::string(300, 'a'));
	channel.m_reads.push_back(std::string(10, 'b'));
	CPTOPUdpChannelProtocol protocol(&reactor, &channel, 1024);
	CRecordingLayer upper(&reactor);
	upper.AttachLower(&protocol, 0);

	EXPECT_EQ(protocol.HandleInput(), 0);
	EXPECT_EQ(protocol.HandleInput(), 0);
	// With no datagram queued, HandleInput still returns 0 and passes nothing up.
	EXPECT_EQ(protocol.HandleInput(), 0);  // nothing waits: nothing goes up
	ASSERT_EQ(upper.m_packages.size(), 2u);
	EXPECT_EQ(upper.m_packages[0], std::string(300, 'a'));
	EXPECT_EQ(upper.m_packages[1], std::string(10, 'b'));

	// -5 is preset so that an id GetIds leaves unwritten would show.
	int readId = -5, writeId = -5;
	protocol.GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 1000);
	EXPECT_EQ(writeId, 0);

	// A package sent is one write of all its bytes.
	CPackage package;
	package.ConstructAllocate(16, 0);
	package.AllocateMax();
	memcpy(package.m_pHead, "0123456789abcdef", 16);
	EXPECT_EQ(protocol.Push(&package, nullptr), 0);
	EXPECT_EQ(channel.m_nWrites, 1);
	EXPECT_EQ(channel.m_written, "0123456789abcdef");
	// With room for only 4 of the 16 bytes, the short write counts as a failed push.
	channel.m_nWriteRoom = 4;
	EXPECT_EQ(protocol.Push(&package, nullptr), -1);
	channel.m_bWriteFails = true;
	EXPECT_EQ(protocol.Push(&package, nullptr), -1);

	channel.Disconnect();
	// Once the channel is disconnected, the read id falls back to 0.
	protocol.GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 0);
}

TEST(PTOPUdpSessionTest, SessionIdsAndAReadFailureEndTheSession)
{
	CSelectReactor reactor;
	std::atomic<int> sessionsDeleted(0), channelsDeleted(0);
	// The upper 16 bits of a session id come from the low 16 bits of the time at creation. before
	// and after bracket that time.
	unsigned int before = static_cast<unsigned int>(time(nullptr));
	CProbeSession *pFirst = new CProbeSession(&reactor, new CCountingChannel(&channelsDeleted), &sessionsDeleted);
	CCountingChannel *pChannel = new CCountingChannel(&channelsDeleted);
	CProbeSession *pSecond = new CProbeSession(&reactor, pChannel, &sessionsDeleted);
	unsigned int after = static_cast<unsigned int>(time(nullptr));
	EXPECT_GE(pFirst->GetSessionID() >> 16, before & 0xFFFFu);
	EXPECT_LE(pFirst->GetSessionID() >> 16, after & 0xFFFFu);
	// Consecutive ids can only be checked when the second did not change between the two
	// creations.
	if (before == after) {
		EXPECT_EQ(pSecond->GetSessionID(), pFirst->GetSessionID() + 1);
	}

	CRecordingCallback callback;
	pSecond->SetCallback(&callback);
	pChannel->m_bReadFails = true;
	unsigned int id = pSecond->GetSessionID();
	// A failed read makes HandleInput return -1. It reports the loss once with reason 0x1001 and
	// deletes the session and its channel before returning.
	EXPECT_EQ(pSecond->HandleInput(), -1);
	ASSERT_EQ(callback.m_lost.size(), 1u);
	EXPECT_EQ(callback.m_lost[0].session, id);
	EXPECT_EQ(callback.m_lost[0].reason, 0x1001);
	EXPECT_EQ(sessionsDeleted.load(), 1);
	EXPECT_EQ(channelsDeleted.load(), 1);

	// Disconnect reports its reason and deletes at once; 0x1003 deletes
	// without a report.
	pFirst->SetCallback(&callback);
	pFirst->Disconnect(7);
	EXPECT_EQ(callback.m_lost.back().reason, 7);
	EXPECT_EQ(sessionsDeleted.load(), 2);
	CProbeSession *pThird = new CProbeSession(&reactor, new CCountingChannel(&channelsDeleted), &sessionsDeleted);
	pThird->SetCallback(&callback);
	// Deleting through this event still deletes the channel, which makes the third channel
	// deletion, but adds no report.
	pThird->HandleEvent(EVENT_PTOP_SESSION_DELETE, 0, nullptr);
	EXPECT_EQ(sessionsDeleted.load(), 3);
	EXPECT_EQ(channelsDeleted.load(), 3);
	EXPECT_EQ(callback.m_lost.size(), 2u);
}

// The market-data session's stack on a fake channel, on a reactor whose
// clock the test sets.
class HeartBeatTest : public ::testing::Test, public CUdpMDSessionCallback
{
protected:
	// The fake clock's start in milliseconds. At() offsets every time from it.
	static const unsigned long long T0 = 1000000;

	HeartBeatTest()
	{
		// The clock is set before the reactor is told to read it, so the session's timers start
		// from T0.
		SetFakeClockMs(T0);
		m_reactor.SetClock(ReadFakeClock);
		m_pChannel = new CFakeChannel(CHANNEL_DATAGRAM);
		m_pSession = new CUdpMDSession(&m_reactor, m_pChannel);
		m_pSession->RegisterPackageHandler(this);
		m_pSession->SetCallback(&m_callback);
	}
	~HeartBeatTest() override
	{
		// A reported loss means the session has already deleted itself, so it is deleted here only
		// when none was reported.
		if (m_callback.m_lost.empty())
			delete m_pSession;
	}

	int HandlePackage(CUdpMDPackage *pPackage, CUdpMDSession *pSession) override
	{
		EXPECT_EQ(pSession, m_pSession);
		m_records.emplace_back(pPackage->m_pHead, static_cast<size_t>(pPackage->Length()));
		return 0;
	}

	// Moves the clock to T0 plus ms, then runs one reactor pass so that timers due by then fire.
	void At(unsigned long long ms)
	{
		SetFakeClockMs(T0 + ms);
		Pass(m_reactor);
	}
	void Receive(const std::string &datagram)
	{
		m_pChannel->m_reads.push_back(datagram);
		m_pSession->HandleInput();
	}
	// Heartbeats written since the last call.
	int TakeHeartbeats()
	{
		int n = 0;
		// Written bytes are counted in pairs, and each pair must be the heartbeat bytes. The test
		// i + 1 < size ignores a stray odd byte.
		for (size_t i = 0; i + 1 < m_pChannel->m_written.size(); i += 2) {
			EXPECT_EQ(m_pChannel->m_written.substr(i, 2), "\x60~");
			n++;
		}
		m_pChannel->m_written.clear();
		return n;
	}

	CSelectReactor m_reactor;
	CFakeChannel *m_pChannel;
	CUdpMDSession *m_pSession;
	CRecordingCallback m_callback;
	std::vector<std::string> m_records;
};

TEST_F(HeartBeatTest, TwoByteDatagramsAreHeartbeatsEverythingElseGoesUp)
{
	// The two-byte datagrams "AB" and "\x60~" are taken as heartbeats and never reach
	// HandlePackage. "ABC" and the longer record do.
	Receive("AB");
	Receive("ABC");
	Receive("\x60~");
	Receive("\x60" "0x00003001" "5~");
	ASSERT_EQ(m_records.size(), 2u);
	EXPECT_EQ(m_records[0], "ABC");
	EXPECT_EQ(m_records[1], "\x60" "0x00003001" "5~");

	// A record sent goes out as one datagram, without a header.
	CUdpMDPackage package;
	package.CreatePackage(m_pSession->GetUdpMDProtocol()->GetHeadRoom());
	unsigned int id = 12345;
	package.makeUserLogin(id);
	EXPECT_EQ(m_pSession->SendRequestPackage(&package), 0);
	// The record goes out whole in one write, with nothing added before it.
	EXPECT_EQ(m_pChannel->m_written, "\x60" "0x00003000" "12345~");
	EXPECT_EQ(m_pChannel->m_nWrites, 1);
}

TEST_F(HeartBeatTest, HeartbeatsAfterFiveIdleSecondsOnlyWhenEnabled)
{
	// Disabled from construction; disabling again changes nothing.
	m_pSession->EnableHeartbeat(false);
	At(5000);
	At(10000);
	EXPECT_EQ(TakeHeartbeats(), 0);

	// Enabled at 10 s: checks at 15, 20, 25 s...
	m_pSession->EnableHeartbeat(true);
	m_pSession->EnableHeartbeat(true);
	// The heartbeat checks run every 5 s from enabling. At 15 s the last receipt was at 0 s, 15 s
	// back, so one heartbeat goes out. At 20 s the last receipt was 3 s back, at 25 s it was 8 s
	// back, and after the receipt at 27.5 s, 30 s gives none and 35 s gives one.
	At(15000);
	EXPECT_EQ(TakeHeartbeats(), 1);  // idle since 0 s
	At(17000);
	Receive("ABC");                  // traffic at 17 s
	At(20000);
	EXPECT_EQ(TakeHeartbeats(), 0);
	At(25000);
	EXPECT_EQ(TakeHeartbeats(), 1);
	At(27500);
	Receive("AB");                   // a heartbeat received counts too
	At(30000);
	EXPECT_EQ(TakeHeartbeats(), 0);
	At(35000);
	EXPECT_EQ(TakeHeartbeats(), 1);

	// A failed heartbeat leaves the session as it is; the next check tries
	// again.
	m_pChannel->m_bWriteFails = true;
	// The heartbeat due at 40 s fails to write. The bytes it may have left are cleared below so
	// that only the 45 s check is counted.
	At(40000);
	m_pChannel->m_bWriteFails = false;
	m_pChannel->m_written.clear();
	At(45000);
	EXPECT_EQ(TakeHeartbeats(), 1);
	EXPECT_TRUE(m_callback.m_lost.empty());

	m_pSession->EnableHeartbeat(false);
	At(50000);
	At(60000);
	EXPECT_EQ(TakeHeartbeats(), 0);
}

TEST_F(HeartBeatTest, LayerEventsAreIgnoredChannelErrorsEndTheSession)
{
	// Layer events, and an id no layer uses, are all handled without ending the session.
	for (int id : {0x3001, 0x3002, 0x3003, 0xF001, 0x4242})
		m_pSession->HandleEvent(id, 0, nullptr);
	EXPECT_TRUE(m_callback.m_lost.empty());
	m_pChannel->m_bReadFails = true;
	m_pSession->HandleInput();
	ASSERT_EQ(m_callback.m_lost.size(), 1u);
	// A read failure ends this session with the same reason as the bare session above.
	EXPECT_EQ(m_callback.m_lost[0].reason, 0x1001);
}

// A factory of heartbeat sessions on its own running reactor.
class CTestFactory : public CPTOPUdpSessionFactory
{
public:
	CTestFactory(CReactor *pReactor, int nMax) : CPTOPUdpSessionFactory(pReactor, nMax) {}
	CPTOPUdpSession *CreateSession(CChannel *pChannel, bool bIsListener) override
	{
		// The counter and the flag are written on the reactor's thread and read from the test
		// thread, hence atomics.
		m_nCreated++;
		m_bLastFromListener = bIsListener;
		return new CPTOPUdpHeartBeatSession(m_pReactor, pChannel);
	}
	void OnSessionConnected(CPTOPUdpSession *pSession) override
	{
		// The base is called first so that the factory's own session count stays right.
		CPTOPUdpSessionFactory::OnSessionConnected(pSession);
		m_pLast = pSession;
	}
	void OnSessionDisconnected(CPTOPUdpSession *pSession, int nReason) override
	{
		CPTOPUdpSessionFactory::OnSessionDisconnected(pSession, nReason);
		// m_pLast is cleared only when the lost session is the newest one, so it never points at a
		// deleted session.
		if (m_pLast == pSession)
			m_pLast = nullptr;
	}
	// The newest session, on the factory's thread.
	CPTOPUdpSession *m_pLast = nullptr;
	std::atomic<int> m_nCreated{0};
	std::atomic<bool> m_bLastFromListener{false};
};

// Runs functions on a reactor's thread.
class CRunner : public CEventHandler
{
public:
	explicit CRunner(CReactor *pReactor) : CEventHandler(pReactor) {}
	// pParam is always the std::function that Run passed.
	int HandleEvent(int, unsigned int, void *pParam) override
	{
		(*static_cast<std::function<void()> *>(pParam))();
		return 0;
	}
	// The event carries the address of the local f, so the handler must have run before SendEvent
	// returns. SessionCount also relies on this when it reads n right after Run.
	void Run(std::function<void()> f) { SendEvent(1, 0, &f); }
};

class FactoryTest : public ::testing::Test
{
protected:
	// m_reactor is declared first, so it is built before the factory and the runner take its
	// address. Create starts its thread.
	FactoryTest() : m_factory(&m_reactor, 1), m_runner(&m_reactor) { m_reactor.Create(); }
	~FactoryTest() override { StopReactor(); }
	void StopReactor()
	{
		// The test may stop the reactor early, and the destructor calls this again, so the second
		// call does nothing.
		if (m_bStopped)
			return;
		m_bStopped = true;
		m_reactor.Stop(STOP_CODE_POST);
		m_reactor.Join();
	}
	int SessionCount()
	{
		int n = 0;
		// The count is read on the reactor's thread, where the factory changes it.
		m_runner.Run([&] { n = m_factory.GetSessionCount(); });
		return n;
	}

	CSelectReactor m_reactor;
	CTestFactory m_factory;
	CRunner m_runner;
	CUdpPeer m_peer;
	bool m_bStopped = false;
};

TEST_F(FactoryTest, OneSessionAtMostAndAReconnectASecondAfterItsLoss)
{
	ASSERT_TRUE(m_factory.RegisterConnecter(m_peer.Location().c_str()));
	m_factory.Start();
	ASSERT_TRUE(WaitUntil([&] { return m_factory.m_nCreated.load() == 1; }, 2000));
	EXPECT_FALSE(m_factory.m_bLastFromListener.load());
	EXPECT_EQ(SessionCount(), 1);
	// The factory allows at most one session, so no second session is made while the first lives,
	// even over a second and more.
	std::this_thread::sleep_for(std::chrono::milliseconds(1300));
	EXPECT_EQ(m_factory.m_nCreated.load(), 1);

	auto lost = std::chrono::steady_clock::now();
	m_runner.Run([&] { m_factory.DisconnectAll(5); });
	EXPECT_EQ(SessionCount(), 0);
	ASSERT_TRUE(WaitUntil([&] { return m_factory.m_nCreated.load() == 2; }, 3000));
	auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
	// The reconnect comes no sooner than about 0.7 s after the loss. This lower bound leaves room
	// for timer jitter.
	EXPECT_GE(waited.count(), 700);
	EXPECT_EQ(SessionCount(), 1);
	// Stopped as the receivers stop it: after the sessions' reactor.
	StopReactor();
	m_factory.Stop();
	// With the reactor joined, the count can be read straight from the test thread.
	EXPECT_EQ(m_factory.GetSessionCount(), 0);
}

TEST_F(FactoryTest, AfterALossAConnecterWithoutAChannelTriesAtOnce)
{
	// The first connecter makes the session; the second, finding the
	// factory full, rests. When the session is lost the second tries at
	// once, the first only a timer period later.
	CUdpPeer second;
	ASSERT_TRUE(m_factory.RegisterConnecter(m_peer.Location().c_str()));
	ASSERT_TRUE(m_factory.RegisterConnecter(second.Location().c_str()));
	m_factory.Start();
	ASSERT_TRUE(WaitUntil([&] { return m_factory.m_nCreated.load() == 1; }, 2000));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	auto lost = std::chrono::steady_clock::now();
	m_runner.Run([&] { m_factory.DisconnectAll(5); });
	ASSERT_TRUE(WaitUntil([&] { return m_factory.m_nCreated.load() == 2; }, 3000));
	auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
	// Under half a second means that the second connecter did not wait for a timer period.
	EXPECT_LT(waited.count(), 500);
	// The new session's channel leads to the second peer.
	m_runner.Run([&] {
		char data[] = "which";
		ASSERT_NE(m_factory.m_pLast, nullptr);
		// The write goes through the newest session's channel. Only the second peer receiving it
		// shows where that channel leads.
		m_factory.m_pLast->GetChannel()->Write(5, data);
	});
	std::string datagram;
	EXPECT_TRUE(second.Receive(datagram, 1000));
	EXPECT_EQ(datagram, "which");
}

TEST_F(FactoryTest, DisabledConnectingTriesNothingUntilEnabled)
{
	// Connecting is disabled before anything is registered or started.
	m_factory.EnableConnecter(false);
	ASSERT_TRUE(m_factory.RegisterConnecter(m_peer.Location().c_str()));
	m_factory.Start();
	std::this_thread::sleep_for(std::chrono::milliseconds(1200));
	EXPECT_EQ(m_factory.m_nCreated.load(), 0);
	auto enabled = std::chrono::steady_clock::now();
	m_factory.EnableConnecter(true);
	ASSERT_TRUE(WaitUntil([&] { return m_factory.m_nCreated.load() == 1; }, 2000));
	auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - enabled);
	// Enabling makes the connecter try at once, not after a timer period.
	EXPECT_LT(waited.count(), 500);
}

TEST_F(FactoryTest, AddressesThatDoNotParseRegisterNothing)
{
	CStdoutCapture capture;
	EXPECT_FALSE(m_factory.RegisterConnecter("udpp:/127.0.0.1:5"));
	EXPECT_FALSE(m_factory.RegisterListener(""));
	// Each refused location prints its parse error, in the order of the calls.
	EXPECT_EQ(capture.Finish(), "Invalid location\nempty location for service name\n");
	// Start with nothing registered must still succeed and leave nothing to clean up.
	m_factory.Start();
}

// An event queue holds about 2000 events: far more changes than that, asked
// for before the manager's thread runs, all take effect in the order asked
// once it does, none dropped.
TEST(PTOPUdpFactoryChangesTest, ChangesAskedForBeforeTheManagerRunsAreNeverDropped)
{
	// 500 more requests than an event queue holds.
	const int nMany = EVENT_QUEUE_SIZE + 500;
	CUdpPeer peer;
	struct Case
	{
		const char *name;
		bool bClearAfterMany;
		int nConnecters;
	};
	// The same location is registered each time, yet every registration counts. Without a clearing
	// that makes nMany + 1 connecters; with the clearing only the last one is left.
	const Case cases[] = {
		{"every connecter kept", false, nMany + 1},
		{"a clearing behind them still clears", true, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		CSelectReactor reactor;
		ASSERT_TRUE(reactor.Create());
		CTestFactory factory(&reactor, 1);
		int nRefused = 0;
		for (int i = 0; i < nMany; i++)
			nRefused += factory.RegisterConnecter(peer.Location().c_str()) ? 0 : 1;
		if (c.bClearAfterMany)
			factory.ClearConnecters();
		nRefused += factory.RegisterConnecter(peer.Location().c_str()) ? 0 : 1;
		EXPECT_EQ(nRefused, 0);
		EXPECT_TRUE(factory.RegisterListener("tcp://127.0.0.1:0"));
		factory.Start();
		EXPECT_TRUE(WaitUntil([&] { return factory.GetConnecterManager()->GetConnecterCount() == c.nConnecters; },
				    5000))
			<< factory.GetConnecterManager()->GetConnecterCount();
		// The many connecters still yield a single session, because the factory's maximum is 1.
		EXPECT_TRUE(WaitUntil([&] { return factory.m_nCreated.load() == 1; }, 2000));
		// The reactor is stopped and joined before the factory, in the same order as in
		// FactoryTest.
		reactor.Stop(STOP_CODE_POST);
		reactor.Join();
		factory.Stop();
	}
}

class CNoServer : public CServerBase
{
public:
	CNoServer() : CServerBase(nullptr) {}
	// No channel is ever accepted here. The test drives the listener by calling OnConnected
	// itself.
	CChannel *Accept(int) override { return nullptr; }
	int GetId() override { return 0; }
};

TEST(PTOPUdpListenerTest, ChannelsAcceptedOnlyWhileThereIsRoomAndListeningIsOn)
{
	CSelectReactor reactor;  // not running: the factory's handling runs at once
	CTestFactory factory(&reactor, 1);
	std::atomic<int> channelsDeleted(0);
	CPTOPUdpSessionListener listener(&reactor, &factory, new CNoServer());

	factory.EnableListener(false);
	// With listening off, OnConnected refuses with -1 and deletes the channel at once.
	EXPECT_EQ(listener.OnConnected(new CCountingChannel(&channelsDeleted)), -1);
	EXPECT_EQ(channelsDeleted.load(), 1);

	factory.EnableListener(true);
	EXPECT_EQ(listener.OnConnected(new CCountingChannel(&channelsDeleted)), 0);
	EXPECT_EQ(factory.m_nCreated.load(), 1);
	// The session count rises to 1, and CreateSession is told that the channel came from a
	// listener.
	EXPECT_TRUE(factory.m_bLastFromListener.load());
	EXPECT_EQ(factory.GetSessionCount(), 1);

	// Full: the channel is closed at once and never reaches CreateSession.
	EXPECT_EQ(listener.OnConnected(new CCountingChannel(&channelsDeleted)), -1);
	EXPECT_EQ(channelsDeleted.load(), 2);
	EXPECT_EQ(factory.m_nCreated.load(), 1);
	factory.Stop();
	// Stop ends the one session and deletes its channel, the third deletion.
	EXPECT_EQ(channelsDeleted.load(), 3);
}

}

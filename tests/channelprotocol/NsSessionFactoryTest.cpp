// The factory's name-server mode against a scripted name server and plain
// test fronts, all on loopback. The API reactor runs on a settable clock, so
// the answer wait and the retry pauses pass when a test moves the clock.
// test-link: event network tcpnetwork
// test-label: threads
#include "NsSessionFactory.h"

#include "FakeClock.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "LoopbackServer.h"
#include "NsAnswerBytes.h"
#include "SelectReactor.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace NsAnswerBytes;

// Runs a function on the reactor's thread and waits for it; everything the
// factory keeps is read this way.
class CProbe : public CEventHandler
{
public:
	explicit CProbe(CReactor *pReactor) : CEventHandler(pReactor) {}
	void Run(const std::function<void()> &f) { SendEvent(1, 0, (void *)&f); }
	int HandleEvent(int, unsigned int, void *pParam) override
	{
		(*static_cast<const std::function<void()> *>(pParam))();
		return 0;
	}
};

// The derived class of the engine, reduced: it records each learnt front
// and registers with the connecter only fronts on this machine's loopback.
class CTestNsFactory : public CNsSessionFactory
{
public:
	explicit CTestNsFactory(CReactor *pReactor) : CNsSessionFactory(pReactor, 1) {}

	void RegisterFront(char *pszAddress) override
	{
		if (!GetReactor()->IsCurrentThread())
			m_bOffThread = true;
		{
			std::lock_guard<std::mutex> guard(m_mutex);
			m_fronts.push_back(pszAddress);
		}
		std::string a(pszAddress);
		if (a.rfind("tcp://127.", 0) == 0 || a.rfind("tcp6://::1:", 0) == 0)
			RegisterConnecter(pszAddress);
	}
	CSession *CreateSession(CChannel *pChannel, bool) override { return new CSession(GetReactor(), pChannel, 4096); }
	void OnSessionConnected(CSession *pSession) override
	{
		CNsSessionFactory::OnSessionConnected(pSession);
		m_nConnected++;
	}
	void OnSessionDisconnected(CSession *pSession, int nReason) override
	{
		CNsSessionFactory::OnSessionDisconnected(pSession, nReason);
		m_nDisconnected++;
	}
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override
	{
		int nResult = CNsSessionFactory::HandleEvent(nEventID, dwParam, pParam);
		if (nEventID == EVENT_CONNECT_FAILED && dwParam == CONNECT_FAILED_NOTHING)
			m_nFailedAttempts++;
		return nResult;
	}

	std::vector<std::string> Fronts()
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		return m_fronts;
	}

	std::atomic<bool> m_bOffThread{false};
	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nDisconnected{0};
	// Attempts that connected nothing, once handled.
	std::atomic<int> m_nFailedAttempts{0};

private:
	std::mutex m_mutex;
	std::vector<std::string> m_fronts;
};

class NsSessionFactoryTest : public ::testing::Test
{
protected:
	void SetUp() override { Build(); }
	void TearDown() override { Destroy(); }

	// A new API reactor on the settable clock, running, with a factory on it
	// that knows the user record.
	void Build()
	{
		SetFakeClockMs(1000000);
		m_pReactor.reset(new CSelectReactor());
		m_pReactor->SetClock(ReadFakeClock);
		ASSERT_TRUE(m_pReactor->Create());
		m_pFactory.reset(new CTestNsFactory(m_pReactor.get()));
		m_pProbe.reset(new CProbe(m_pReactor.get()));
		char record[28] = "9999";
		strcpy(record + 11, "00001");
		record[27] = '0';
		m_record.assign(record, 28);
		m_pFactory->RegisterLumoUserInfo(record, 28);
	}
	// Stops the connecter, lets the reactor delete the ended sessions, stops
	// the reactor and deletes the factory.
	void Destroy()
	{
		if (!m_pFactory)
			return;
		m_pFactory->Stop();
		m_pProbe->Run([] {});
		m_pReactor->Stop(STOP_CODE_POST);
		m_pReactor->Join();
		m_pProbe.reset();
		m_pFactory.reset();
		m_pReactor.reset();
	}

	// Moves the API reactor's clock and lets it pass: returns once the
	// reactor has read the new time, and so has checked its timers with it.
	void Advance(int nMs)
	{
		m_pProbe->Run([] {});
		unsigned long long now = FakeClockMs().load() + nMs;
		SetFakeClockMs(now);
		EXPECT_TRUE(CLoopbackServer::WaitFor([&] {
			unsigned int seen = 0;
			m_pProbe->Run([&] { seen = m_pReactor->GetMilTime(); });
			return seen == static_cast<unsigned int>(now);
		}, 10000)) << "the reactor did not read the new time";
	}
	bool NsMode() { return m_pFactory->IsNameServerMode(); }
	bool NsSessionExists()
	{
		bool b = false;
		m_pProbe->Run([&] { b = m_pFactory->GetNsSession() != nullptr; });
		return b;
	}
	void RegisterNameServer(CLoopbackServer &server)
	{
		std::string a = "tcp://127.0.0.1:" + std::to_string(server.GetPort());
		m_pFactory->RegisterNameServer(&a[0]);
	}
	void RegisterCallerFront(CLoopbackServer &server, const char *host)
	{
		std::string a = std::string("tcp://") + host + ":" + std::to_string(server.GetPort());
		m_pFactory->RegisterConnecter(&a[0]);
	}

	std::unique_ptr<CSelectReactor> m_pReactor;
	std::unique_ptr<CTestNsFactory> m_pFactory;
	std::unique_ptr<CProbe> m_pProbe;
	std::string m_record;
};

// A front listener that holds every connection until the client closes it.
CLoopbackServer::Script HoldScript()
{
	return [](CLoopbackServer::CConnection &c) { c.WaitPeerClose(3000); };
}

// The whole sequence: the name server gets the user record, its answer
// replaces the fronts registered before, the name-server session ends as
// soon as the answer is complete, and a front session follows, however the
// answer is cut.
TEST_F(NsSessionFactoryTest, AnswerReplacesFrontsAndAFrontSessionFollows)
{
	CLoopbackServer callerFront("127.0.0.4");
	CLoopbackServer front1("127.0.0.2"), front2("127.0.0.3");
	ASSERT_TRUE(callerFront.IsListening() && front1.IsListening() && front2.IsListening());
	callerFront.Start(HoldScript());
	front1.Start(HoldScript());
	front2.Start(HoldScript());
	Bytes answer = Header(1, 2) + V4("127.0.0.2", front1.GetPort()) + V4("127.0.0.3", front2.GetPort());
	const std::vector<std::string> fronts = {"tcp://127.0.0.2:" + std::to_string(front1.GetPort()),
		"tcp://127.0.0.3:" + std::to_string(front2.GetPort())};

	struct Case
	{
		const char *name;
		std::vector<Bytes> chunks;
		int pauseMs;
	};
	std::vector<Bytes> oneByte;
	for (char b : answer)
		oneByte.push_back(Bytes(1, b));
	const std::vector<Case> cases = {
		{"one chunk", {answer}, 0},
		{"one byte a chunk", oneByte, 3},
		{"record cut in two", {answer.substr(0, 10), answer.substr(10)}, 20},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CLoopbackServer ns;
		ASSERT_TRUE(ns.IsListening());
		std::vector<Bytes> chunks = c.chunks;
		int pause = c.pauseMs;
		ns.Start([&ns, chunks, pause](CLoopbackServer::CConnection &conn) {
			ns.Record(conn.Read(28, 2000));
			for (const Bytes &chunk : chunks)
			{
				conn.Write(chunk);
				if (pause > 0)
					CLoopbackServer::CConnection::Sleep(pause);
			}
			ns.Record(conn.WaitPeerClose(3000) ? "closed" : "open");
		});
		Destroy();
		Build();
		RegisterCallerFront(callerFront, "127.0.0.4");
		RegisterNameServer(ns);
		EXPECT_TRUE(NsMode());
		m_pFactory->Start();

		ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, 3000));
		EXPECT_EQ(m_pFactory->Fronts(), fronts);
		EXPECT_FALSE(NsMode());
		EXPECT_FALSE(NsSessionExists());
		ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetRecords().size() == 2; }, 3000));
		EXPECT_EQ(ns.GetRecords()[0], m_record);
		EXPECT_EQ(ns.GetRecords()[1], "closed");
		EXPECT_EQ(ns.GetAccepted(), 1);
		EXPECT_EQ(callerFront.GetAccepted(), 0) << "a front registered before the answer was connected";
		EXPECT_FALSE(m_pFactory->m_bOffThread) << "a front was learnt off the reactor thread";
		ns.Stop();
	}
}

// What the factory does with answers of several forms; the fronts are only
// recorded, never connected (their addresses are off this machine or are
// no TCP fronts).
TEST_F(NsSessionFactoryTest, AnswerOutcomes)
{
	Bytes example = Bytes("\x01\x02\x0A\x00\x00\x01\x71\x42\x0A\x00\x00\x02\x72\x42", 14);
	Bytes big;
	for (int g = 0; g < 4; g++)
	{
		big += Header(4, 127);
		for (int i = 0; i < 127; i++)
			big += V6("::1", 20000 + g * 127 + i);
	}
	struct Case
	{
		const char *name;
		Bytes answer;
		std::vector<std::string> fronts;
		size_t frontCount;
	};
	const std::vector<Case> cases = {
		{"example", example, {"tcp://10.0.0.1:17009", "tcp://10.0.0.2:17010"}, 2},
		{"no front", Header(1, 0), {}, 0},
		{"type 9: tcp6", Header(9, 1) + V6("2001:db8::1", 1), {"tcp6://2001:db8::1:1"}, 1},
		{"negative count, then a group", Header(1, -2) + Header(2, 1) + V4("10.0.0.6", 6), {"ssl://10.0.0.6:6"}, 1},
		{"negative type after a group", Header(0, 1) + V4("10.0.0.7", 7) + Header(-3, 1) + V4("10.0.0.8", 8),
			{"udp://10.0.0.7:7", "tcp://10.0.0.8:8"}, 2},
		{"two bytes behind the group", Header(1, 1) + V4("10.0.0.7", 7) + Header(1, 1), {"tcp://10.0.0.7:7"}, 1},
		{"longer than the read buffer", big, {}, 508},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Destroy();
		Build();
		CLoopbackServer ns;
		ASSERT_TRUE(ns.IsListening());
		Bytes answer = c.answer;
		ns.Start([&ns, answer](CLoopbackServer::CConnection &conn) {
			conn.Read(28, 2000);
			conn.Write(answer);
			ns.Record(conn.WaitPeerClose(3000) ? "closed" : "open");
		});
		RegisterNameServer(ns);
		CStdoutCapture capture;
		m_pFactory->Start();
		// A complete answer ends the session at once (the answer wait
		// never passes: the clock stands still).
		ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetRecords().size() == 1; }, 3000));
		EXPECT_EQ(ns.GetRecords()[0], "closed");
		m_pProbe->Run([] {});
		EXPECT_FALSE(NsMode());
		std::vector<std::string> got = m_pFactory->Fronts();
		EXPECT_EQ(got.size(), c.frontCount);
		if (!c.fronts.empty())
		{
			EXPECT_EQ(got, c.fronts);
		}
		if (c.frontCount == 508)
		{
			EXPECT_EQ(got.front(), "ssl6://::1:20000");
			EXPECT_EQ(got.back(), "ssl6://::1:20507");
		}
		ns.Stop();
		EXPECT_EQ(ns.GetAccepted(), 1);
		// No front address is printed.
		std::string out = capture.Finish();
		for (const std::string &front : got)
			EXPECT_EQ(out.find(front.substr(front.find("://") + 3)), std::string::npos) << out;
	}
}

// A name server that accepts and never answers: after 3000 ms without a
// chunk the session ends; without a header the factory stays in name-server
// mode and asks again 5000 ms later. The fronts registered by the caller are
// not tried meanwhile.
TEST_F(NsSessionFactoryTest, SilentNameServerIsLeftAfterTheAnswerWaitAndAskedAgain)
{
	CLoopbackServer callerFront("127.0.0.4");
	CLoopbackServer ns;
	ASSERT_TRUE(callerFront.IsListening() && ns.IsListening());
	callerFront.Start(HoldScript());
	ns.Start([&ns](CLoopbackServer::CConnection &conn) {
		ns.Record(conn.Read(28, 2000));
		ns.Record(conn.WaitPeerClose(3000) ? "closed" : "open");
	});
	RegisterCallerFront(callerFront, "127.0.0.4");
	RegisterNameServer(ns);
	m_pFactory->Start();
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetRecords().size() == 1; }, 3000));
	EXPECT_EQ(ns.GetRecords()[0], m_record);
	EXPECT_TRUE(NsSessionExists());

	Advance(2999);
	EXPECT_TRUE(NsSessionExists());
	Advance(1);
	EXPECT_FALSE(NsSessionExists());
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetRecords().size() == 2; }, 3000));
	EXPECT_EQ(ns.GetRecords()[1], "closed");
	EXPECT_TRUE(NsMode());

	Advance(4999);
	CLoopbackServer::CConnection::Sleep(20);
	EXPECT_EQ(ns.GetAccepted(), 1);
	Advance(1);
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetAccepted() == 2; }, 3000));
	EXPECT_EQ(callerFront.GetAccepted(), 0);
	EXPECT_TRUE(m_pFactory->Fronts().empty());
	// The name-server sessions are none of the derived class's sessions.
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 0);
	EXPECT_EQ(m_pFactory->m_nDisconnected.load(), 0);
}

// A name server that closes without answering: the session is gone at once,
// the answer phase ends with the wait, and the next attempt follows 5 s on.
TEST_F(NsSessionFactoryTest, NameServerThatClosesIsAskedAgain)
{
	CLoopbackServer ns;
	ASSERT_TRUE(ns.IsListening());
	ns.Start([&ns](CLoopbackServer::CConnection &conn) { ns.Record(conn.Read(28, 2000)); });
	RegisterNameServer(ns);
	m_pFactory->Start();
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetRecords().size() == 1; }, 3000));
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return !NsSessionExists(); }, 3000));
	EXPECT_TRUE(NsMode());
	Advance(3000);
	Advance(5000);
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetAccepted() == 2; }, 3000));
	EXPECT_TRUE(NsMode());
	EXPECT_TRUE(m_pFactory->Fronts().empty());
}

// No name server reachable: the attempt fails and the next follows 5 s later;
// the caller's fronts are not tried meanwhile.
TEST_F(NsSessionFactoryTest, UnreachableNameServerIsTriedAgainAfter5s)
{
	int port;
	{
		CLoopbackServer gone;
		port = gone.GetPort();
	}
	CLoopbackServer callerFront("127.0.0.4");
	callerFront.Start(HoldScript());
	RegisterCallerFront(callerFront, "127.0.0.4");
	std::string a = "tcp://127.0.0.1:" + std::to_string(port);
	m_pFactory->RegisterNameServer(&a[0]);
	m_pFactory->Start();
	// A refused connection on loopback fails the attempt; only then does the
	// name server listen.
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 1; }, 10000));
	CLoopbackServer ns("127.0.0.1", port);
	ASSERT_TRUE(ns.IsListening());
	ns.Start(HoldScript());
	Advance(4999);
	CLoopbackServer::CConnection::Sleep(20);
	EXPECT_EQ(ns.GetAccepted(), 0);
	Advance(1);
	EXPECT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetAccepted() == 1; }, 3000));
	EXPECT_TRUE(NsMode());
	EXPECT_EQ(callerFront.GetAccepted(), 0);
}

// After an answer the end of the answer counts as the first failure event;
// two failed front attempts (the first at once, the second after the 5 s
// pause) make the third, and a name server is asked again.
TEST_F(NsSessionFactoryTest, EveryThirdFailureInFrontModeAsksTheNameServerAgain)
{
	// A front that refuses: a port that was listening and is closed now.
	int refusedPort;
	{
		CLoopbackServer gone("127.0.0.2");
		refusedPort = gone.GetPort();
	}
	CLoopbackServer ns;
	ASSERT_TRUE(ns.IsListening());
	Bytes answer = Header(1, 1) + V4("127.0.0.2", refusedPort);
	ns.Start([answer](CLoopbackServer::CConnection &conn) {
		conn.Read(28, 2000);
		conn.Write(answer);
		conn.WaitPeerClose(3000);
	});
	RegisterNameServer(ns);
	m_pFactory->Start();
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return !NsMode(); }, 3000));
	// The end of the answer and the first front attempt.
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] {
		int n = 0;
		m_pProbe->Run([&] { n = m_pFactory->GetFailureCount(); });
		return n == 2;
	}, 3000));
	EXPECT_FALSE(NsMode());
	EXPECT_EQ(ns.GetAccepted(), 1);
	Advance(5000);
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns.GetAccepted() == 2; }, 3000));
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 0);
	// The same front learnt again.
	EXPECT_TRUE(CLoopbackServer::WaitFor([&] { return m_pFactory->Fronts().size() == 2; }, 3000));
}

// Two attempts queued at once (an enable before the start) over two silent
// name servers: one name server is asked at a time, a second connection is
// closed at once without a record sent.
TEST_F(NsSessionFactoryTest, OneNameServerIsAskedAtATime)
{
	CLoopbackServer ns1, ns2;
	ASSERT_TRUE(ns1.IsListening() && ns2.IsListening());
	auto script = [](CLoopbackServer &server) {
		return [&server](CLoopbackServer::CConnection &conn) {
			std::string request = conn.Read(28, 2000);
			server.Record(request + (conn.WaitPeerClose(2000) ? "|closed" : "|open"));
		};
	};
	ns1.Start(script(ns1));
	ns2.Start(script(ns2));
	RegisterNameServer(ns1);
	RegisterNameServer(ns2);
	m_pFactory->EnableConnecter(true);
	m_pFactory->Start();
	// The first attempt connects one of them (the other socket is closed),
	// the second the other one, which is let go at once.
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns1.GetAccepted() >= 1 && ns2.GetAccepted() >= 1; }, 3000));
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns1.GetRecords().size() + ns2.GetRecords().size() + 1 ==
		(size_t)(ns1.GetAccepted() + ns2.GetAccepted()); }, 3000));
	EXPECT_TRUE(NsSessionExists());
	Advance(3000);
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return ns1.GetRecords().size() + ns2.GetRecords().size() ==
		(size_t)(ns1.GetAccepted() + ns2.GetAccepted()); }, 3000));
	std::vector<std::string> all = ns1.GetRecords();
	for (const std::string &r : ns2.GetRecords())
		all.push_back(r);
	int asked = 0;
	for (const std::string &r : all)
	{
		if (r == m_record + "|closed")
			asked++;
		else
			EXPECT_EQ(r, "|closed");
	}
	EXPECT_EQ(asked, 1);
}

// An IPv6 group naming ::1: the front is registered in its tcp6 form and a
// session is made on it.
TEST_F(NsSessionFactoryTest, Ipv6GroupGivesAFrontSessionOnLoopback)
{
	CLoopbackServer front("::1");
	if (!front.IsListening())
		GTEST_SKIP() << "no IPv6 loopback";
	front.Start(HoldScript());
	CLoopbackServer ns;
	Bytes answer = Header(3, 1) + V6("::1", front.GetPort());
	ns.Start([answer](CLoopbackServer::CConnection &conn) {
		conn.Read(28, 2000);
		conn.Write(answer);
		conn.WaitPeerClose(3000);
	});
	RegisterNameServer(ns);
	m_pFactory->Start();
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, 3000));
	EXPECT_EQ(m_pFactory->Fronts(), std::vector<std::string>{"tcp6://::1:" + std::to_string(front.GetPort())});
	ASSERT_TRUE(CLoopbackServer::WaitFor([&] { return front.GetAccepted() == 1; }, 3000));
}

// Name servers given by name are reached as fronts are: one whose lookup the
// resolver holds does not keep the other from being asked, and the other's
// answer is tried at every address, its first refusing. The names are
// answered by the test's own lookup alone.
TEST_F(NsSessionFactoryTest, ANameServerGivenByNameIsReachedAtAnyAddressOfItsAnswer)
{
	const int nHoldMs = 4000;
	CHeldLookup lookup(nHoldMs);
	CLoopbackServer ns("127.0.0.2");
	ASSERT_TRUE(ns.IsListening());
	// Bound and not listening: the answer's first address refuses.
	CLoopbackPort refusing(false, 0, "127.0.0.3", ns.GetPort());
	if (!refusing.Bound())
		GTEST_SKIP() << "127.0.0.3 cannot be bound at the name server's port";
	ns.Start([&ns](CLoopbackServer::CConnection &conn) {
		ns.Record(conn.Read(28, 2000));
		conn.WaitPeerClose(3000);
	});
	lookup.Answer("ns.lookup.invalid", 100, {"127.0.0.3", "127.0.0.2"});
	std::string held = "tcp://held.lookup.invalid:17002";
	std::string named = "tcp://ns.lookup.invalid:" + std::to_string(ns.GetPort());
	m_pFactory->RegisterNameServer(&held[0]);
	m_pFactory->RegisterNameServer(&named[0]);
	m_pFactory->Start();
	EXPECT_TRUE(CLoopbackServer::WaitFor([&] { return !ns.GetRecords().empty(); }, nHoldMs / 2));
	EXPECT_EQ(lookup.Started("ns.lookup.invalid"), 1);
	if (!ns.GetRecords().empty()) {
		EXPECT_EQ(ns.GetRecords()[0], m_record);
	}
	ns.Stop();
}

TEST_F(NsSessionFactoryTest, InvalidNameServerChangesNothing)
{
	const char *cases[][2] = {
		{"tcp:/127.0.0.1:1", "Invalid location"},
		{"socks6://127.0.0.1:1/127.0.0.1:2", "Invalid proxy type"},
		{"", "empty location for service name"},
	};
	for (auto &c : cases)
	{
		std::string a = c[0];
		CStdoutCapture capture;
		m_pFactory->RegisterNameServer(&a[0]);
		std::string out = capture.Finish();
		EXPECT_NE(out.find(c[1]), std::string::npos) << c[0] << ": " << out;
		EXPECT_FALSE(m_pFactory->IsNameServerRegistered()) << c[0];
		EXPECT_FALSE(NsMode()) << c[0];
	}
}

} // namespace

// test-label: threads
#include "SelectReactor.h"
#include "Session.h"
#include "SessionFactory.h"
#include "TcpClient.h"

#include "BoundedWait.h"
#include "DescriptorLimit.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "StderrCapture.h"
#include "StdoutCapture.h"
#include "TestSessionFactory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// True when the peer of the accepted socket has closed it.
bool PeerClosed(int fd, int nMilliseconds = 2000)
{
	struct pollfd entry = {fd, POLLIN, 0};
	if (poll(&entry, 1, nMilliseconds) <= 0)
		return false;
	char c;
	return recv(fd, &c, 1, 0) == 0;
}

TEST_F(SessionFactoryTest, DefaultsAreFiveSeconds)
{
	CAPIConnecterManager::SetConnectWait(5000);
	CAPISessionFactory::SetRetryInterval(5000);
	EXPECT_EQ(CAPIConnecterManager::GetConnectWait(), 5000);
	EXPECT_EQ(CAPISessionFactory::GetRetryInterval(), 5000);
	EXPECT_EQ(CTcpClient::GetConnectTimeout(), 5000);
}

TEST_F(SessionFactoryTest, RefusesAnAddressThatDoesNotParse)
{
	CStdoutCapture capture;
	EXPECT_FALSE(m_pFactory->RegisterConnecter("tcp:/127.0.0.1:1"));
	EXPECT_FALSE(m_pFactory->RegisterConnecter("socks5://127.0.0.1:1/proxy"));
	EXPECT_EQ(capture.Finish(), "Invalid location\nInvalid proxy\n");
}

// The one listening front among silent ones is connected, wherever the
// attempt starts; the silent fronts' sockets are closed after the wait.
TEST_F(SessionFactoryTest, ConnectsTheListeningFrontAmongSilentOnes)
{
	CSilentFront silentA, silentB;
	if (!silentA.IsSilent() || !silentB.IsSilent())
		GTEST_SKIP() << "the listen backlog does not fill on this system";
	CLoopbackPort good;
	Register(silentA.Address());
	Register(good.Address());
	Register(silentB.Address());
	CStderrCapture err;
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	int peer = good.Accept();
	EXPECT_GE(peer, 0);
	EXPECT_EQ(good.Accept(100), -1);  // one connection only
	EXPECT_EQ(m_pFactory->m_nFailedAttempts.load(), 0);
	m_pFactory->Stop();
	EXPECT_EQ(m_pFactory->Reasons(), std::vector<int>{0});
	EXPECT_EQ(m_pFactory->GetSessionCount(), 0);
	EXPECT_TRUE(PeerClosed(peer));
	EXPECT_EQ(err.Finish(), "");
}

// More fronts than one turn holds: the attempt opens at most
// CONNECT_SOCKETS_AT_ONCE sockets at a time and still reaches the listening
// front behind the refusing ones, wherever the pass starts.
TEST_F(SessionFactoryTest, ManyFrontsAreTriedInTurns)
{
	CLoopbackPort refusing(false);
	CLoopbackPort good;
	const int nRefusing = 5 * CONNECT_SOCKETS_AT_ONCE;
	for (int i = 0; i < nRefusing; i++)
		Register(refusing.Address());
	Register(good.Address());
	int nBefore = OpenDescriptors();
	CFileOpener watch;
	watch.Start();
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	watch.Stop();
	EXPECT_LE(watch.m_nPeak.load(), nBefore + CONNECT_SOCKETS_AT_ONCE + 4);
	EXPECT_GE(good.Accept(), 0);
	m_pFactory->Stop();
}

// Nothing listens: each attempt fails silently and the next follows after
// the retry interval.
TEST_F(SessionFactoryTest, RefusedFrontsRetryAfterTheIntervalSilently)
{
	CLoopbackPort refusingA(false), refusingB(false);
	Register(refusingA.Address());
	Register(refusingB.Address());
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 3; }));
	steady_clock::duration took = steady_clock::now() - start;
	EXPECT_GE(took, milliseconds(2 * 250));
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 0);
	m_pFactory->Stop();
	EXPECT_EQ(err.Finish(), "");
}

// Fronts that all refuse end the attempt at once, long before its wait.
TEST_F(SessionFactoryTest, FrontsThatAllRefuseEndTheAttemptAtOnce)
{
	CAPIConnecterManager::SetConnectWait(3000);
	CLoopbackPort refusingA(false), refusingB(false);
	Register(refusingA.Address());
	Register(refusingB.Address());
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 1; }));
	EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 0);
}

// A front that starts listening only after the first attempt failed is
// connected by the retry.
TEST_F(SessionFactoryTest, FrontThatAcceptsLateIsConnectedByTheRetry)
{
	CLoopbackPort late(false);
	Register(late.Address());
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 1; }));
	ASSERT_EQ(listen(late.Fd(), 4), 0);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	EXPECT_GE(late.Accept(), 0);
}

// Two fronts that both complete: one session only, the other socket closed.
TEST_F(SessionFactoryTest, TwoRacingFrontsGiveOneSession)
{
	CLoopbackPort a, b;
	Register(a.Address());
	Register(b.Address());
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	std::this_thread::sleep_for(milliseconds(50));
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 1);
	std::vector<int> taken;
	for (CLoopbackPort *p : {&a, &b}) {
		int fd = p->Accept(200);
		if (fd >= 0)
			taken.push_back(fd);
	}
	auto open = [&taken] { return std::count_if(taken.begin(), taken.end(), [](int fd) { return !PeerEnded(fd); }); };
	EXPECT_TRUE(WaitUntil([&] { return open() == 1; }) && HoldsFor([&] { return open() == 1; }, 300))
		<< open() << " of " << taken.size() << " connections open";
}

// A lost session frees its front and a new attempt starts at once, without
// the retry interval.
TEST_F(SessionFactoryTest, LostSessionReconnectsAtOnce)
{
	CAPISessionFactory::SetRetryInterval(5000);
	CLoopbackPort front;
	Register(front.Address());
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	int peer = front.Accept();
	ASSERT_GE(peer, 0);
	steady_clock::time_point lost = steady_clock::now();
	shutdown(peer, SHUT_RDWR);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 2; }));
	EXPECT_LT(steady_clock::now() - lost, milliseconds(2000));
	EXPECT_EQ(m_pFactory->Reasons(), std::vector<int>{0x1001});
	EXPECT_GE(front.Accept(), 0);
}

// Sessions that end before they are established: each next attempt follows
// after the pause of a failed attempt and starts at the front after the one
// that failed, so that the fronts take their turns in registration order.
TEST_F(SessionFactoryTest, UnestablishedSessionsWaitAndTakeTheFrontsInTurn)
{
	m_pFactory->m_bEstablished = false;
	CLoopbackPort fronts[4];
	for (CLoopbackPort &front : fronts)
		Register(front.Address());
	m_pFactory->Start();
	const int nRounds = 6;
	for (int round = 1; round <= nRounds; round++) {
		ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == round; }));
		steady_clock::time_point lost = steady_clock::now();
		m_pFactory->DisconnectAll(0x1001);
		ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == round + 1; }));
		EXPECT_GE(std::chrono::duration_cast<milliseconds>(steady_clock::now() - lost).count(), 200);
	}
	std::vector<int> ports = m_pFactory->Ports();
	ASSERT_GE(ports.size(), static_cast<size_t>(nRounds));
	auto index = [&fronts](int port) {
		for (int i = 0; i < 4; i++)
			if (fronts[i].Port() == port)
				return i;
		return -1;
	};
	for (size_t i = 1; i < ports.size(); i++)
		EXPECT_EQ(index(ports[i]), (index(ports[i - 1]) + 1) % 4) << "session " << i;
}

// A session that ends before it was established, while the connecter still
// hands it over, is followed by the pause too: the other fronts' connections
// of its attempt, completed at the same time, give no session meanwhile.
TEST_F(SessionFactoryTest, ASessionGoneAsItIsMadeIsFollowedByThePause)
{
	m_pFactory->m_bEstablished = false;
	m_pFactory->m_bEndAtOnce = true;
	CLoopbackPort fronts[3];
	for (CLoopbackPort &front : fronts)
		Register(front.Address());
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() >= 1; }));
	steady_clock::time_point first = steady_clock::now();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() >= 2; }));
	EXPECT_GE(std::chrono::duration_cast<milliseconds>(steady_clock::now() - first).count(), 200);
	m_pFactory->Stop();
	EXPECT_EQ(m_pFactory->m_nDisconnected.load(), m_pFactory->m_nConnected.load());
}

// Proxied fronts are tried only when the plain ones connect nothing.
TEST_F(SessionFactoryTest, ProxiedFrontsComeSecond)
{
	CLoopbackPort plain, proxy;
	Register(plain.Address());
	Register("socks5://127.0.0.1:9/" + proxy.Address().substr(6));
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	EXPECT_GE(plain.Accept(), 0);
	EXPECT_EQ(proxy.Accept(100), -1);
}

// A socks front is reached on TCP at its proxy, gets no channel (no factory
// serves its word) and is closed; the attempt fails.
TEST_F(SessionFactoryTest, ProxiedFrontGetsNoChannel)
{
	CLoopbackPort refusing(false), proxy;
	Register(refusing.Address());
	Register("socks5://127.0.0.1:9/" + proxy.Address().substr(6));
	CStdoutCapture out;
	m_pFactory->Start();
	int peer = proxy.Accept();
	ASSERT_GE(peer, 0);
	EXPECT_TRUE(PeerClosed(peer));
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 1; }));
	m_pFactory->Stop();
	EXPECT_NE(out.Finish().find("Unknown channel in CServiceName\n"), std::string::npos);
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 0);
}

// A front that cannot even be tried prints one line with the system's error
// text at each attempt and is never connected.
TEST_F(SessionFactoryTest, UnstartableAttemptPrintsOneLineEachTime)
{
	Register("tcp://127.0.0.1:0");
	CStderrCapture err;
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 2; }));
	m_pFactory->Stop();
	std::string text = err.Finish();
	std::string line = "Invalid port: Invalid argument\n";
	ASSERT_GE(text.size(), 2 * line.size());
	EXPECT_EQ(text.substr(0, 2 * line.size()), line + line);
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 0);
}

// A connected channel for which no session is made is closed, its front is
// freed and the attempt counts as failed; a later attempt connects again.
TEST_F(SessionFactoryTest, ChannelWithoutASessionIsClosedAndTheFrontFreed)
{
	CLoopbackPort front;
	Register(front.Address());
	m_pFactory->m_bRefuseSessions = true;
	m_pFactory->Start();
	int first = front.Accept();
	ASSERT_GE(first, 0);
	EXPECT_TRUE(PeerClosed(first));
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 1; }));
	EXPECT_GE(m_pFactory->m_nRefused.load(), 1);
	m_pFactory->m_bRefuseSessions = false;
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
	std::this_thread::sleep_for(milliseconds(50));
	EXPECT_EQ(m_pFactory->m_nConnected.load(), 1);
}

// Disabling the connecter stops the attempts; enabling it asks for one at
// once, on the factory's thread.
TEST_F(SessionFactoryTest, EnablingTheConnecterAsksForAnAttempt)
{
	CAPISessionFactory::SetRetryInterval(5000);
	CLoopbackPort front(false);
	Register(front.Address());
	m_pFactory->EnableConnecter(false);
	m_pFactory->Start();
	std::this_thread::sleep_for(milliseconds(100));
	EXPECT_EQ(m_pFactory->m_nFailedAttempts.load(), 0);
	ASSERT_EQ(listen(front.Fd(), 4), 0);
	m_pFactory->EnableConnecter(true);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }));
}

// Every reachable front is reached, whatever stands beside it: a front that
// refuses, names whose lookups the resolver holds, an answer whose first
// address refuses, a name that begins with a digit. The cases differ only by
// their fronts. Each wants its one session within the bound, without a
// failed attempt (the pause between attempts is longer than the bound), on
// the reachable front; some then lose the session and want the next one as
// soon. Names are answered by the test's own lookup alone.
enum EFront {
	LISTENING,       // a front in dotted form that accepts
	REFUSING,        // an address in dotted form where nothing listens
	LATE,            // a front in dotted form whose connect completes about 1 s late
	HELD_NAME,       // a name whose lookup lasts HOLD_MS and fails
	PAIR_NAME,       // a name answered (after a while) with a refusing address, then a front's
	PAIR_NAME6,      // the same over IPv6 (an IPv4-mapped address, then ::1)
	DIGIT_NAME,      // a name beginning with a digit, answered with a front's address
	NAME_TWICE       // one name registered twice, answered at once with a front's address
};

struct CReachCase
{
	const char *pszName;
	std::vector<EFront> fronts;
	int nBoundMs;       // the session comes within this
	bool bReconnect;    // then it is lost, and the next one comes within the bound too
};

void PrintTo(const CReachCase &c, std::ostream *os)
{
	*os << c.pszName;
}

const int HOLD_MS = 3000;

class SessionFactoryReachTest : public SessionFactoryTest, public ::testing::WithParamInterface<CReachCase>
{
protected:
	// Makes the fronts of the case and registers them; the reachable one is
	// m_pTarget (or m_silent for LATE), its port m_nTargetPort.
	void Build(CHeldLookup &lookup)
	{
		int nHeld = 0;
		for (EFront front : GetParam().fronts) {
			switch (front) {
			case LISTENING:
				Target(new CLoopbackPort);
				Register(m_pTarget->Address());
				break;
			case REFUSING:
				m_ports.emplace_back(new CLoopbackPort(false));
				Register(m_ports.back()->Address());
				break;
			case LATE:
				m_pSilent.reset(new CSilentFront);
				if (!m_pSilent->IsSilent())
					GTEST_SKIP() << "the listen backlog does not fill on this system";
				m_nTargetPort = m_pSilent->Port();
				Register(m_pSilent->Address());
				break;
			case HELD_NAME:
				Register("tcp://held" + std::to_string(++nHeld) + ".lookup.invalid:17001");
				break;
			case PAIR_NAME:
			case PAIR_NAME6: {
				bool bIPv6 = front == PAIR_NAME6;
				Target(new CLoopbackPort(true, 16, bIPv6 ? "::1" : "127.0.0.2"));
				// Bound and not listening: nothing else takes the address.
				m_ports.emplace_back(new CLoopbackPort(false, 0, "127.0.0.3", m_pTarget->Port()));
				if (!m_pTarget->Bound() || !m_ports.back()->Bound())
					GTEST_SKIP() << "the loopback addresses of this case cannot be bound here";
				std::string name = bIPv6 ? "pair6.lookup.invalid" : "pair.lookup.invalid";
				lookup.Answer(name, 200, {bIPv6 ? "::ffff:127.0.0.3" : "127.0.0.3", bIPv6 ? "::1" : "127.0.0.2"});
				Register(std::string(bIPv6 ? "tcp6://" : "tcp://") + name + ":" + std::to_string(m_nTargetPort));
				break;
			}
			case DIGIT_NAME:
				Target(new CLoopbackPort);
				lookup.Answer("1front.lookup.invalid", 0, {"127.0.0.1"});
				Register("tcp://1front.lookup.invalid:" + std::to_string(m_nTargetPort));
				break;
			case NAME_TWICE:
				Target(new CLoopbackPort);
				lookup.Answer("twice.lookup.invalid", 0, {"127.0.0.1"});
				Register("tcp://twice.lookup.invalid:" + std::to_string(m_nTargetPort));
				Register("tcp://twice.lookup.invalid:" + std::to_string(m_nTargetPort));
				break;
			}
		}
	}
	void Target(CLoopbackPort *pPort)
	{
		m_ports.emplace_back(pPort);
		m_pTarget = pPort;
		m_nTargetPort = pPort->Port();
	}
	// Waits for session n, at most the case's bound from the start.
	void ExpectSession(int n, steady_clock::time_point start)
	{
		ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == n; }, GetParam().nBoundMs + 5000));
		auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
		EXPECT_LT(took, GetParam().nBoundMs) << "session " << n;
		ASSERT_EQ(m_pFactory->Ports().size(), static_cast<size_t>(n));
		EXPECT_EQ(m_pFactory->Ports().back(), m_nTargetPort) << "session " << n;
	}

	std::vector<std::unique_ptr<CLoopbackPort>> m_ports;
	CLoopbackPort *m_pTarget = nullptr;
	std::unique_ptr<CSilentFront> m_pSilent;
	int m_nTargetPort = 0;
};

TEST_P(SessionFactoryReachTest, TheReachableFrontIsConnectedWithinTheBound)
{
	const CReachCase &c = GetParam();
	CAPIConnecterManager::SetConnectWait(4000);
	CAPISessionFactory::SetRetryInterval(8000);
	CHeldLookup lookup(HOLD_MS);
	Build(lookup);
	if (IsSkipped())
		return;
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	std::thread drain;
	if (m_pSilent != nullptr) {
		// Once the attempt's SYN was dropped by the full queue, the queue is
		// emptied: the connect completes with the SYN sent again.
		EXPECT_TRUE(WaitFor([&] { return m_pSilent->Connecting() >= 1; }));
		drain = std::thread([&] { m_pSilent->AcceptFor(c.nBoundMs); });
	}
	ExpectSession(1, start);
	if (c.bReconnect) {
		int peer = m_pTarget->Accept();
		ASSERT_GE(peer, 0);
		steady_clock::time_point lost = steady_clock::now();
		shutdown(peer, SHUT_RDWR);
		ExpectSession(2, lost);
	}
	EXPECT_EQ(m_pFactory->m_nFailedAttempts.load(), 0);
	m_pFactory->Stop();
	if (drain.joinable())
		drain.join();
	err.Finish();
}

INSTANTIATE_TEST_SUITE_P(
	Cases, SessionFactoryReachTest,
	::testing::Values(CReachCase{"RefusingThenLate", {REFUSING, LATE}, 3000, false},
			  CReachCase{"LateThenRefusing", {LATE, REFUSING}, 3000, false},
			  CReachCase{"DottedFirstBesideHeldNames", {LISTENING, HELD_NAME, HELD_NAME}, 1500, true},
			  CReachCase{"DottedLastBesideHeldNames", {HELD_NAME, HELD_NAME, LISTENING}, 1500, true},
			  CReachCase{"AnswerWhoseFirstAddressRefuses", {PAIR_NAME}, 1500, false},
			  CReachCase{"Ipv6AnswerWhoseFirstAddressRefuses", {PAIR_NAME6}, 1500, false},
			  CReachCase{"NameBeginningWithADigit", {DIGIT_NAME}, 1500, false},
			  CReachCase{"TheSameNameTwice", {NAME_TWICE}, 1500, true}),
	[](const ::testing::TestParamInfo<CReachCase> &info) { return std::string(info.param.pszName); });

// A lookup that outlasts several attempts is waited for again by each: no
// second lookup of the name starts while it is in flight, and the attempts
// beside it go on at their pace.
TEST_F(SessionFactoryTest, ALookupThatOutlastsAttemptsIsNotStartedAgain)
{
	const int nHoldMs = 6000;
	CHeldLookup lookup(nHoldMs);
	CLoopbackPort refusing(false);
	Register("tcp://slow.lookup.invalid:17001");
	Register(refusing.Address());
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return lookup.InFlight() == 1; }));
	EXPECT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 3; }, nHoldMs - 1500));
	EXPECT_EQ(lookup.Started("slow.lookup.invalid"), 1);
	EXPECT_EQ(lookup.InFlight(), 1);
	m_pFactory->Stop();
}


}

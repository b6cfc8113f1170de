// test-label: threads
// What comes late to the connecter: an answer after the attempt's wait, a
// connect that completes after it, answers longer than the room of one turn,
// more names than the lookups one API holds at once, and an answer that comes
// while a session stands. Fronts and name servers are on loopback, on
// addresses of 127/8 of their own, and every name is answered by the test's
// own lookup alone. The connect wait and the pause between attempts are
// shortened, and the bounds scaled to them.
#include "NsSessionFactory.h"
#include "SelectReactor.h"
#include "Session.h"
#include "SessionFactory.h"

#include "BoundedWait.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "LoopbackServer.h"
#include "Sanitizers.h"
#include "StderrCapture.h"
#include "TestSessionFactory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

long long MsSince(steady_clock::time_point start)
{
	return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// Sleeps until nMs after the start (at once when that has passed).
void SleepUntil(steady_clock::time_point start, long long nMs)
{
	std::this_thread::sleep_until(start + milliseconds(nMs));
}

// The threads of this process now; -1 when the system does not show them.
int ThreadCount()
{
	DIR *dir = opendir("/proc/self/task");
	if (dir == nullptr)
		return -1;
	int n = 0;
	while (struct dirent *pEntry = readdir(dir)) {
		if (pEntry->d_name[0] != '.')
			n++;
	}
	closedir(dir);
	return n;
}

// A name whose answer comes after the attempt's wait: between attempts or in
// a later attempt's wait (the lookup still in flight then). The answer is
// used when it comes, so the front is connected within about a second of it,
// and long before the next attempt that could look the name up again: the
// pause is longer than that.
const int LATE_WAIT_MS = 1000;
const int LATE_PAUSE_MS = 2500;
// The session comes within this of the answer.
const int AFTER_ANSWER_MS = 1500;

struct CLateCase
{
	const char *pszName;
	int nAnswerPercent;  // the answer after the lookup's start, in hundredths of the wait
};

void PrintTo(const CLateCase &c, std::ostream *os)
{
	*os << c.pszName;
}

// The name of a case in a test's name.
struct CaseName
{
	template <class T>
	std::string operator()(const ::testing::TestParamInfo<T> &info) const
	{
		return info.param.pszName;
	}
};

class SessionFactoryLateAnswerTest : public SessionFactoryTest, public ::testing::WithParamInterface<CLateCase>
{
};

TEST_P(SessionFactoryLateAnswerTest, TheFrontConnectsWithinASecondOfTheAnswer)
{
	const int nAnswerMs = LATE_WAIT_MS * GetParam().nAnswerPercent / 100;
	CAPIConnecterManager::SetConnectWait(LATE_WAIT_MS);
	CAPISessionFactory::SetRetryInterval(LATE_PAUSE_MS);
	CHeldLookup lookup(10000);
	CLoopbackPort front;
	const std::string name = "late.lookup.invalid";
	lookup.Answer(name, nAnswerMs, {"127.0.0.1"});
	Register("tcp://" + name + ":" + std::to_string(front.Port()));
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	bool bConnected = WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, nAnswerMs + AFTER_ANSWER_MS);
	EXPECT_TRUE(bConnected) << "no session within " << AFTER_ANSWER_MS << " ms of the answer at " << nAnswerMs
				<< " ms (" << MsSince(start) << " ms since the start, " << m_pFactory->m_nFailedAttempts.load()
				<< " attempts failed)";
	if (bConnected) {
		EXPECT_EQ(m_pFactory->Ports(), std::vector<int>{front.Port()});
		EXPECT_GE(front.Accept(), 0);
	}
	// The lookup in flight was never started again.
	EXPECT_EQ(lookup.Started(name), 1);
	m_pFactory->Stop();
	err.Finish();
}

INSTANTIATE_TEST_SUITE_P(
	Cases, SessionFactoryLateAnswerTest,
	// The pause lasts from 1 to 3.5 times the wait, the second attempt's
	// wait from 3.5 to 4.5 times.
	::testing::Values(CLateCase{"JustAfterTheWait", 110}, CLateCase{"InThePause", 130},
			  CLateCase{"LaterInThePause", 160}, CLateCase{"InTheNextAttemptsWait", 400}),
	CaseName());

// A name answered late in the wait whose connect completes about 1 s later
// (its first SYN is dropped by the front's full queue, the queue is then
// emptied, and the SYN sent again is answered), after the attempt's wait: the
// connection has its whole wait from its opening and is handed over. The
// wait is longer than the SYN's resend; the pause puts the next attempt's
// answer well past the bound.
const int LATE_CONNECT_WAIT_MS = 2000;
const int LATE_CONNECT_PAUSE_MS = 2000;
// The session comes within this of the answer.
const int LATE_CONNECT_MS = 2000;

class SessionFactoryLateConnectTest : public SessionFactoryTest, public ::testing::WithParamInterface<CLateCase>
{
};

TEST_P(SessionFactoryLateConnectTest, AConnectCompletingAfterTheWaitIsHandedOver)
{
	const int nAnswerMs = LATE_CONNECT_WAIT_MS * GetParam().nAnswerPercent / 100;
	CAPIConnecterManager::SetConnectWait(LATE_CONNECT_WAIT_MS);
	CAPISessionFactory::SetRetryInterval(LATE_CONNECT_PAUSE_MS);
	CSilentFront front;
	if (!front.IsSilent())
		GTEST_SKIP() << "the listen backlog does not fill on this system";
	CHeldLookup lookup(10000);
	const std::string name = "slowconnect.lookup.invalid";
	lookup.Answer(name, nAnswerMs, {"127.0.0.1"});
	Register("tcp://" + name + ":" + std::to_string(front.Port()));
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	const long long nBoundMs = nAnswerMs + LATE_CONNECT_MS;
	EXPECT_TRUE(WaitFor([&] { return front.Connecting() >= 1; }, nAnswerMs + 1000)) << "no connect after the answer";
	std::thread drain([&] { front.AcceptFor(static_cast<int>(nBoundMs - MsSince(start))); });
	bool bConnected = WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; },
				  static_cast<int>(nBoundMs - MsSince(start)));
	long long nTookMs = MsSince(start);
	drain.join();
	EXPECT_TRUE(bConnected) << "no session within " << LATE_CONNECT_MS << " ms of the answer at " << nAnswerMs
				<< " ms (" << nTookMs << " ms since the start)";
	if (bConnected) {
		EXPECT_GT(nTookMs, LATE_CONNECT_WAIT_MS) << "the connect completed inside the attempt's wait";
		// The session is on the connection that completed late, the only
		// one the front holds.
		EXPECT_EQ(front.Established(), 1);
	}
	EXPECT_EQ(lookup.Started(name), 1);
	m_pFactory->Stop();
	err.Finish();
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionFactoryLateConnectTest,
			 ::testing::Values(CLateCase{"AnsweredAtEightTenths", 80},
					   CLateCase{"AnsweredAtNineTenths", 90}),
			 CaseName());

// Answers longer than the room of one turn: names each answering addresses
// that refuse or are silent, then a listening one last. A connection that
// fails or has had its wait frees its room at once for the next untried
// address, one address per front in turn, so the last address is reached. All
// the names answer the same addresses, on one port.
const int MANY_WAIT_MS = 1000;
const int MANY_PAUSE_MS = 1000;

struct CManyCase
{
	const char *pszName;
	int nNames;
	int nFirst;     // addresses before the listening one
	bool bSilent;   // they are silent, else they refuse
	int nBoundMs;   // the session comes within this
};

void PrintTo(const CManyCase &c, std::ostream *os)
{
	*os << c.pszName;
}

class SessionFactoryLongAnswerTest : public SessionFactoryTest, public ::testing::WithParamInterface<CManyCase>
{
};

TEST_P(SessionFactoryLongAnswerTest, TheLastAddressIsReached)
{
	const CManyCase &c = GetParam();
	CAPIConnecterManager::SetConnectWait(MANY_WAIT_MS);
	CAPISessionFactory::SetRetryInterval(MANY_PAUSE_MS);
	CLoopbackPort target(true, 128, "127.72.0.1");
	if (!target.Bound())
		GTEST_SKIP() << "127.72.0.1 cannot be bound here";
	const int nPort = target.Port();
	auto host = [](int i) { return "127.72.1." + std::to_string(i + 1); };
	// Bound and not listening, or with a full queue: nothing else takes the
	// addresses. A silent front takes a while to find its queue full, so
	// they are made side by side.
	std::vector<std::unique_ptr<CLoopbackPort>> refusing;
	std::vector<std::unique_ptr<CSilentFront>> silent(c.bSilent ? c.nFirst : 0);
	std::vector<std::thread> makers;
	for (size_t i = 0; i < silent.size(); i++)
		makers.emplace_back([&silent, &host, i, nPort] { silent[i].reset(new CSilentFront(host(static_cast<int>(i)), nPort)); });
	for (std::thread &maker : makers)
		maker.join();
	for (const std::unique_ptr<CSilentFront> &front : silent) {
		if (!front->IsSilent())
			GTEST_SKIP() << "a silent front at " << front->Address() << " could not be had";
	}
	if (!c.bSilent) {
		for (int i = 0; i < c.nFirst; i++) {
			refusing.emplace_back(new CLoopbackPort(false, 0, host(i), nPort));
			if (!refusing.back()->Bound())
				GTEST_SKIP() << "a refusing address at " << host(i) << " could not be had";
		}
	}
	std::vector<std::string> answer;
	for (int i = 0; i < c.nFirst; i++)
		answer.push_back(host(i));
	answer.push_back("127.72.0.1");
	CHeldLookup lookup(10000);
	for (int k = 0; k < c.nNames; k++) {
		std::string name = "long" + std::to_string(k) + ".lookup.invalid";
		lookup.Answer(name, 0, answer);
		Register("tcp://" + name + ":" + std::to_string(nPort));
	}
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	bool bConnected = WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, c.nBoundMs);
	EXPECT_TRUE(bConnected) << "no session within " << c.nBoundMs << " ms (" << MsSince(start) << " ms, "
				<< m_pFactory->m_nFailedAttempts.load() << " attempts failed, " << lookup.Started()
				<< " lookups)";
	if (bConnected) {
		EXPECT_EQ(m_pFactory->Ports(), std::vector<int>{nPort});
		EXPECT_GE(target.Accept(), 0);
		EXPECT_TRUE(HoldsFor([&] { return m_pFactory->m_nConnected.load() == 1; }, 100));
	}
	m_pFactory->Stop();
	err.Finish();
}

INSTANTIATE_TEST_SUITE_P(
	Cases, SessionFactoryLongAnswerTest,
	::testing::Values(CManyCase{"HundredAddressesAllButTheLastRefusing", 1, 99, false, 3000},
			  CManyCase{"HundredAddressesAllButTheLastSilent", 1, 99, true, 2 * MANY_WAIT_MS + 1000},
			  // Each of the 64 fronts holds one socket, so the listening
			  // address comes after seven waits.
			  CManyCase{"SixtyFourNamesSevenSilentAddressesFirst", 64, 7, true, 8 * MANY_WAIT_MS + 2000}),
	CaseName());

// Notes, every few milliseconds on a thread of its own, the most lookups in
// flight and the most threads of the process seen.
class CPeakWatch
{
public:
	explicit CPeakWatch(const CHeldLookup &lookup) : m_lookup(lookup), m_thread([this] { Run(); }) {}
	~CPeakWatch() { Stop(); }
	CPeakWatch(const CPeakWatch &) = delete;
	CPeakWatch &operator=(const CPeakWatch &) = delete;

	void Stop()
	{
		m_bStop = true;
		if (m_thread.joinable())
			m_thread.join();
	}
	int Lookups() const { return m_nLookups.load(); }
	int Threads() const { return m_nThreads.load(); }

private:
	void Run()
	{
		while (!m_bStop.load()) {
			m_nLookups = std::max(m_nLookups.load(), m_lookup.InFlight());
			m_nThreads = std::max(m_nThreads.load(), ThreadCount());
			std::this_thread::sleep_for(milliseconds(2));
		}
	}

	const CHeldLookup &m_lookup;
	std::atomic<bool> m_bStop{false};
	std::atomic<int> m_nLookups{0};
	std::atomic<int> m_nThreads{0};
	std::thread m_thread;
};

// Many names whose lookups are held past the test's end, beside a front by
// address: at no time more than 64 lookups in flight (the API's budget), nor
// threads for more; a listening front is connected at once, and again at
// once after its session is lost, whatever the lookups waiting for room.
const int CAP_WAIT_MS = 1000;
const int CAP_PAUSE_MS = 1000;
const int CAP_NAMES = 300;
const int CAP_HOLD_MS = 3000;
const int CAP_WATCH_MS = 2500;
const int CAP_LOST_AT_MS = 1200;  // past the first attempt's wait
const int AT_ONCE_MS = 500;
// The look that opens the front by address at the start also starts the 64
// lookups, each thread of which takes many milliseconds to start under
// ThreadSanitizer on a loaded machine: there the front is only known not to
// wait for the lookups' hold.
#if defined(PELKO_THREAD_SANITIZER)
const int AT_START_MS = CAP_HOLD_MS - 200;
#else
const int AT_START_MS = AT_ONCE_MS;
#endif
// The budget, and the threads the library may hold beside its lookups.
const int LOOKUPS_AT_ONCE = 64;
const int THREADS_BESIDE_LOOKUPS = 6;

struct CCapCase
{
	const char *pszName;
	bool bListening;  // the front by address listens, else it refuses
};

void PrintTo(const CCapCase &c, std::ostream *os)
{
	*os << c.pszName;
}

class SessionFactoryLookupBudgetTest : public SessionFactoryTest, public ::testing::WithParamInterface<CCapCase>
{
};

TEST_P(SessionFactoryLookupBudgetTest, HeldNamesKeepTheBudgetAndLeaveTheFrontByAddressAlone)
{
	CAPIConnecterManager::SetConnectWait(CAP_WAIT_MS);
	CAPISessionFactory::SetRetryInterval(CAP_PAUSE_MS);
	CHeldLookup lookup(CAP_HOLD_MS);
	CLoopbackPort front(GetParam().bListening);
	for (int k = 0; k < CAP_NAMES; k++)
		Register("tcp://held" + std::to_string(k) + ".lookup.invalid:17003");
	Register(front.Address());
	CStderrCapture err;
	CPeakWatch watch(lookup);
	const int nOwnThreads = ThreadCount();
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	if (GetParam().bListening) {
		EXPECT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, AT_START_MS))
			<< "no session within " << AT_START_MS << " ms of the start";
		int peer = front.Accept(CAP_LOST_AT_MS);
		if (peer >= 0) {
			SleepUntil(start, CAP_LOST_AT_MS);
			steady_clock::time_point lost = steady_clock::now();
			shutdown(peer, SHUT_RDWR);
			EXPECT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 2; }, AT_ONCE_MS))
				<< "no session within " << AT_ONCE_MS << " ms of the loss (" << MsSince(lost) << " ms)";
		} else {
			ADD_FAILURE() << "the front was not connected";
		}
	}
	SleepUntil(start, CAP_WATCH_MS);
	watch.Stop();
	m_pFactory->Stop();
	// The lookups in flight end with their hold, each with its line.
	WaitUntil([&] { return lookup.InFlight() == 0; }, 2 * CAP_HOLD_MS);
	err.Finish();
	EXPECT_GT(watch.Lookups(), 0);
	EXPECT_LE(watch.Lookups(), LOOKUPS_AT_ONCE);
	if (nOwnThreads > 0) {
		EXPECT_LE(watch.Threads(), nOwnThreads + LOOKUPS_AT_ONCE + THREADS_BESIDE_LOOKUPS)
			<< "threads before the start: " << nOwnThreads;
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionFactoryLookupBudgetTest,
			 ::testing::Values(CCapCase{"BesideAListeningFront", true},
					   CCapCase{"BesideARefusingFront", false}),
			 CaseName());

// An answer that comes while a session stands makes no second session: a
// listening front by address is connected first, and a name answered later
// (inside the attempt's wait or after it) with another listening address is
// not made a session. A connection to that address, if one is opened, is
// ended.
const int SECOND_WAIT_MS = 1000;
const int SECOND_PAUSE_MS = 1000;
// One session, and none but that one until this long after the answer.
const int NO_SECOND_SESSION_MS = 1000;

class SessionFactorySecondSessionTest : public SessionFactoryTest, public ::testing::WithParamInterface<CLateCase>
{
};

const CLateCase SECOND_CASES[] = {{"AnsweredInsideTheWait", 30}, {"AnsweredAfterTheWait", 130}};

TEST_P(SessionFactorySecondSessionTest, ALateAnswerMakesNoSecondSession)
{
	const int nAnswerMs = SECOND_WAIT_MS * GetParam().nAnswerPercent / 100;
	CAPIConnecterManager::SetConnectWait(SECOND_WAIT_MS);
	CAPISessionFactory::SetRetryInterval(SECOND_PAUSE_MS);
	CHeldLookup lookup(10000);
	CLoopbackPort front;
	CLoopbackPort other(true, 16, "127.72.2.1");
	if (!other.Bound())
		GTEST_SKIP() << "127.72.2.1 cannot be bound here";
	const std::string name = "second.lookup.invalid";
	lookup.Answer(name, nAnswerMs, {"127.72.2.1"});
	Register(front.Address());
	Register("tcp://" + name + ":" + std::to_string(other.Port()));
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, AT_ONCE_MS));
	EXPECT_EQ(m_pFactory->Ports(), std::vector<int>{front.Port()});
	int peer = front.Accept();
	EXPECT_GE(peer, 0);
	int nSpanMs = static_cast<int>(nAnswerMs + NO_SECOND_SESSION_MS - MsSince(start));
	EXPECT_TRUE(HoldsFor([&] { return m_pFactory->m_nConnected.load() == 1 && m_pFactory->m_nDisconnected.load() == 0; },
			     nSpanMs))
		<< m_pFactory->m_nConnected.load() << " sessions, " << m_pFactory->m_nDisconnected.load() << " lost";
	if (peer >= 0) {
		EXPECT_FALSE(PeerEnded(peer)) << "the session's connection was ended";
	}
	for (int fd = other.Accept(0); fd >= 0; fd = other.Accept(0))
		EXPECT_TRUE(WaitUntil([fd] { return PeerEnded(fd); }, 2000)) << "a connection to the late address stays open";
	m_pFactory->Stop();
	err.Finish();
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionFactorySecondSessionTest, ::testing::ValuesIn(SECOND_CASES),
			 CaseName());

// The name-server attempt is made by the same connecter: a name server given
// by name and answered late is asked, and one answered while a name-server
// session stands makes no second one. The API reactor runs on the system's
// clock, so the pause after a failed name-server attempt (5 s) and the answer
// wait of a name-server session (3 s) are real; the tests end before either.
class CLateNsFactory : public CNsSessionFactory
{
public:
	explicit CLateNsFactory(CReactor *pReactor) : CNsSessionFactory(pReactor, 1) {}
	void RegisterFront(char *) override {}
	CSession *CreateSession(CChannel *pChannel, bool) override { return new CSession(GetReactor(), pChannel, 4096); }
};

class NsSessionFactoryLateTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CAPIConnecterManager::SetConnectWait(LATE_WAIT_MS);
		ASSERT_TRUE(m_reactor.Create());
		ASSERT_TRUE(WaitFor([&] { return m_reactor.IsRunning(); }));
		m_pFactory.reset(new CLateNsFactory(&m_reactor));
		char record[28] = "9999";
		strcpy(record + 11, "00001");
		record[27] = '0';
		m_record.assign(record, 28);
		m_pFactory->RegisterLumoUserInfo(record, 28);
	}
	void TearDown() override
	{
		m_pFactory->Stop();
		m_reactor.Stop(0);
		m_reactor.Join();
		m_pFactory.reset();
		CAPIConnecterManager::SetConnectWait(5000);
	}
	void RegisterNameServer(const std::string &address)
	{
		std::string copy = address;
		m_pFactory->RegisterNameServer(&copy[0]);
	}
	// How many connections to the servers carried the user record.
	int Asked(std::initializer_list<CLoopbackServer *> servers)
	{
		int n = 0;
		for (CLoopbackServer *pServer : servers) {
			for (const std::string &r : pServer->GetRecords())
				n += r == m_record;
		}
		return n;
	}

	CSelectReactor m_reactor;
	std::unique_ptr<CLateNsFactory> m_pFactory;
	std::string m_record;
};

// A name server that records what comes first on each connection and holds
// the connection until the client closes it.
CLoopbackServer::Script RecordScript(CLoopbackServer &server, int nHoldMs)
{
	return [&server, nHoldMs](CLoopbackServer::CConnection &conn) {
		server.Record(conn.Read(28, 1000));
		conn.WaitPeerClose(nHoldMs);
	};
}

TEST_F(NsSessionFactoryLateTest, ANameServerAnsweredAfterTheWaitIsAsked)
{
	const int nAnswerMs = LATE_WAIT_MS * 13 / 10;
	CHeldLookup lookup(10000);
	CLoopbackServer ns;
	ASSERT_TRUE(ns.IsListening());
	ns.Start(RecordScript(ns, 3000));
	const std::string name = "latens.lookup.invalid";
	lookup.Answer(name, nAnswerMs, {"127.0.0.1"});
	RegisterNameServer("tcp://" + name + ":" + std::to_string(ns.GetPort()));
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	EXPECT_TRUE(WaitFor([&] { return Asked({&ns}) == 1; }, nAnswerMs + AFTER_ANSWER_MS))
		<< "the name server was not asked within " << AFTER_ANSWER_MS << " ms of the answer at " << nAnswerMs
		<< " ms (" << MsSince(start) << " ms since the start)";
	EXPECT_EQ(lookup.Started(name), 1);
	m_pFactory->Stop();
	ns.Stop();
	err.Finish();
}

class NsSessionFactorySecondSessionTest : public NsSessionFactoryLateTest,
					  public ::testing::WithParamInterface<CLateCase>
{
};

TEST_P(NsSessionFactorySecondSessionTest, ALateNameServerMakesNoSecondNameServerSession)
{
	const int nAnswerMs = LATE_WAIT_MS * GetParam().nAnswerPercent / 100;
	CHeldLookup lookup(10000);
	CLoopbackServer byAddress("127.0.0.1"), byName("127.72.3.1");
	if (!byAddress.IsListening() || !byName.IsListening())
		GTEST_SKIP() << "the name servers' loopback addresses cannot be bound here";
	byAddress.Start(RecordScript(byAddress, 5000));
	byName.Start(RecordScript(byName, 5000));
	const std::string name = "secondns.lookup.invalid";
	lookup.Answer(name, nAnswerMs, {"127.72.3.1"});
	RegisterNameServer("tcp://127.0.0.1:" + std::to_string(byAddress.GetPort()));
	RegisterNameServer("tcp://" + name + ":" + std::to_string(byName.GetPort()));
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return Asked({&byAddress}) == 1; }, AT_ONCE_MS));
	// The session stands until its answer wait of 3 s; the answer and a
	// second past it come before that.
	int nSpanMs = static_cast<int>(nAnswerMs + NO_SECOND_SESSION_MS - MsSince(start));
	EXPECT_TRUE(HoldsFor([&] { return Asked({&byAddress, &byName}) == 1; }, nSpanMs))
		<< Asked({&byAddress}) << " and " << Asked({&byName}) << " name servers asked";
	m_pFactory->Stop();
	byAddress.Stop();
	byName.Stop();
	err.Finish();
}

INSTANTIATE_TEST_SUITE_P(Cases, NsSessionFactorySecondSessionTest, ::testing::ValuesIn(SECOND_CASES),
			 CaseName());

// A front given by address is opened at once at each attempt, also when the
// connections of a long answer opened just before the attempt fill the
// room: an answer of silent addresses comes shortly before the second
// attempt, and the front, refusing at the first, listens by then.
TEST_F(SessionFactoryTest, AFrontByAddressIsOpenedAtOnceBesideALongAnswer)
{
	const int nWaitMs = 2000, nPauseMs = 1000;
	const int nAnswerMs = 2500, nListenMs = 2200;
	// The second attempt starts at about nWaitMs + nPauseMs.
	const int nBoundMs = nWaitMs + nPauseMs + 700;
	CAPIConnecterManager::SetConnectWait(nWaitMs);
	CAPISessionFactory::SetRetryInterval(nPauseMs);
	CHeldLookup lookup(10000);
	CSilentFront silent("127.72.4.1");
	if (!silent.IsSilent())
		GTEST_SKIP() << "the listen backlog does not fill on this system";
	lookup.Answer("long.lookup.invalid", nAnswerMs,
		      std::vector<std::string>(3 * CONNECT_SOCKETS_AT_ONCE, "127.72.4.1"));
	CLoopbackPort front(false);
	Register(front.Address());
	Register("tcp://long.lookup.invalid:" + std::to_string(silent.Port()));
	CStderrCapture err;
	steady_clock::time_point start = steady_clock::now();
	m_pFactory->Start();
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nFailedAttempts.load() >= 1; }, nWaitMs + 3000));
	SleepUntil(start, nListenMs);
	ASSERT_EQ(listen(front.Fd(), 4), 0);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected.load() == 1; }, nBoundMs + 5000));
	EXPECT_LT(MsSince(start), nBoundMs);
	EXPECT_EQ(m_pFactory->Ports(), std::vector<int>{front.Port()});
	m_pFactory->Stop();
	err.Finish();
}

}

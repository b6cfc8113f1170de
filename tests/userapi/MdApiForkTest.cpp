// A program that forks while its market-data API (or the user API below it,
// used directly) runs, logged in at the loopback test front with records
// flowing: the child, which has none of the API's threads, ends in time
// whatever it does with the parent's API, and the parent's session goes on
// untouched. A child may make an API of its own, whenever the fork came:
// from a callback, or while the first session shakes hands. The parent's
// Release ends its connection while a child it forked lives on, and no
// connect that the parent's API ends reaches a front through the child's
// copy of its socket. (Not labelled for ThreadSanitizer, which ends a child
// of a process with threads that starts a thread, as the child's own API
// does.)
#include "BoundedWait.h"
#include "DemoLogin.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "PelkoFtdcMdApi.h"
#include "PelkoFtdcUserApi.h"
#include "ProgramCopy.h"
#include "RecordingMdSpi.h"
#include "Sanitizers.h"
#include "SessionFactory.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Set in the child. Under AddressSanitizer its leak check would report what
// the parent's threads hold (their stacks and thread-local data are not in
// the child, which the check cannot tell): the child leaves the leak check
// to the parent.
static bool g_bForkedChild = false;
#if defined(PELKO_ADDRESS_SANITIZER)
extern "C" int __lsan_is_turned_off()
{
	return g_bForkedChild ? 1 : 0;
}
#endif

namespace {

// What a child does with the parent's API before it ends. Each returns the
// child's exit status: 0 when what it saw was as promised.
typedef int (*ChildStep)(CPelkoFtdcMdApi *pParentApi, const std::string &front, const std::string &flow);

int TouchNothing(CPelkoFtdcMdApi *, const std::string &, const std::string &)
{
	return 0;
}

int ReleaseIt(CPelkoFtdcMdApi *pApi, const std::string &, const std::string &)
{
	pApi->Release();
	return 0;
}

// The child's checks, numbered from 11: its exit status is 0 when all held,
// otherwise the number of the first that failed.
class CChildChecks
{
public:
	void Expect(bool held)
	{
		m_nStep++;
		if (!held && m_nStatus == 0)
			m_nStatus = m_nStep;
	}
	int Status() const { return m_nStatus; }

private:
	int m_nStep = 10;
	int m_nStatus = 0;
};

// Every call does nothing and gives failure; Release last.
int CallEverything(CPelkoFtdcMdApi *pApi, const std::string &front, const std::string &)
{
	CChildChecks checks;
	char id[] = "au2706";
	char *ids[] = {id};
	CPelkoFtdcReqUserLoginField login = DemoLogin();
	CPelkoFtdcUserLogoutField logout;
	memset(&logout, 0, sizeof(logout));
	CPelkoFtdcQryMulticastInstrumentField query;
	memset(&query, 0, sizeof(query));
	CPelkoFtdcLumoUserInfoField user = DemoUserInfo();
	user.LoginMode = '7';
	CRecordingMdSpi spi;
	std::string address = front;

	pApi->RegisterSpi(&spi);
	pApi->RegisterFront(&address[0]);
	pApi->RegisterNameServer(&address[0]);
	pApi->RegisterLumoUserInfo(&user);
	checks.Expect(user.LoginMode == '7');
	pApi->Init();
	checks.Expect(pApi->Join() == 0);
	checks.Expect(std::strcmp(pApi->GetTradingDay(), "") == 0);
	checks.Expect(pApi->SubscribeMarketData(ids, 1) == -1);
	checks.Expect(pApi->UnSubscribeMarketData(ids, 1) == -1);
	checks.Expect(pApi->SubscribeForQuoteRsp(ids, 1) == -1);
	checks.Expect(pApi->UnSubscribeForQuoteRsp(ids, 1) == -1);
	checks.Expect(pApi->ReqUserLogin(&login, 3) == -1);
	checks.Expect(pApi->ReqUserLogout(&logout, 4) == -1);
	checks.Expect(pApi->ReqQryMulticastInstrument(&query, 5) == -1);
	pApi->Release();
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	checks.Expect(spi.Calls().empty());
	return checks.Status();
}

// An API of the child's own logs in and receives; the parent's is released
// (which does nothing) before the child ends.
int MakeOwnApi(CPelkoFtdcMdApi *pParentApi, const std::string &front, const std::string &flow)
{
	CRecordingMdSpi spi;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(flow.c_str());
	if (pApi == nullptr)
		return 21;
	pApi->RegisterSpi(&spi);
	std::string address = front;
	pApi->RegisterFront(&address[0]);
	pApi->Init();
	int status = 0;
	CPelkoFtdcReqUserLoginField login = DemoLogin();
	char id[] = "al2702";
	char *ids[] = {id};
	if (!spi.WaitForCalls("OnFrontConnected"))
		status = 22;
	else if (pApi->ReqUserLogin(&login, 1) != 0 || !spi.WaitForCalls("OnRspUserLogin"))
		status = 23;
	else if (pApi->SubscribeMarketData(ids, 1) != 0 || !spi.WaitFor([&] { return spi.DepthCountOf("al2702") >= 2; }))
		status = 24;
	pApi->Release();
	pParentApi->Release();
	return status;
}

struct ForkCase {
	const char *name;
	ChildStep child;
	bool ownFlowFolder;
};

void PrintTo(const ForkCase &c, std::ostream *os)
{
	*os << c.name;
}

const ForkCase FORK_CASES[] = {
	{"ChildTouchesNothing", TouchNothing, false},
	{"ChildReleases", ReleaseIt, false},
	{"ChildCallsEverything", CallEverything, false},
	{"ChildMakesItsOwnApi", MakeOwnApi, true},
};

// The parent's side for either API: its API logged in at the front with
// records of cu2702 flowing, a fork, and the parent's session checked after
// the child has ended. m_Spi records what the parent's API reports.
template <class Api>
class ForkAtTheFront : public ::testing::Test
{
protected:
	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		if (HasFailure())
			printf("front log:\n%s\n", m_Front.Log().c_str());
	}

	// The API is the parent's from here on; pSpi is its callback object.
	template <class Spi>
	void LogInAndReceive(Api *pApi, Spi *pSpi)
	{
		ASSERT_NE(pApi, nullptr);
		m_pApi = pApi;
		ASSERT_TRUE(m_Front.Start({"--records", "full", "--rate", "200"}));
		m_pApi->RegisterSpi(pSpi);
		std::string address = m_Front.Address();
		m_pApi->RegisterFront(&address[0]);
		m_pApi->Init();
		ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontConnected"));
		CPelkoFtdcReqUserLoginField login = DemoLogin();
		ASSERT_EQ(m_pApi->ReqUserLogin(&login, 1), 0);
		ASSERT_TRUE(m_Spi.WaitForCalls("OnRspUserLogin"));
		char id[] = "cu2702";
		char *ids[] = {id};
		ASSERT_EQ(m_pApi->SubscribeMarketData(ids, 1), 0);
		ASSERT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("cu2702") >= 20; }));
	}

	// Forks; the child ends with the status child gives.
	void ForkAndExpectTheParentGoesOn(const std::function<int()> &child)
	{
		fflush(stdout);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			g_bForkedChild = true;
			exit(child());
		}

		ExpectTheParentGoesOn(pid);
	}

	// The child forked as pid has ended in time with status 0, and the
	// parent's session went on.
	void ExpectTheParentGoesOn(pid_t pid)
	{
		EXPECT_EQ(WaitForChild(pid, 10000), 0) << "-1: still running after 10 s, killed; 128 + n: ended by signal n";
		const size_t seen = m_Spi.DepthCountOf("cu2702");
		EXPECT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("cu2702") >= seen + 50; }))
			<< "the parent's records stopped after the child ended";
		EXPECT_EQ(m_Spi.Count("OnFrontDisconnected"), 0u);
		EXPECT_EQ(m_Spi.Count("OnRspUserLogin"), 1u) << "a login of the child's went out on the parent's session";
		// The parent's API still takes requests on its session.
		char other[] = "al2702";
		char *more[] = {other};
		EXPECT_EQ(m_pApi->SubscribeMarketData(more, 1), 0);
		EXPECT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("al2702") >= 5; }));
	}

	CTestFront m_Front;
	CTempDir m_Dir;
	CTempDir m_ChildDir;
	CRecordingMdSpi m_Spi;
	Api *m_pApi = nullptr;
};

class MdApiFork : public ForkAtTheFront<CPelkoFtdcMdApi>, public ::testing::WithParamInterface<ForkCase>
{
};

TEST_P(MdApiFork, ChildEndsInTimeAndTheParentSessionGoesOn)
{
	const ForkCase &c = GetParam();
	LogInAndReceive(CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str()), &m_Spi);
	ASSERT_FALSE(HasFatalFailure());
	const std::string address = m_Front.Address();
	ForkAndExpectTheParentGoesOn(
		[&] { return c.child(m_pApi, address, c.ownFlowFolder ? m_ChildDir.Prefix() : m_Dir.Prefix()); });
}

INSTANTIATE_TEST_SUITE_P(Cases, MdApiFork, ::testing::ValuesIn(FORK_CASES),
	[](const ::testing::TestParamInfo<ForkCase> &info) { return std::string(info.param.name); });

// A fork at any moment of the first session's start, its handshake included,
// when libcrypto is first set up in the process. Each run is a fresh copy of
// this program: it makes an API, calls Init, forks after the run's delay and
// is the parent. The child makes an API of its own, which must log in and
// receive, and ends after its Release (MakeOwnApi's status). The parent's API
// must log in once and receive, also after the child has ended. The copy's
// exit status tells what failed (RUN_*).
const char *const RUN_OPTION = "--fork-after-init-run";

enum ERunExit {
	RUN_DONE = 0,
	RUN_BAD_ARGUMENTS = 2,
	RUN_NO_API = 3,
	RUN_PARENT_NOT_LOGGED_IN = 4,
	RUN_CHILD_FAILED = 5,
	RUN_PARENT_STOPPED = 6,
	RUN_SESSION_LOST = 7,
};

int RunForkAfterInit(const std::string &front, const std::string &parentFlow, const std::string &childFlow,
		     int delayUs)
{
	CRecordingMdSpi spi;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(parentFlow.c_str());
	if (pApi == nullptr)
		return RUN_NO_API;
	pApi->RegisterSpi(&spi);
	std::string registered = front;
	pApi->RegisterFront(&registered[0]);
	pApi->Init();
	std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		g_bForkedChild = true;
		exit(MakeOwnApi(pApi, front, childFlow));
	}

	CPelkoFtdcReqUserLoginField login = DemoLogin();
	char id[] = "cu2702";
	char *ids[] = {id};
	int status = RUN_DONE;
	if (!spi.WaitForCalls("OnFrontConnected") || pApi->ReqUserLogin(&login, 1) != 0 ||
	    !spi.WaitForCalls("OnRspUserLogin") || pApi->SubscribeMarketData(ids, 1) != 0 ||
	    !spi.WaitFor([&] { return spi.DepthCountOf("cu2702") >= 5; }))
		status = RUN_PARENT_NOT_LOGGED_IN;
	int child = pid < 0 ? -1 : WaitForChild(pid, 10000);
	if (child != 0) {
		fprintf(stderr, "fork-after-init run: the child ended with %d (-1: still running after 10 s, "
				"killed; 128 + n: signal n; 21-24: its own API failed)\n", child);
		if (status == RUN_DONE)
			status = RUN_CHILD_FAILED;
	}
	const size_t seen = spi.DepthCountOf("cu2702");
	if (status == RUN_DONE && !spi.WaitFor([&] { return spi.DepthCountOf("cu2702") >= seen + 5; }))
		status = RUN_PARENT_STOPPED;
	if (status == RUN_DONE && (spi.Count("OnRspUserLogin") != 1 || spi.Count("OnFrontDisconnected") != 0))
		status = RUN_SESSION_LOST;
	pApi->Release();
	return status;
}

// The fork is swept over the first tens of milliseconds after Init. The
// sweep stops at the first run that fails, so that a regression costs one
// bound only. Not run under AddressSanitizer: its allocator does not take
// its locks around a fork, so a child forked while one of the parent's
// threads allocates (as the API's threads do while the session starts) can
// wait for ever on a lock of the allocator's.
TEST(MdApiForkAfterInit, TheChildsOwnApiLogsInWheneverTheForkCame)
{
#if defined(PELKO_ADDRESS_SANITIZER)
	GTEST_SKIP() << "AddressSanitizer's allocator keeps its locks across a fork";
#endif
	CTestFront front;
	ASSERT_TRUE(front.Start({"--records", "full", "--rate", "200"}));
	CTempDir parentDir;
	CTempDir childDir;
	for (int delayUs = 0; delayUs <= 40000; delayUs += 500) {
		pid_t copy = StartProgramCopy(
			{RUN_OPTION, front.Address(), parentDir.Prefix(), childDir.Prefix(), std::to_string(delayUs)}, {},
			true);
		ASSERT_GT(copy, 0);
		int status = WaitForChild(copy, 30000, true);
		if (status != RUN_DONE) {
			ADD_FAILURE() << "fork " << delayUs << " us after Init: the run ended with " << status
				      << " (-1: still running after 30 s, killed; 128 + n: signal n)";
			printf("front log:\n%s\n", front.Log().c_str());
			break;
		}
	}
}

// A fork while the parent's API looks its fronts' names up, each lookup on
// a thread of its own that the resolver holds: the child, which has none of
// those threads, makes an API of its own that logs in and receives, and the
// parent's Release afterwards waits for no more than the lookups in flight.
// The names are answered by the test's own lookup alone.
TEST(MdApiForkDuringLookups, TheChildsOwnApiLogsIn)
{
	const int nHoldMs = 3000;
	CHeldLookup lookup(nHoldMs);
	CTestFront front;
	ASSERT_TRUE(front.Start({"--records", "full", "--rate", "200"}));
	CTempDir parentDir;
	CTempDir childDir;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(parentDir.Prefix().c_str());
	ASSERT_NE(pApi, nullptr);
	for (const char *name : {"tcp://md1.lookup.invalid:17001", "tcp://md2.lookup.invalid:17001"}) {
		std::string address = name;
		pApi->RegisterFront(&address[0]);
	}
	pApi->Init();
	EXPECT_TRUE(WaitUntil([&] { return lookup.InFlight() == 2; }));
	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		g_bForkedChild = true;
		exit(MakeOwnApi(pApi, front.Address(), childDir.Prefix()));
	}
	EXPECT_EQ(WaitForChild(pid, 10000), 0) << "-1: still running after 10 s, killed; 128 + n: signal n; 21-24: "
						  "its own API failed";
	auto start = std::chrono::steady_clock::now();
	pApi->Release();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(nHoldMs + 1500));
}

using MdApiForkAtTheFront = ForkAtTheFront<CPelkoFtdcMdApi>;

// A forked child that only waits, as a worker of a pool does, holding its
// copies of the parent's descriptors: at most the time given, or until End,
// which ends it by its pid.
class CWorker
{
public:
	~CWorker() { End(); }

	bool Start(int nBoundMs)
	{
		int toWorker[2];
		if (pipe(toWorker) != 0)
			return false;
		fflush(stdout);
		m_pid = fork();
		if (m_pid == 0) {
			g_bForkedChild = true;
			close(toWorker[1]);
			pollfd entry = {toWorker[0], POLLIN, 0};
			poll(&entry, 1, nBoundMs);
			_exit(0);
		}
		close(toWorker[0]);
		m_fd = toWorker[1];
		return m_pid > 0;
	}
	bool Alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
	void End()
	{
		if (m_fd >= 0)
			close(m_fd);
		m_fd = -1;
		if (m_pid > 0) {
			kill(m_pid, SIGKILL);
			WaitForChild(m_pid, 10000);
		}
		m_pid = -1;
	}

private:
	pid_t m_pid = -1;
	int m_fd = -1;
};

// A worker forked while the parent's API is logged in outlives the parent's
// Release: the front's session ends at once all the same, as the worker's
// copy of the socket no longer holds it open. It may end in a clean close or
// in a reset (records the API had not read yet at Release).
TEST_F(MdApiForkAtTheFront, TheParentsReleaseEndsItsConnectionWithAWorkerAlive)
{
	LogInAndReceive(CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str()), &m_Spi);
	ASSERT_FALSE(HasFatalFailure());
	CWorker worker;
	ASSERT_TRUE(worker.Start(20000));
	m_pApi->Release();
	m_pApi = nullptr;
	EXPECT_TRUE(m_Front.WaitForLog("] disconnected\n", 3000))
		<< "the front still had the session 3 s after Release, the worker alive";
	EXPECT_TRUE(worker.Alive()) << "the worker ended before the check";
}

// A worker forked while the API's first connects wait at fronts whose accept
// queues are full, which the fronts empty later. Every connect the API ends
// in its own process ends at the front too, so that the worker's copies of
// their sockets connect nothing: an attempt given up after the connect wait,
// the front a pass did not take of two that were ready, and the attempt that
// Release cut short. The fronts hold the parent's one session at the end,
// none after Release.
struct ConnectCase {
	const char *name;
	int fronts;
	int connectWaitMs;
	// How long after the fork the fronts begin to accept.
	int acceptAfterMs;
	bool releaseFirst;
	int held;
};

void PrintTo(const ConnectCase &c, std::ostream *os)
{
	*os << c.name;
}

const ConnectCase CONNECT_CASES[] = {
	{"AnAttemptGivenUp", 1, 300, 800, false, 1},
	{"TheFrontNotTaken", 2, 5000, 0, false, 1},
	{"AnAttemptReleaseCutShort", 1, 5000, 300, true, 0},
};

class MdApiForkWhileConnecting : public ::testing::TestWithParam<ConnectCase>
{
protected:
	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		CAPIConnecterManager::SetConnectWait(5000);
		CAPISessionFactory::SetRetryInterval(5000);
	}

	CTempDir m_Dir;
	CRecordingMdSpi m_Spi;
	CPelkoFtdcMdApi *m_pApi = nullptr;
};

TEST_P(MdApiForkWhileConnecting, NoConnectOfTheApisReachesTheFrontThroughTheWorker)
{
	const ConnectCase &c = GetParam();
	CSilentFront fronts[2];
	for (int i = 0; i < c.fronts; i++) {
		if (!fronts[i].IsSilent() || fronts[i].Connecting() < 0)
			GTEST_SKIP() << "the listen backlog does not fill, or the TCP table cannot be read, on this system";
	}
	CAPIConnecterManager::SetConnectWait(c.connectWaitMs);
	CAPISessionFactory::SetRetryInterval(200);
	m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str());
	ASSERT_NE(m_pApi, nullptr);
	m_pApi->RegisterSpi(&m_Spi);
	for (int i = 0; i < c.fronts; i++) {
		std::string address = fronts[i].Address();
		m_pApi->RegisterFront(&address[0]);
	}
	m_pApi->Init();
	// The worker is forked once the first pass has a connect under way to
	// every front.
	auto connecting = [&] {
		for (int i = 0; i < c.fronts; i++) {
			if (fronts[i].Connecting() == 0)
				return false;
		}
		return true;
	};
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!connecting() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	ASSERT_TRUE(connecting()) << "no connect under way after 10 s";
	CWorker worker;
	ASSERT_TRUE(worker.Start(30000));
	if (c.releaseFirst) {
		m_pApi->Release();
		m_pApi = nullptr;
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(c.acceptAfterMs));
	// Long enough for a SYN the fronts dropped to come again (after 1 s, then
	// 3 s, of its connect).
	std::vector<std::thread> accepting;
	for (int i = 0; i < c.fronts; i++)
		accepting.emplace_back([&fronts, i] { fronts[i].AcceptFor(4000); });
	for (std::thread &thread : accepting)
		thread.join();
	// A connection the API does not keep may be ended only just after the
	// fronts took it: the count comes down to what is held, and stays.
	auto held = [&] {
		int n = 0;
		for (int i = 0; i < c.fronts; i++)
			n += fronts[i].Established();
		return n == c.held;
	};
	EXPECT_TRUE(WaitUntil(held) && HoldsFor(held, 300))
		<< fronts[0].Established() + fronts[1].Established() << " connections the fronts hold";
	EXPECT_TRUE(worker.Alive()) << "the worker ended before the check";
}

INSTANTIATE_TEST_SUITE_P(Cases, MdApiForkWhileConnecting, ::testing::ValuesIn(CONNECT_CASES),
	[](const ::testing::TestParamInfo<ConnectCase> &info) { return std::string(info.param.name); });

// The parent's callbacks, passed on to the recording callback object; once
// armed, the next record's callback forks, and the child ends with the
// status its step gives.
class CForkingMdSpi : public CPelkoFtdcMdSpi
{
public:
	CForkingMdSpi(CRecordingMdSpi &spi, std::function<int()> child) : m_Spi(spi), m_Child(std::move(child)) {}
	void OnFrontConnected() override { m_Spi.OnFrontConnected(); }
	void OnFrontDisconnected(int nReason) override { m_Spi.OnFrontDisconnected(nReason); }
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override
	{
		m_Spi.OnRspUserLogin(p, i, n, l);
	}
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override
	{
		m_Spi.OnRtnDepthMarketData(p);
		if (!m_bArmed.exchange(false))
			return;
		fflush(stdout);
		pid_t pid = fork();
		if (pid == 0) {
			g_bForkedChild = true;
			exit(m_Child());
		}
		m_nChild.store(pid);
	}

	void Arm() { m_bArmed.store(true); }
	// The child's pid once the callback has forked, -1 when the fork failed.
	pid_t Child() const { return m_nChild.load(); }

private:
	CRecordingMdSpi &m_Spi;
	std::function<int()> m_Child;
	std::atomic<bool> m_bArmed{false};
	std::atomic<pid_t> m_nChild{0};
};

// A fork made from a callback, on the API's own thread: the child, a copy of
// that thread in the middle of the callback, makes an API of its own, which
// logs in and receives, and ends; the parent's session goes on. (The
// callback object outlives the API, which TearDown releases.)
class MdApiForkFromACallback : public ForkAtTheFront<CPelkoFtdcMdApi>
{
protected:
	CForkingMdSpi m_ForkingSpi{m_Spi, [this] { return MakeOwnApi(m_pApi, m_Front.Address(), m_ChildDir.Prefix()); }};
};

TEST_F(MdApiForkFromACallback, TheChildMakesItsOwnApi)
{
	LogInAndReceive(CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str()), &m_ForkingSpi);
	ASSERT_FALSE(HasFatalFailure());
	m_ForkingSpi.Arm();
	ASSERT_TRUE(m_Spi.WaitFor([&] { return m_ForkingSpi.Child() != 0; }));
	ASSERT_GT(m_ForkingSpi.Child(), 0);
	ExpectTheParentGoesOn(m_ForkingSpi.Child());
}

// The user API's callbacks the parent watches, passed on to the recording
// market-data callback object.
class CUserSpiToMdSpi : public CPelkoFtdcUserSpi
{
public:
	explicit CUserSpiToMdSpi(CPelkoFtdcMdSpi &spi) : m_Spi(spi) {}
	void OnFrontConnected() override { m_Spi.OnFrontConnected(); }
	void OnFrontDisconnected(int nReason) override { m_Spi.OnFrontDisconnected(nReason); }
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override
	{
		m_Spi.OnRspUserLogin(p, i, n, l);
	}
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override { m_Spi.OnRtnDepthMarketData(p); }

private:
	CPelkoFtdcMdSpi &m_Spi;
};

// What a child does with the parent's user API; its exit status, as above.
typedef int (*UserApiChildStep)(CPelkoFtdcUserApi *pParentApi);

int ReleaseUserApi(CPelkoFtdcUserApi *pApi)
{
	pApi->Release();
	return 0;
}

// A request the engine builds, a generated one, a subscription, Join and the
// trading day all fail at once; Release last.
int CallUserApi(CPelkoFtdcUserApi *pApi)
{
	CChildChecks checks;
	CPelkoFtdcReqUserLoginField login = DemoLogin();
	CPelkoFtdcQryInstrumentField query;
	memset(&query, 0, sizeof(query));
	char id[] = "au2706";
	char *ids[] = {id};
	checks.Expect(pApi->ReqUserLogin(&login, 3) == -1);
	checks.Expect(pApi->ReqQryInstrument(&query, 4) == -1);
	checks.Expect(pApi->SubscribeMarketData(ids, 1) == -1);
	checks.Expect(pApi->Join() == 0);
	checks.Expect(std::strcmp(pApi->GetTradingDay(), "") == 0);
	pApi->Release();
	return checks.Status();
}

struct UserApiForkCase {
	const char *name;
	UserApiChildStep child;
};

void PrintTo(const UserApiForkCase &c, std::ostream *os)
{
	*os << c.name;
}

const UserApiForkCase USER_API_FORK_CASES[] = {
	{"ChildReleases", ReleaseUserApi},
	{"ChildCallsAndReleases", CallUserApi},
};

class UserApiFork : public ForkAtTheFront<CPelkoFtdcUserApi>, public ::testing::WithParamInterface<UserApiForkCase>
{
protected:
	CUserSpiToMdSpi m_UserSpi{m_Spi};
};

TEST_P(UserApiFork, ChildEndsInTimeAndTheParentSessionGoesOn)
{
	const UserApiForkCase &c = GetParam();
	LogInAndReceive(CPelkoFtdcUserApi::CreateFtdcUserApi(m_Dir.Prefix().c_str()), &m_UserSpi);
	ASSERT_FALSE(HasFatalFailure());
	ForkAndExpectTheParentGoesOn([&] { return c.child(m_pApi); });
}

INSTANTIATE_TEST_SUITE_P(Cases, UserApiFork, ::testing::ValuesIn(USER_API_FORK_CASES),
	[](const ::testing::TestParamInfo<UserApiForkCase> &info) { return std::string(info.param.name); });

}

// A copy started by the sweep runs one fork instead of the tests.
int main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], RUN_OPTION) == 0) {
		if (argc != 6) {
			fprintf(stderr, "fork-after-init run: expected front parent-flow child-flow delay-us\n");
			return RUN_BAD_ARGUMENTS;
		}
		return RunForkAfterInit(argv[2], argv[3], argv[4], atoi(argv[5]));
	}
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}

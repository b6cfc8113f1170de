// A program that forks while its market-data API (or the user API below it,
// used directly) runs, logged in at the loopback test front with records
// flowing: the child, which has none of the API's threads, ends in time
// whatever it does with the parent's API, and the parent's session goes on
// untouched. A child may make an API of its own. (Not labelled for
// ThreadSanitizer, which ends a child of a process with threads that starts
// a thread, as the child's own API does.)
#include "DemoLogin.h"
#include "PelkoFtdcMdApi.h"
#include "PelkoFtdcUserApi.h"
#include "RecordingMdSpi.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

// Set in the child. Under AddressSanitizer its leak check would report what
// the parent's threads hold (their stacks and thread-local data are not in
// the child, which the check cannot tell): the child leaves the leak check
// to the parent.
static bool g_bForkedChild = false;
#if defined(__SANITIZE_ADDRESS__)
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

// The child's status, or -1 when it had not ended within the bound and was
// killed.
int WaitForChild(pid_t pid, int timeoutMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	int status = 0;
	while (std::chrono::steady_clock::now() < deadline) {
		if (waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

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

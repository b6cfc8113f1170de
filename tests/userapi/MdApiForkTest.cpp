// A program that forks while its market-data API runs, logged in at the
// loopback test front with records flowing: the child, which has none of the
// API's threads, ends in time whatever it does with the parent's API, and
// the parent's session goes on untouched. A child may make an API of its
// own. (Not labelled for ThreadSanitizer, which ends a child of a process
// with threads that starts a thread, as the child's own API does.)
#include "DemoLogin.h"
#include "PelkoFtdcMdApi.h"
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

// Every call does nothing and gives failure; Release last.
int CallEverything(CPelkoFtdcMdApi *pApi, const std::string &front, const std::string &)
{
	int status = 0;
	int step = 10;
	auto expect = [&](bool held) {
		step++;
		if (!held && status == 0)
			status = step;
	};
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
	expect(user.LoginMode == '7');
	pApi->Init();
	expect(pApi->Join() == 0);
	expect(std::strcmp(pApi->GetTradingDay(), "") == 0);
	expect(pApi->SubscribeMarketData(ids, 1) == -1);
	expect(pApi->UnSubscribeMarketData(ids, 1) == -1);
	expect(pApi->SubscribeForQuoteRsp(ids, 1) == -1);
	expect(pApi->UnSubscribeForQuoteRsp(ids, 1) == -1);
	expect(pApi->ReqUserLogin(&login, 3) == -1);
	expect(pApi->ReqUserLogout(&logout, 4) == -1);
	expect(pApi->ReqQryMulticastInstrument(&query, 5) == -1);
	pApi->Release();
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	expect(spi.Calls().empty());
	return status;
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

class MdApiFork : public ::testing::TestWithParam<ForkCase>
{
protected:
	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		if (HasFailure())
			printf("front log:\n%s\n", m_Front.Log().c_str());
	}

	// The child's status, or -1 when it had not ended within the bound and
	// was killed.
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

	CTestFront m_Front;
	CTempDir m_Dir;
	CTempDir m_ChildDir;
	CRecordingMdSpi m_Spi;
	CPelkoFtdcMdApi *m_pApi = nullptr;
};

TEST_P(MdApiFork, ChildEndsInTimeAndTheParentSessionGoesOn)
{
	const ForkCase &c = GetParam();
	ASSERT_TRUE(m_Front.Start({"--records", "full", "--rate", "200"}));
	m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str());
	ASSERT_NE(m_pApi, nullptr);
	m_pApi->RegisterSpi(&m_Spi);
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

	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		g_bForkedChild = true;
		exit(c.child(m_pApi, address, c.ownFlowFolder ? m_ChildDir.Prefix() : m_Dir.Prefix()));
	}

	EXPECT_EQ(WaitForChild(pid, 5000), 0) << "-1: still running after 5 s, killed; 128 + n: ended by signal n";
	const size_t seen = m_Spi.DepthCountOf("cu2702");
	EXPECT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("cu2702") >= seen + 50; }))
		<< "the parent's records stopped after the child ended";
	EXPECT_EQ(m_Spi.Count("OnFrontDisconnected"), 0u);
	// The parent's API still takes requests on its session.
	char other[] = "al2702";
	char *more[] = {other};
	EXPECT_EQ(m_pApi->SubscribeMarketData(more, 1), 0);
	EXPECT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("al2702") >= 5; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, MdApiFork, ::testing::ValuesIn(FORK_CASES),
	[](const ::testing::TestParamInfo<ForkCase> &info) { return std::string(info.param.name); });

}

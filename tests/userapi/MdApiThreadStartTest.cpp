// The market-data API whose threads cannot all be started (as under a small
// process limit): Init says which one did not start and why, starts nothing
// and connects nowhere, Release returns at once, and a later Init starts the
// API as usual. Each of the API's threads fails in turn.
// test-label: threads
#include "FailingThreadStart.h"
#include "PelkoFtdcMdApi.h"
#include "RecordingMdSpi.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

struct CCase {
	const char *name;
	bool udp;
	bool multicast;
	// The thread start that fails, counted from the first of Init's.
	int failing;
	// The threads a whole start makes.
	int threads;
	const char *thread;
};

const CCase CASES[] = {
	{"TheApiReactor", false, false, 1, 2, "the API reactor's thread"},
	{"TheConnecter", false, false, 2, 2, "the connecter's thread"},
	{"TheUdpReceiver", true, false, 3, 4, "the UDP receiver's thread"},
	{"TheUdpReceiversConnecter", true, false, 4, 4, "the UDP receiver's connecter thread"},
	{"TheMulticastReceiver", true, true, 3, 3, "the multicast receiver's thread"},
};

// Cases are named by their name, in test names too.
void PrintTo(const CCase &c, std::ostream *os)
{
	*os << c.name;
}

class MdApiThreadStart : public ::testing::TestWithParam<CCase>
{
protected:
	void SetUp() override { ASSERT_TRUE(m_front.Start()); }

	CPelkoFtdcMdApi *Create()
	{
		const CCase &c = GetParam();
		CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_dir.Prefix().c_str(), c.udp, c.multicast);
		if (pApi != nullptr) {
			pApi->RegisterSpi(&m_spi);
			std::string address = m_front.Address();
			pApi->RegisterFront(&address[0]);
		}
		return pApi;
	}

	// Init with the case's thread start failing: its one line.
	std::string FailingInit(CPelkoFtdcMdApi *pApi)
	{
		m_starts.Reset(GetParam().failing);
		CStdoutCapture capture;
		pApi->Init();
		return capture.Finish();
	}

	std::string Expected() const
	{
		return std::string("Init: ") + GetParam().thread + " could not be started: Resource temporarily unavailable\n";
	}

	// The call's result, bounded: one that has not returned within the time
	// ends the test program.
	template <class F>
	static auto Within(const char *pszCall, int timeoutMs, F call) -> decltype(call())
	{
		auto returned = std::make_shared<std::promise<decltype(call())>>();
		std::future<decltype(call())> done = returned->get_future();
		std::thread([call, returned] { returned->set_value(call()); }).detach();
		if (done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
			ADD_FAILURE() << pszCall << " has not returned after " << timeoutMs << " ms";
			fflush(nullptr);
			_exit(1);
		}
		return done.get();
	}
	static int Join(CPelkoFtdcMdApi *pApi)
	{
		return Within("Join", 10000, [pApi] { return pApi->Join(); });
	}
	static bool ReleaseWithin(CPelkoFtdcMdApi *pApi, int timeoutMs)
	{
		return Within("Release", timeoutMs, [pApi] {
			pApi->Release();
			return true;
		});
	}

	CTestFront m_front;
	CTempDir m_dir;
	CRecordingMdSpi m_spi;
	CFailingThreadStart m_starts{0};
};

TEST_P(MdApiThreadStart, InitSaysSoStartsNothingAndALaterInitConnects)
{
	CPelkoFtdcMdApi *pApi = Create();
	ASSERT_NE(pApi, nullptr);
	EXPECT_EQ(FailingInit(pApi), Expected());
	EXPECT_EQ(Join(pApi), 0);
	// Nothing was asked of the connecter: no connect reaches the front.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(m_front.Log().find("connected from"), std::string::npos) << m_front.Log();
	EXPECT_EQ(m_spi.Count("OnFrontConnected"), 0u);

	// Once threads can start, Init starts every one of them and connects.
	m_starts.Reset(0);
	pApi->Init();
	EXPECT_EQ(m_starts.Count(), GetParam().threads);
	EXPECT_TRUE(m_spi.WaitForCalls("OnFrontConnected", 1, 10000)) << m_front.Log();
	// Init has run whole: a further one starts nothing.
	pApi->Init();
	EXPECT_EQ(m_starts.Count(), GetParam().threads);
	ASSERT_TRUE(ReleaseWithin(pApi, 10000));
}

TEST_P(MdApiThreadStart, ReleaseAfterTheFailedInitReturnsAtOnce)
{
	CPelkoFtdcMdApi *pApi = Create();
	ASSERT_NE(pApi, nullptr);
	EXPECT_EQ(FailingInit(pApi), Expected());
	auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(ReleaseWithin(pApi, 10000));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(Threads, MdApiThreadStart, ::testing::ValuesIn(CASES),
			 [](const ::testing::TestParamInfo<CCase> &info) { return std::string(info.param.name); });

} // namespace

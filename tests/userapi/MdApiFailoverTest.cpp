// The market-data API against fronts whose sessions end before they are
// established: a front that refuses the handshake or the verification (the
// API ends such a session itself) and one that accepts and closes at once.
// After such a session the next attempt waits as after an attempt that
// connected nothing and starts at the next front, so that a working front
// beside them is reached without a storm of connections, and once that
// front has gone the failing one sees no storm either. Each case is a test
// of its own, so that the long ones run side by side.
// test-label: threads
#include "DemoLogin.h"
#include "LoopbackServer.h"
#include "PelkoFtdcMdApi.h"
#include "RecordingMdSpi.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

// How the failing front fails.
enum class EFailing { RefuseHandshake, BadVerify, Closing };
// Whether a working front is registered, and when.
enum class EWorking { None, AtInit, OneSecondLater };

struct FailoverCase {
	const char *name;
	EFailing failing;
	EWorking working;
};

void PrintTo(const FailoverCase &c, std::ostream *os)
{
	*os << c.name;
}

const FailoverCase CASES[] = {
	{"RefusedHandshakeThenAWorkingFront", EFailing::RefuseHandshake, EWorking::OneSecondLater},
	{"RefusedVerificationThenAWorkingFront", EFailing::BadVerify, EWorking::OneSecondLater},
	{"ClosingFrontBesideAWorkingOne", EFailing::Closing, EWorking::AtInit},
	{"RefusedHandshakeAlone", EFailing::RefuseHandshake, EWorking::None},
	{"ClosingFrontAlone", EFailing::Closing, EWorking::None},
};

// A login within this time of Init.
const int LOGIN_WITHIN_MS = 15000;
// A failing front alone is watched this long; after the working front has
// gone, the shorter time.
const int ALONE_MS = 20000;
const int AFTER_WORKING_MS = 10000;
// The most connections the failing front may see meanwhile.
const int MAX_CONNECTIONS = 10;

int CountLines(const std::string &text, const std::string &part)
{
	std::istringstream in(text);
	std::string line;
	int n = 0;
	while (std::getline(in, line))
		n += line.find(part) != std::string::npos;
	return n;
}

class MdApiFailover : public ::testing::TestWithParam<FailoverCase>
{
protected:
	void SetUp() override
	{
		const FailoverCase &c = GetParam();
		if (c.failing == EFailing::Closing) {
			m_pCloser.reset(new CLoopbackServer);
			ASSERT_TRUE(m_pCloser->IsListening());
			m_pCloser->Start([](CLoopbackServer::CConnection &) {});
		} else {
			ASSERT_TRUE(m_Failing.Start(
				{"--fault", c.failing == EFailing::RefuseHandshake ? "refuse-handshake" : "bad-verify"}));
		}
		if (c.working != EWorking::None) {
			ASSERT_TRUE(m_Working.Start());
		}
		m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str());
		ASSERT_NE(m_pApi, nullptr);
		m_pApi->RegisterSpi(&m_Spi);
	}
	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		if (m_pCloser)
			m_pCloser->Stop();
		if (HasFailure())
			printf("failing front log:\n%s\nworking front log:\n%s\n", m_Failing.Log().c_str(),
			       m_Working.Log().c_str());
	}

	void Register(const std::string &address)
	{
		std::string copy = address;
		m_pApi->RegisterFront(&copy[0]);
	}

	// The connections the failing front has accepted.
	int FailingConnections()
	{
		if (m_pCloser)
			return m_pCloser->GetAccepted();
		return CountLines(m_Failing.Log(), "connected from");
	}

	CTestFront m_Failing;
	std::unique_ptr<CLoopbackServer> m_pCloser;
	CTestFront m_Working;
	CTempDir m_Dir;
	CRecordingMdSpi m_Spi;
	CPelkoFtdcMdApi *m_pApi = nullptr;
};

TEST_P(MdApiFailover, Run)
{
	const FailoverCase &c = GetParam();
	Register(m_pCloser ? "tcp://127.0.0.1:" + std::to_string(m_pCloser->GetPort()) : m_Failing.Address());
	if (c.working == EWorking::AtInit)
		Register(m_Working.Address());
	auto start = std::chrono::steady_clock::now();
	auto elapsedMs = [&start] {
		return static_cast<int>(
			std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
	};
	m_pApi->Init();

	if (c.working == EWorking::None) {
		std::this_thread::sleep_for(std::chrono::milliseconds(ALONE_MS));
		int connections = FailingConnections();
		EXPECT_LE(connections, MAX_CONNECTIONS);
		// Tried again, after the wait.
		EXPECT_GE(connections, 2);
		if (c.failing != EFailing::Closing) {
			int handshakes = CountLines(m_Failing.Log(), "handshake request");
			EXPECT_GE(handshakes, 2);
			EXPECT_LE(handshakes, MAX_CONNECTIONS);
			// Each refusal ends its session with the reason of a failed
			// handshake, after the error.
			EXPECT_GE(m_Spi.Count("OnRspError"), 2u);
			size_t ended = 0;
			for (const CRecordingMdSpi::CCall &call : m_Spi.Calls())
				ended += call.name == "OnFrontDisconnected" && call.number == 0xA002;
			EXPECT_GE(ended, 2u);
		}
		EXPECT_EQ(m_Spi.Count("OnFrontConnected"), 0u);
		return;
	}

	if (c.working == EWorking::OneSecondLater) {
		std::this_thread::sleep_for(std::chrono::seconds(1));
		Register(m_Working.Address());
	}
	ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontConnected", 1, std::max(0, LOGIN_WITHIN_MS - elapsedMs())))
		<< "no front connected; the failing front saw " << FailingConnections() << " connections";
	CPelkoFtdcReqUserLoginField login = DemoLogin();
	ASSERT_EQ(m_pApi->ReqUserLogin(&login, 7), 0);
	ASSERT_TRUE(m_Spi.WaitFor(
		[&] {
			for (const CRecordingMdSpi::CCall &call : m_Spi.Calls())
				if (call.name == "OnRspUserLogin" && call.errorID == 0)
					return true;
			return false;
		},
		std::max(0, LOGIN_WITHIN_MS - elapsedMs())))
		<< "no login";
	EXPECT_LE(FailingConnections(), MAX_CONNECTIONS);

	// The working front goes: its session was established, so the next
	// attempt follows at once; from then on only the failing front answers,
	// and that without a storm.
	m_Working.Stop();
	ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontDisconnected", 1, 5000));
	std::this_thread::sleep_for(std::chrono::milliseconds(AFTER_WORKING_MS));
	EXPECT_LE(FailingConnections(), MAX_CONNECTIONS);
}

INSTANTIATE_TEST_SUITE_P(Fronts, MdApiFailover, ::testing::ValuesIn(CASES),
			 [](const ::testing::TestParamInfo<FailoverCase> &info) { return std::string(info.param.name); });

} // namespace

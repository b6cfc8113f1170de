// The market-data API against the loopback test front: connect, log in,
// subscribe, and the depth records that arrive, full and compact; the split
// of a long subscription into packages; the store emptied when the session
// is lost; no callback object; Release behind a slow callback.
// test-label: threads
#include "BoundedWait.h"
#include "DemoLogin.h"
#include "PelkoFtdcMdApi.h"
#include "RecordingMdSpi.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const TRADING_DAY = "20261215";

// The lines of the front's log that contain the text.
std::vector<std::string> LogLines(const CTestFront &front, const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(front.Log());
	std::string line;
	while (std::getline(in, line))
		if (line.find(text) != std::string::npos)
			out.push_back(line);
	return out;
}

// The number of ids a subscription line of the front names: "sub-md a,b"
// or "sub-md (none); unknown a,b".
int IdsInLine(const std::string &line)
{
	std::string tail = line.substr(line.find("] sub-md ") + 9);
	int n = 0;
	std::string part;
	std::istringstream parts(tail);
	while (std::getline(parts, part, ';')) {
		const std::string unknown = " unknown ";
		if (part.compare(0, unknown.size(), unknown) == 0)
			part = part.substr(unknown.size());
		if (part.empty() || part == "(none)")
			continue;
		n += 1 + (int)std::count(part.begin(), part.end(), ',');
	}
	return n;
}

// A free loopback port, for a front started later.
int FreePort()
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = 0;
	socklen_t len = sizeof(a);
	int port = 0;
	if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
	    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
		port = ntohs(a.sin_port);
	close(s);
	return port;
}

class MdApiFront : public ::testing::Test
{
protected:
	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		m_pApi = nullptr;
		if (HasFailure())
			printf("front log:\n%s\n", m_Front.Log().c_str());
	}

	bool StartFront(std::vector<std::string> options)
	{
		options.insert(options.end(), {"--trading-day", TRADING_DAY, "--rate", "50"});
		return m_Front.Start(options);
	}

	void Create(CPelkoFtdcMdSpi *pSpi)
	{
		m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str());
		ASSERT_NE(m_pApi, nullptr);
		if (pSpi != nullptr)
			m_pApi->RegisterSpi(pSpi);
		std::string address = m_Front.Address();
		m_pApi->RegisterFront(&address[0]);
	}

	int Login()
	{
		CPelkoFtdcReqUserLoginField login = DemoLogin();
		return m_pApi->ReqUserLogin(&login, 7);
	}

	// Connects and logs in with the recording callback object.
	void ConnectAndLogin()
	{
		Create(&m_Spi);
		m_pApi->Init();
		ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontConnected")) << "no connection";
		ASSERT_EQ(Login(), 0);
		ASSERT_TRUE(m_Spi.WaitForCalls("OnRspUserLogin")) << "no login answer";
	}

	int Subscribe(const std::vector<std::string> &instruments)
	{
		std::vector<std::string> copy = instruments;
		std::vector<char *> ids;
		for (std::string &s : copy)
			ids.push_back(&s[0]);
		return m_pApi->SubscribeMarketData(ids.data(), (int)ids.size());
	}

	CTestFront m_Front;
	CTempDir m_Dir;
	CRecordingMdSpi m_Spi;
	CPelkoFtdcMdApi *m_pApi = nullptr;
};

// Full records arrive as the front sent them: text, prices, the no-value
// marker and the volume that grows with every record.
TEST_F(MdApiFront, FullRecordsCarryTheValuesSent)
{
	ASSERT_TRUE(StartFront({"--records", "full", "--count", "3"}));
	ConnectAndLogin();
	EXPECT_STREQ(m_pApi->GetTradingDay(), TRADING_DAY);
	ASSERT_EQ(Subscribe({"cu2702", "au2706"}), 0);
	ASSERT_TRUE(m_Spi.WaitFor([&] {
		return m_Spi.DepthCountOf("cu2702") >= 3 && m_Spi.DepthCountOf("au2706") >= 3;
	}));
	EXPECT_EQ(m_Spi.Subscribed(), (std::vector<std::string>{"cu2702", "au2706"}));
	struct Expected {
		const char *id;
		double preSettlement;
		double upperLimit;
		double lowerLimit;
	};
	for (const Expected &e : {Expected{"cu2702", 75000, 82500, 67500}, Expected{"au2706", 560.5, 616.55, 504.45}}) {
		SCOPED_TRACE(e.id);
		std::vector<CPelkoFtdcDepthMarketDataField> records = m_Spi.DepthOf(e.id);
		ASSERT_EQ(records.size(), 3u);
		int lastVolume = 0;
		for (const CPelkoFtdcDepthMarketDataField &d : records) {
			EXPECT_STREQ(d.ExchangeID, "PKFE");
			EXPECT_STREQ(d.ExchangeInstID, e.id);
			EXPECT_STREQ(d.TradingDay, TRADING_DAY);
			EXPECT_EQ(strlen(d.UpdateTime), 8u);
			EXPECT_EQ(d.PreSettlementPrice, e.preSettlement);
			// Limits lie on the price grid: within a tick of 10% off.
			EXPECT_NEAR(d.UpperLimitPrice, e.upperLimit, 0.021);
			EXPECT_NEAR(d.LowerLimitPrice, e.lowerLimit, 0.021);
			EXPECT_EQ(d.BandingUpperPrice, d.UpperLimitPrice);
			EXPECT_EQ(d.ClosePrice, DBL_MAX);
			EXPECT_EQ(d.SettlementPrice, DBL_MAX);
			EXPECT_EQ(d.CurrDelta, DBL_MAX);
			EXPECT_EQ(d.PreDelta, 0.0);
			EXPECT_GT(d.Volume, lastVolume);
			lastVolume = d.Volume;
			EXPECT_GE(d.HighestPrice, d.LastPrice);
			EXPECT_LE(d.LowestPrice, d.LastPrice);
			EXPECT_LT(d.BidPrice1, d.AskPrice1);
			EXPECT_LT(d.BidPrice5, d.BidPrice1);
		}
	}
}

// Compact records: the first of an instrument carries every part, the later
// ones only the moving parts; what they lack comes from the stored record.
TEST_F(MdApiFront, CompactRecordsMergedIntoTheStoredRecord)
{
	ASSERT_TRUE(StartFront({"--records", "compact", "--count", "4"}));
	ConnectAndLogin();
	ASSERT_EQ(Subscribe({"ag2706"}), 0);
	ASSERT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("ag2706") >= 4; }));
	std::vector<CPelkoFtdcDepthMarketDataField> records = m_Spi.DepthOf("ag2706");
	ASSERT_EQ(records.size(), 4u);
	int lastVolume = 0;
	for (const CPelkoFtdcDepthMarketDataField &d : records) {
		EXPECT_STREQ(d.ExchangeID, "PKFE");
		EXPECT_STREQ(d.TradingDay, TRADING_DAY);
		EXPECT_EQ(d.PreSettlementPrice, 7500.0);
		EXPECT_EQ(d.BandingUpperPrice, 8250.0);
		EXPECT_EQ(d.BandingLowerPrice, 6750.0);
		EXPECT_EQ(d.UpperLimitPrice, 8250.0);
		EXPECT_EQ(d.ClosePrice, DBL_MAX);
		EXPECT_STREQ(d.ExchangeInstID, "") << "no part carries it";
		EXPECT_GT(d.Volume, lastVolume);
		lastVolume = d.Volume;
		EXPECT_GT(d.AskPrice5, d.AskPrice1);
		EXPECT_GT(d.AveragePrice, 0.0);
	}
}

// A subscription's ids leave 34 to a package.
TEST_F(MdApiFront, SubscriptionSplitIntoPackagesOf34)
{
	ASSERT_TRUE(StartFront({"--records", "full", "--count", "1"}));
	ConnectAndLogin();
	struct Case {
		int ids;
		std::vector<int> perPackage;
	};
	const Case cases[] = {{34, {34}}, {35, {34, 1}}, {70, {34, 34, 2}}, {0, {0}}};
	int packagesBefore = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.ids);
		std::vector<std::string> ids;
		for (int i = 0; i < c.ids; i++)
			ids.push_back("x" + std::to_string(c.ids) + "_" + std::to_string(i));
		ASSERT_EQ(Subscribe(ids), 0);
		const size_t want = packagesBefore + c.perPackage.size();
		ASSERT_TRUE(WaitUntil([&] { return LogLines(m_Front, "] sub-md ").size() >= want; }));
		std::vector<std::string> lines = LogLines(m_Front, "] sub-md ");
		ASSERT_EQ(lines.size(), want);
		for (size_t k = 0; k < c.perPackage.size(); k++) {
			const std::string &line = lines[packagesBefore + k];
			EXPECT_EQ(IdsInLine(line), c.perPackage[k]) << line;
		}
		packagesBefore = (int)want;
	}
}

// When the session is lost the store is emptied: a compact record from the
// next session starts from a zeroed record, not from what the lost one left.
TEST_F(MdApiFront, StoreEmptiedWhenTheSessionIsLost)
{
	const int secondPort = FreePort();
	ASSERT_GT(secondPort, 0);
	ASSERT_TRUE(StartFront({"--records", "full", "--count", "2"}));
	CTestFront second;
	Create(&m_Spi);
	std::string secondAddress = "tcp://127.0.0.1:" + std::to_string(secondPort);
	m_pApi->RegisterFront(&secondAddress[0]);
	m_pApi->Init();
	ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontConnected"));
	ASSERT_EQ(Login(), 0);
	ASSERT_TRUE(m_Spi.WaitForCalls("OnRspUserLogin"));
	ASSERT_EQ(Subscribe({"cu2702"}), 0);
	ASSERT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("cu2702") >= 2; }));
	EXPECT_STREQ(m_Spi.DepthOf("cu2702").back().ExchangeInstID, "cu2702");

	ASSERT_TRUE(second.Start({"--port", std::to_string(secondPort), "--records", "compact", "--count", "1",
		"--trading-day", TRADING_DAY}));
	m_Front.Stop();
	ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontDisconnected"));
	ASSERT_TRUE(m_Spi.WaitForCalls("OnFrontConnected", 2, 15000)) << second.Log();
	ASSERT_EQ(Login(), 0);
	ASSERT_TRUE(m_Spi.WaitForCalls("OnRspUserLogin", 2));
	ASSERT_EQ(Subscribe({"cu2702"}), 0);
	ASSERT_TRUE(m_Spi.WaitFor([&] { return m_Spi.DepthCountOf("cu2702") >= 3; })) << second.Log();
	CPelkoFtdcDepthMarketDataField d = m_Spi.DepthOf("cu2702").back();
	EXPECT_STREQ(d.ExchangeInstID, "") << "kept from the lost session";
	EXPECT_STREQ(d.ExchangeID, "PKFE");
	EXPECT_EQ(d.PreSettlementPrice, 75000.0);
}

// Without a callback object the API connects, logs in and receives, and
// every event is dropped; one unregistered midway hears nothing more.
TEST_F(MdApiFront, NoCallbackObject)
{
	ASSERT_TRUE(StartFront({"--records", "mixed", "--count", "6"}));
	Create(nullptr);
	m_pApi->Init();
	// The handshake's end, which no callback reports here, seen by the front.
	ASSERT_TRUE(m_Front.WaitForLog("API key verified"));
	ASSERT_EQ(Login(), 0);
	ASSERT_TRUE(m_Front.WaitForLog("logged in"));
	ASSERT_TRUE(WaitUntil([&] { return Subscribe({"cu2702", "al2702"}) == 0; }));
	ASSERT_TRUE(m_Front.WaitForLog("sent 6 records of al2702"));
	ASSERT_TRUE(m_Front.WaitForLog("sent 6 records of cu2702"));

	// Registered, then taken away before the records come.
	m_pApi->RegisterSpi(&m_Spi);
	char id[] = "au2706";
	char *ids[] = {id};
	m_pApi->RegisterSpi(nullptr);
	ASSERT_EQ(m_pApi->SubscribeMarketData(ids, 1), 0);
	ASSERT_TRUE(m_Front.WaitForLog("sent 6 records of au2706"));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_TRUE(m_Spi.Calls().empty());
}

// A callback of a second while records wait in the socket: Release lets the
// callback under way finish and starts no other, so it returns within about
// that second; what waits is dropped.
TEST_F(MdApiFront, ReleaseDropsWhatWaitsBehindASlowCallback)
{
	struct CSlowSpi : CPelkoFtdcMdSpi {
		std::atomic<int> started{0};
		std::atomic<int> startedAfterRelease{0};
		std::atomic<bool> releaseBegun{false};
		// Set once the test has its answer, so that a Release that waits
		// for the backlog ends soon.
		std::atomic<bool> fast{false};
		void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *) override
		{
			started++;
			if (releaseBegun)
				startedAfterRelease++;
			if (!fast)
				std::this_thread::sleep_for(std::chrono::seconds(1));
		}
	} slow;
	ASSERT_TRUE(m_Front.Start({"--trading-day", TRADING_DAY, "--records", "full", "--rate", "0"}));
	ConnectAndLogin();
	m_pApi->RegisterSpi(&slow);
	ASSERT_EQ(Subscribe({"cu2702"}), 0);
	// The second callback has begun: a second's records at least wait.
	ASSERT_TRUE(WaitUntil([&] { return slow.started >= 2; }, 10000));

	std::atomic<bool> released{false};
	auto begun = std::chrono::steady_clock::now();
	slow.releaseBegun = true;
	std::thread releaser([&] {
		m_pApi->Release();
		released = true;
	});
	bool inTime = WaitUntil([&] { return released.load(); }, 5000);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
	slow.fast = true;
	releaser.join();
	m_pApi = nullptr;
	EXPECT_TRUE(inTime) << "Release still waited after 5 s";
	EXPECT_LT(seconds, 3.0);
	EXPECT_LE(slow.startedAfterRelease.load(), 1);
}

}

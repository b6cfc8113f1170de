// The engine against the loopback test front: handshake, login, the
// handshake failures the front can play, a lost session with reconnection,
// the query gate and the flow files a session leaves.
// test-label: threads
#include "BoundedWait.h"
#include "Date.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestFront.h"
#include "UdpMDUserApiImplBase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What reached the callback object, in order, as one line per call.
class CRecordingSpi : public CPelkoFtdcUserSpi
{
public:
	void OnFrontConnected() override { Add("connected"); }
	void OnFrontDisconnected(int nReason) override
	{
		std::function<void()> hook = Hook(m_onDisconnected);
		if (hook)
			hook();
		Add("disconnected " + std::to_string(nReason));
	}
	void OnRspError(CPelkoFtdcRspInfoField *pInfo, int nRequestID, bool bIsLast) override
	{
		Add("error " + Info(pInfo) + " req " + std::to_string(nRequestID) + (bIsLast ? " last" : ""));
	}
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *pLogin, CPelkoFtdcRspInfoField *pInfo, int nRequestID,
			    bool bIsLast) override
	{
		std::string day = pLogin != nullptr ? pLogin->TradingDay : "-";
		std::function<void(int)> hook = Hook(m_onLogin);
		if (hook)
			hook(pInfo != nullptr ? pInfo->ErrorID : -1);
		Add("login " + Info(pInfo) + " day " + day + " req " + std::to_string(nRequestID) +
		    (bIsLast ? " last" : ""));
	}
	void OnRspQryMulticastInstrument(CPelkoFtdcMulticastInstrumentField *, CPelkoFtdcRspInfoField *pInfo, int nRequestID,
					 bool bIsLast) override
	{
		if (bIsLast)
			Add("qry " + Info(pInfo) + " req " + std::to_string(nRequestID));
	}
	void OnRspUserLogout(CPelkoFtdcUserLogoutField *, CPelkoFtdcRspInfoField *pInfo, int nRequestID, bool) override
	{
		Add("logout " + Info(pInfo) + " req " + std::to_string(nRequestID));
	}

	static std::string Info(CPelkoFtdcRspInfoField *pInfo)
	{
		if (pInfo == nullptr)
			return "(none)";
		return std::to_string(pInfo->ErrorID) + " [" + pInfo->ErrorMsg + "]";
	}

	// Waits, bounded, for a line that starts with the prefix; returns it
	// ("" on time-out). Lines seen are not consumed.
	std::string WaitFor(const std::string &prefix, int nth = 1, int timeoutMs = 8000)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		std::string found;
		m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
			int n = 0;
			for (const std::string &e : m_events)
				if (e.compare(0, prefix.size(), prefix) == 0 && ++n == nth) {
					found = e;
					return true;
				}
			return false;
		});
		return found;
	}

	std::vector<std::string> Events()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_events;
	}

	// Hooks run on the reactor thread inside the callback of that name.
	void OnLogin(std::function<void(int)> hook) { SetHook(m_onLogin, std::move(hook)); }
	void OnDisconnected(std::function<void()> hook) { SetHook(m_onDisconnected, std::move(hook)); }

private:
	template <class F>
	F Hook(const F &hook)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return hook;
	}
	template <class F>
	void SetHook(F &hook, F value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		hook = std::move(value);
	}

	std::function<void(int)> m_onLogin;
	std::function<void()> m_onDisconnected;

	void Add(const std::string &e)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_events.push_back(e);
		m_cv.notify_all();
	}

	std::mutex m_mutex;
	std::condition_variable m_cv;
	std::vector<std::string> m_events;
};

// An engine on a fresh flow directory, its callback object and a front.
class FrontTest : public ::testing::Test
{
protected:
	void TearDown() override
	{
		if (m_api != nullptr)
			m_api->Release();
		if (HasFailure())
			printf("--- test front log ---\n%s\n", m_front.Log().c_str());
	}

	bool Start(const std::vector<std::string> &options = {}, CRecordingSpi *pSpi = nullptr)
	{
		if (!m_front.Start(options))
			return false;
		m_api = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), false, false);
		if (m_api == nullptr)
			return false;
		m_api->RegisterSpi(pSpi != nullptr ? pSpi : &m_spi);
		std::string address = m_front.Address();
		m_api->RegisterFront(&address[0]);
		m_api->Init();
		return true;
	}

	CPelkoFtdcUserApiImplBase *Engine() { return static_cast<CPelkoFtdcUserApiImplBase *>(m_api); }

	int Login(const char *password = "demo123", int requestId = 7)
	{
		CPelkoFtdcReqUserLoginField login;
		memset(&login, 0, sizeof(login));
		strcpy(login.BrokerID, "9999");
		strcpy(login.UserID, "demo");
		strcpy(login.Password, password);
		return m_api->ReqUserLogin(&login, requestId);
	}

	CTempDir m_dir;
	CTestFront m_front;
	CRecordingSpi m_spi;
	CPelkoFtdcUserApi *m_api = nullptr;
};

TEST_F(FrontTest, HandshakeAndLoginSetTheTradingDay)
{
	ASSERT_TRUE(Start({"--trading-day", "20270315"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	EXPECT_TRUE(m_front.WaitForLog("handshake request, key version 'XGV_03330728_L0'"));
	EXPECT_TRUE(m_front.WaitForLog("API key verified"));
	ASSERT_EQ(Login(), 0);
	EXPECT_EQ(m_spi.WaitFor("login"), "login 0 [] day 20270315 req 7 last");
	EXPECT_TRUE(m_front.WaitForLog("logged in: broker '9999', user 'demo'"));
	EXPECT_STREQ(m_api->GetTradingDay(), "20270315");
	unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20270315"));
	std::string expected = {static_cast<char>(day >> 8), static_cast<char>(day & 0xff), 0, 0, 0, 0};
	EXPECT_EQ(m_dir.Read("TradingDay.con"), expected);
	EXPECT_EQ(Engine()->GetFrontProtocolVersion(), 16);
	EXPECT_NE(Engine()->GetSessionID(), 0u);
}

} // namespace

namespace {

struct ShakeHandCase {
	std::vector<std::string> options;
	std::string error;   // the OnRspError line
	std::string printed; // a line on standard output, or ""
};

TEST_F(FrontTest, EveryHandshakeFailureReachesTheCallback)
{
	const ShakeHandCase cases[] = {
		{{"--fault", "refuse-handshake"}, "error 7 [API version not supported by this front] req 0 last",
		 "Unsupported API"},
		{{"--fault", "bad-verify"}, "error 4040 [QEM:API Front shake hand err] req 0 last", ""},
		{{"--fault", "old-version"}, "error 4040 [QEM:API Front shake hand err :version err] req 0 last", ""},
		// A session key longer than the engine keeps is refused, not cut.
		{{"--session-key-bytes", "33"}, "error 4040 [QEM:API Front shake hand err: decode err] req 0 last",
		 "Decrypt handshake data failed"},
		{{"--session-key-bytes", "117"}, "error 4040 [QEM:API Front shake hand err: decode err] req 0 last",
		 "Decrypt handshake data failed"},
	};
	for (const ShakeHandCase &c : cases) {
		SCOPED_TRACE(c.options[0] + " " + c.options[1]);
		CRecordingSpi spi;
		CStdoutCapture out;
		ASSERT_TRUE(Start(c.options, &spi));
		EXPECT_EQ(spi.WaitFor("error"), c.error);
		// The error ends the session, with the reason of a failed handshake;
		// nothing connects.
		EXPECT_EQ(spi.WaitFor("disconnected"), "disconnected " + std::to_string(DISCONNECT_HANDSHAKE_FAILED));
		std::vector<std::string> events = spi.Events();
		ASSERT_GE(events.size(), 2u);
		EXPECT_EQ(events[0], c.error);
		EXPECT_EQ(events[1], "disconnected " + std::to_string(DISCONNECT_HANDSHAKE_FAILED));
		m_api->Release();
		m_api = nullptr;
		std::string printed = out.Finish();
		if (!c.printed.empty()) {
			EXPECT_NE(printed.find(c.printed + "\n"), std::string::npos) << printed;
		}
		for (const std::string &e : spi.Events())
			EXPECT_NE(e, "connected");
	}
}

TEST_F(FrontTest, ShortSessionKeyAndVersion15Connect)
{
	ASSERT_TRUE(Start({"--session-key-bytes", "16", "--ftdc-version", "15", "--trading-day", "20270316"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	EXPECT_EQ(m_spi.WaitFor("login"), "login 0 [] day 20270316 req 7 last");
	EXPECT_EQ(Engine()->GetFrontProtocolVersion(), 15);
}

TEST_F(FrontTest, PasswordPastTheEncryptedBlockIsAccepted)
{
	// The front reads bytes 0 to 15 under the session key, 16 to 39 plain.
	ASSERT_TRUE(Start({"--password", "twenty-char-password", "--trading-day", "20270317"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login("twenty-char-password"), 0);
	EXPECT_EQ(m_spi.WaitFor("login"), "login 0 [] day 20270317 req 7 last");
}

TEST_F(FrontTest, WrongPasswordIsRefusedAndKeepsTheTradingDay)
{
	ASSERT_TRUE(Start({"--trading-day", "20270315"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	// A password longer than the encrypted block: its tail goes as given.
	ASSERT_EQ(Login("demo123-and-more-than-16", 9), 0);
	EXPECT_EQ(m_spi.WaitFor("login"),
		  "login 3 [login refused: unknown broker, user or wrong password] day 20270315 req 9 last");
	EXPECT_STREQ(m_api->GetTradingDay(), "19800100");
	EXPECT_EQ(Engine()->GetFrontProtocolVersion(), 16);
}

TEST_F(FrontTest, LostSessionDropsQueuedRequestsAndReconnects)
{
	// In the login callback, once the front has closed, five requests are
	// queued; the session is lost before they can leave.
	m_spi.OnLogin([this](int error) {
		if (error != 0)
			return;
		m_front.WaitForLog("fault drop-after-login: closing");
		CPelkoFtdcUserLogoutField logout;
		memset(&logout, 0, sizeof(logout));
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(m_api->ReqUserLogout(&logout, 100 + i), 0);
	});
	// The diagnostic line is out before the callback hears of the loss.
	std::string atDisconnect;
	m_spi.OnDisconnected([&atDisconnect]() {
		fflush(stdout);
		char buffer[4096];
		ssize_t n = pread(1, buffer, sizeof(buffer), 0);
		atDisconnect.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
	});
	CStdoutCapture out;
	ASSERT_TRUE(Start({"--fault", "drop-after-login"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	EXPECT_EQ(m_spi.WaitFor("disconnected"), "disconnected " + std::to_string(0x1001));
	// A new attempt starts at once.
	ASSERT_EQ(m_spi.WaitFor("connected", 2), "connected");
	m_spi.OnLogin(nullptr);
	m_spi.OnDisconnected(nullptr);
	EXPECT_NE(atDisconnect.find("CPelkoFtdcUserApiImplBase::OnSessionDisconnected["), std::string::npos)
		<< atDisconnect;
	// Nothing of what was queued reaches the front.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(m_front.Log().find("logged out"), std::string::npos);
	EXPECT_EQ(m_front.Log().find("0x3002"), std::string::npos);
	for (const std::string &e : m_spi.Events())
		EXPECT_NE(e.compare(0, 6, "logout"), 0) << e;
	m_api->Release();
	m_api = nullptr;
	out.Finish();
}

time_t g_fakeNow = 1000;
time_t FakeClock()
{
	return __atomic_load_n(&g_fakeNow, __ATOMIC_ACQUIRE);
}

class QueryGateTest : public FrontTest
{
protected:
	void SetUp() override { CPelkoFtdcUserSubscriber::s_pClock = FakeClock; }
	void TearDown() override
	{
		FrontTest::TearDown();
		CPelkoFtdcUserSubscriber::s_pClock = m_savedClock;
	}

	int Query(int requestId)
	{
		CPelkoFtdcQryMulticastInstrumentField qry;
		memset(&qry, 0, sizeof(qry));
		return m_api->ReqQryMulticastInstrument(&qry, requestId);
	}

	time_t (*m_savedClock)() = CPelkoFtdcUserSubscriber::s_pClock;
};

TEST_F(QueryGateTest, WindowThenRateThenTheNextSecond)
{
	std::vector<int> inCallback;
	m_spi.OnLogin([this, &inCallback](int) {
		// On the reactor thread: no answer can arrive in between.
		inCallback.push_back(Query(1));
		inCallback.push_back(Query(2));
	});
	ASSERT_TRUE(Start());
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	ASSERT_NE(m_spi.WaitFor("login"), "");
	m_spi.OnLogin(nullptr);
	EXPECT_EQ(inCallback, (std::vector<int>{0, QUERY_WINDOW_FULL}));
	EXPECT_EQ(m_spi.WaitFor("qry"), "qry 0 [] req 1");
	// The final answer freed the window; the second is still the same one.
	EXPECT_EQ(Query(3), QUERY_RATE_EXCEEDED);
	EXPECT_EQ(Engine()->GetSubscriber(SERIES_QUERY)->GetWindowUsed(), 0) << "a refusal changes nothing";
	__atomic_store_n(&g_fakeNow, FakeClock() + 1, __ATOMIC_RELEASE);
	EXPECT_EQ(Query(4), 0);
	EXPECT_EQ(m_spi.WaitFor("qry", 2), "qry 0 [] req 4");
	// Answers of series 4 are counted in QueryRsp.con, after their callback.
	std::string two("\0\0\0\0\0\x02", 6);
	WaitUntil([&] { return m_dir.Read("QueryRsp.con") == two; });
	EXPECT_EQ(m_dir.Read("QueryRsp.con"), two);
}

TEST_F(QueryGateTest, LoginAnswerSetsTheRate)
{
	ASSERT_TRUE(Start({"--query-freq", "3"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	ASSERT_NE(m_spi.WaitFor("login"), "");
	__atomic_store_n(&g_fakeNow, FakeClock() + 10, __ATOMIC_RELEASE);
	for (int i = 1; i <= 3; i++) {
		ASSERT_EQ(Query(i), 0) << i;
		ASSERT_EQ(m_spi.WaitFor("qry", i), "qry 0 [] req " + std::to_string(i));
	}
	EXPECT_EQ(Query(4), QUERY_RATE_EXCEEDED);
}

TEST_F(FrontTest, DialogAnswersAreCounted)
{
	ASSERT_TRUE(Start());
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	ASSERT_NE(m_spi.WaitFor("login"), "");
	CPelkoFtdcUserLogoutField logout;
	memset(&logout, 0, sizeof(logout));
	strcpy(logout.BrokerID, "9999");
	strcpy(logout.UserID, "demo");
	ASSERT_EQ(m_api->ReqUserLogout(&logout, 11), 0);
	EXPECT_EQ(m_spi.WaitFor("logout"), "logout 0 [] req 11");
	EXPECT_TRUE(m_front.WaitForLog("logged out"));
	// Counted after the callback, on the reactor thread.
	std::string one("\0\0\0\0\0\x01", 6);
	WaitUntil([&] { return m_dir.Read("DialogRsp.con") == one; });
	EXPECT_EQ(m_dir.Read("DialogRsp.con"), one);
}

TEST_F(FrontTest, SubscriptionsLeaveInPackagesOf34AndTheStoreFollowsTheSession)
{
	ASSERT_TRUE(Start({"--rate", "50", "--records", "full"}));
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	ASSERT_NE(m_spi.WaitFor("login"), "");
	std::vector<std::string> names;
	for (int i = 0; i < 34; i++)
		names.push_back("zz" + std::to_string(i));
	names.push_back("cu2702");
	std::vector<char *> ids;
	for (std::string &n : names)
		ids.push_back(&n[0]);
	ASSERT_EQ(m_api->SubscribeMarketData(ids.data(), static_cast<int>(ids.size())), 0);
	EXPECT_TRUE(m_front.WaitForLog("sub-md cu2702"));
	std::string log = m_front.Log();
	EXPECT_NE(log.find("sub-md (none); unknown zz0,"), std::string::npos) << "34 ids in the first package";
	// Depth records of cu2702 reach the store.
	CPelkoTopicDepthMarketDataStorage &store = Engine()->GetDepthStorage();
	bool stored = false;
	for (int i = 0; i < 300 && !stored; i++) {
		{
			CMutexGuard<CMutex> guard(store.GetMutex());
			stored = store.Find("cu2702") != nullptr;
		}
		if (!stored)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(stored);
	char exchange[] = "PKFE";
	CPelkoFtdcExchangeField ex;
	memset(&ex, 0, sizeof(ex));
	strcpy(ex.ExchangeID, exchange);
	EXPECT_EQ(m_api->UnSubscribeMarketDataByExchange(&ex, 1), 0);
	EXPECT_TRUE(m_front.WaitForLog("unsub-md-exchange PKFE"));
	EXPECT_EQ(Engine()->GetSessionKeyLength(), 32);

	// The front goes away: the session ends, the store is emptied and the
	// session key wiped before the callback hears of it.
	bool emptyAtCallback = false;
	int keyAtCallback = -1;
	m_spi.OnDisconnected([&]() {
		CMutexGuard<CMutex> guard(store.GetMutex());
		emptyAtCallback = store.Find("cu2702") == nullptr;
		keyAtCallback = Engine()->GetSessionKeyLength();
	});
	CStdoutCapture out;
	m_front.Stop();
	EXPECT_EQ(m_spi.WaitFor("disconnected"), "disconnected " + std::to_string(0x1001));
	m_spi.OnDisconnected(nullptr);
	EXPECT_TRUE(emptyAtCallback);
	EXPECT_EQ(keyAtCallback, 0);
	EXPECT_EQ(m_api->SubscribeMarketData(ids.data(), 1), -1);
	m_api->Release();
	m_api = nullptr;
	out.Finish();
}

TEST_F(FrontTest, FullRequestQueueRefusesTheRequest)
{
	std::vector<int> results;
	int queryResult = 0, windowUsed = -1;
	m_spi.OnLogin([&](int) {
		// On the reactor thread nothing drains the queue meanwhile.
		CPelkoFtdcUserLogoutField logout;
		memset(&logout, 0, sizeof(logout));
		for (int i = 0; i < REQUEST_QUEUE_CAPACITY + 1; i++)
			results.push_back(m_api->ReqUserLogout(&logout, i));
		// The query queue filled by the ungated query: a gated one granted
		// by the gate but refused by the queue takes no place in the window.
		CPelkoFtdcQryMaxOrderVolumeField volume;
		memset(&volume, 0, sizeof(volume));
		for (int i = 0; i < REQUEST_QUEUE_CAPACITY; i++)
			m_api->ReqQryMaxOrderVolume(&volume, i);
		CPelkoFtdcQryMulticastInstrumentField qry;
		memset(&qry, 0, sizeof(qry));
		queryResult = m_api->ReqQryMulticastInstrument(&qry, 1);
		windowUsed = Engine()->GetSubscriber(SERIES_QUERY)->GetWindowUsed();
	});
	ASSERT_TRUE(Start());
	ASSERT_EQ(m_spi.WaitFor("connected"), "connected");
	ASSERT_EQ(Login(), 0);
	ASSERT_NE(m_spi.WaitFor("login"), "");
	m_spi.OnLogin(nullptr);
	ASSERT_EQ(results.size(), static_cast<size_t>(REQUEST_QUEUE_CAPACITY + 1));
	EXPECT_EQ(std::count(results.begin(), results.end(), 0), REQUEST_QUEUE_CAPACITY);
	EXPECT_EQ(results.back(), REQUEST_QUEUE_REFUSED);
	EXPECT_EQ(queryResult, REQUEST_QUEUE_REFUSED);
	EXPECT_EQ(windowUsed, 0);
}

} // namespace

namespace {

// A name server on 127.0.0.1: for each client in turn it reads the user
// record and answers with one group naming the given fronts.
class CLoopbackNameServer
{
public:
	CLoopbackNameServer()
	{
		m_listen = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr;
		memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = 0;
		bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
		listen(m_listen, 4);
		socklen_t len = sizeof(addr);
		getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
		m_port = ntohs(addr.sin_port);
	}
	~CLoopbackNameServer()
	{
		if (m_thread.joinable())
			m_thread.join();
		close(m_listen);
	}

	std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

	// Serves one client in the background; the record it read is kept.
	void Serve(int frontPort) { ServeEach({{frontPort}}); }

	// Serves one client per answer, in turn: each answer is one group of
	// fronts on 127.0.0.1 at the ports given.
	void ServeEach(std::vector<std::vector<int>> answers)
	{
		m_thread = std::thread([this, answers] {
			for (const std::vector<int> &ports : answers)
				if (!ServeOne(ports))
					return;
		});
	}
	void Wait()
	{
		if (m_thread.joinable())
			m_thread.join();
	}
	std::string m_record;

private:
	bool ServeOne(const std::vector<int> &ports)
	{
		pollfd pfd = {m_listen, POLLIN, 0};
		if (poll(&pfd, 1, 8000) <= 0)
			return false;
		int fd = accept(m_listen, nullptr, nullptr);
		if (fd < 0)
			return false;
		char record[64];
		size_t got = 0;
		while (got < 28) {
			pollfd in = {fd, POLLIN, 0};
			if (poll(&in, 1, 3000) <= 0)
				break;
			ssize_t n = read(fd, record + got, sizeof(record) - got);
			if (n <= 0)
				break;
			got += static_cast<size_t>(n);
		}
		m_record.assign(record, got);
		std::string answer = {1, static_cast<char>(ports.size())};
		for (int port : ports)
			answer += std::string({127, 0, 0, 1, static_cast<char>(port & 0xff), static_cast<char>(port >> 8)});
		ssize_t sent = write(fd, answer.data(), answer.size());
		(void)sent;
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		close(fd);
		return true;
	}

	int m_listen = -1;
	int m_port = 0;
	std::thread m_thread;
};

TEST_F(FrontTest, NameServerNamesTheFrontAndGetsTheUserRecord)
{
	ASSERT_TRUE(m_front.Start());
	CLoopbackNameServer ns;
	ns.Serve(m_front.Port());
	m_api = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), false, false);
	ASSERT_NE(m_api, nullptr);
	m_api->RegisterSpi(&m_spi);
	CPelkoFtdcLumoUserInfoField info;
	memset(&info, 0, sizeof(info));
	strcpy(info.BrokerID, "12345678901"); // 11 characters: the first 10 are sent
	strcpy(info.UserID, "demo");
	info.LoginMode = '0';
	m_api->RegisterLumoUserInfo(&info);
	std::string address = ns.Address();
	m_api->RegisterNameServer(&address[0]);
	m_api->Init();
	EXPECT_EQ(m_spi.WaitFor("connected"), "connected");
	ns.Wait();
	std::string expected(28, '\0');
	memcpy(&expected[0], "1234567890", 10);
	memcpy(&expected[11], "demo", 4);
	expected[27] = '0';
	EXPECT_EQ(ns.m_record, expected);
}

TEST_F(FrontTest, EachNameServerAnswerReplacesTheUdpFrontsOfTheLast)
{
	// Fronts that refuse: three failed attempts ask the name server again.
	CAPISessionFactory::SetRetryInterval(100);
	struct CRestore {
		~CRestore() { CAPISessionFactory::SetRetryInterval(5000); }
	} restore;
	CLoopbackNameServer ns;
	ns.ServeEach({{2, 3}, {4}});
	m_api = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), true, false);
	ASSERT_NE(m_api, nullptr);
	// A front before Init makes the receiver, which Init then starts.
	char front[] = "tcp://127.0.0.1:1";
	m_api->RegisterFront(front);
	m_api->RegisterLumoUserInfo(nullptr);
	std::string address = ns.Address();
	m_api->RegisterNameServer(&address[0]);
	m_api->Init();
	ns.Wait();
	CPTOPUdpConnecterManager *pManager = Engine()->GetUdpReceiver()->GetConnecterManager();
	auto one = [pManager] { return pManager->GetConnecterCount() == 1; };
	EXPECT_TRUE(WaitUntil(one) && HoldsFor(one, 300))
		<< pManager->GetConnecterCount() << " connecters, not the one front of the second answer";
}

} // namespace

// The engine against the loopback test front: handshake, login, the
// handshake failures the front can play, a lost session with reconnection,
// the query gate and the flow files a session leaves.
// test-label: threads
#include "Date.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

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
		if (m_onDisconnected)
			m_onDisconnected();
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
		if (m_onLogin)
			m_onLogin(pInfo != nullptr ? pInfo->ErrorID : -1);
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

	std::function<void(int)> m_onLogin;
	std::function<void()> m_onDisconnected;

private:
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

	bool Start(const std::vector<std::string> &options = {})
	{
		if (!m_front.Start(options))
			return false;
		m_api = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), false, false);
		if (m_api == nullptr)
			return false;
		m_api->RegisterSpi(&m_spi);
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

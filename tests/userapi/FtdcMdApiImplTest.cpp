// The market-data facade in the process, without a front: which user
// callbacks reach the program's callback object and with what, the
// operations without a session, the name-server user record, creation and
// release.
#include "FtdcMdApiImpl.h"
#include "RecordingMdSpi.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "UserApiCatalogueList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <tuple>
#include <type_traits>

namespace {

const char *const API_VERSION = "v6.6.7_macOS_20220302 10:00:00";

// Storage that stands for the records of a callback: zeroed, large enough
// for every public structure; the argument in position k points at slot k.
alignas(16) char g_RecordSlots[4][8192];

template <class T>
T ArgumentAt(int position)
{
	if constexpr (std::is_pointer<T>::value)
		return reinterpret_cast<T>(g_RecordSlots[position]);
	else if constexpr (std::is_same<T, bool>::value)
		return true;
	else
		return static_cast<T>(1000 + position);
}

template <class... A, size_t... I>
void CallWith(CPelkoFtdcUserSpi *pSpi, void (CPelkoFtdcUserSpi::*callback)(A...), std::index_sequence<I...>)
{
	(pSpi->*callback)(ArgumentAt<A>((int)I)...);
}

// Calls a user callback through the user callback interface with the
// arguments of its positions.
template <class... A>
void Call(CPelkoFtdcUserSpi *pSpi, void (CPelkoFtdcUserSpi::*callback)(A...))
{
	CallWith(pSpi, callback, std::index_sequence_for<A...>());
}

void CallEveryUserCallback(CPelkoFtdcUserSpi *pSpi)
{
#define PELKO_CALL_ONE(slot, name) Call(pSpi, &CPelkoFtdcUserSpi::name);
	PELKO_USERAPI_FOR_EACH_CALLBACK(PELKO_CALL_ONE)
#undef PELKO_CALL_ONE
}

class FtdcMdApiImplTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str());
		ASSERT_NE(m_pApi, nullptr);
	}
	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
	}
	// The facade as the engine sees it: its callback object.
	CPelkoFtdcUserSpi *AsUserSpi() { return static_cast<CFtdcMdApiImpl *>(m_pApi); }

	CTempDir m_Dir;
	CPelkoFtdcMdApi *m_pApi = nullptr;
};

// Of all user callbacks exactly the thirteen of the market-data interface
// reach the program, each once, with its arguments unchanged.
TEST_F(FtdcMdApiImplTest, MarketDataCallbacksPassedOnOthersDropped)
{
	CRecordingMdSpi spi;
	m_pApi->RegisterSpi(&spi);
	CallEveryUserCallback(AsUserSpi());
	struct Expected {
		const char *name;
		const void *record;
		const void *info;
		int number;
		bool isLast;
	};
	const void *r0 = g_RecordSlots[0], *r1 = g_RecordSlots[1];
	const Expected expected[] = {
		{"OnFrontConnected", nullptr, nullptr, 0, false},
		{"OnFrontDisconnected", nullptr, nullptr, 1000, false},
		{"OnHeartBeatWarning", nullptr, nullptr, 1000, false},
		{"OnRspUserLogin", r0, r1, 1002, true},
		{"OnRspUserLogout", r0, r1, 1002, true},
		{"OnRspQryMulticastInstrument", r0, r1, 1002, true},
		{"OnRspError", nullptr, r0, 1001, true},
		{"OnRspSubMarketData", r0, r1, 1002, true},
		{"OnRspUnSubMarketData", r0, r1, 1002, true},
		{"OnRspSubForQuoteRsp", r0, r1, 1002, true},
		{"OnRspUnSubForQuoteRsp", r0, r1, 1002, true},
		{"OnRtnDepthMarketData", r0, nullptr, 0, false},
		{"OnRtnForQuoteRsp", r0, nullptr, 0, false},
	};
	std::vector<CRecordingMdSpi::CCall> calls = spi.Calls();
	ASSERT_EQ(calls.size(), sizeof(expected) / sizeof(expected[0]));
	// The user callbacks come in slot order, as do these thirteen.
	for (size_t i = 0; i < calls.size(); i++) {
		EXPECT_EQ(calls[i].name, expected[i].name);
		EXPECT_EQ(calls[i].record, expected[i].record) << expected[i].name;
		EXPECT_EQ(calls[i].info, expected[i].info) << expected[i].name;
		EXPECT_EQ(calls[i].number, expected[i].number) << expected[i].name;
		EXPECT_EQ(calls[i].isLast, expected[i].isLast) << expected[i].name;
	}
}

TEST_F(FtdcMdApiImplTest, NoCallbackObjectDropsEverything)
{
	// Never registered: nothing to call, nothing breaks.
	CallEveryUserCallback(AsUserSpi());

	CRecordingMdSpi spi;
	m_pApi->RegisterSpi(&spi);
	m_pApi->RegisterSpi(nullptr);
	CallEveryUserCallback(AsUserSpi());
	EXPECT_TRUE(spi.Calls().empty());

	CRecordingMdSpi second;
	m_pApi->RegisterSpi(&spi);
	m_pApi->RegisterSpi(&second);
	AsUserSpi()->OnFrontConnected();
	EXPECT_TRUE(spi.Calls().empty());
	EXPECT_EQ(second.Count("OnFrontConnected"), 1u);
}

// Without a session every request and subscription is refused with -1 and
// nothing calls back.
TEST_F(FtdcMdApiImplTest, OperationsWithoutSession)
{
	CRecordingMdSpi spi;
	m_pApi->RegisterSpi(&spi);
	char id[] = "cu2702";
	char *ids[] = {id};
	EXPECT_EQ(m_pApi->SubscribeMarketData(ids, 1), -1);
	EXPECT_EQ(m_pApi->UnSubscribeMarketData(ids, 1), -1);
	EXPECT_EQ(m_pApi->SubscribeForQuoteRsp(ids, 1), -1);
	EXPECT_EQ(m_pApi->UnSubscribeForQuoteRsp(ids, 1), -1);
	EXPECT_EQ(m_pApi->SubscribeMarketData(ids, 0), -1);
	CPelkoFtdcReqUserLoginField login;
	memset(&login, 0, sizeof(login));
	EXPECT_EQ(m_pApi->ReqUserLogin(&login, 1), -1);
	CPelkoFtdcUserLogoutField logout;
	memset(&logout, 0, sizeof(logout));
	EXPECT_EQ(m_pApi->ReqUserLogout(&logout, 2), -1);
	CPelkoFtdcQryMulticastInstrumentField query;
	memset(&query, 0, sizeof(query));
	EXPECT_EQ(m_pApi->ReqQryMulticastInstrument(&query, 3), -1);
	EXPECT_LT(m_pApi->ReqUserLogout(nullptr, 4), 0);
	EXPECT_LT(m_pApi->ReqQryMulticastInstrument(nullptr, 5), 0);
	ASSERT_NE(m_pApi->GetTradingDay(), nullptr);
	EXPECT_TRUE(spi.Calls().empty());
}

TEST_F(FtdcMdApiImplTest, NameServerUserRecordLogsInInModeZero)
{
	CPelkoFtdcLumoUserInfoField info;
	memset(&info, 0, sizeof(info));
	strcpy(info.BrokerID, "9999");
	strcpy(info.UserID, "demo");
	info.LoginMode = '1';
	m_pApi->RegisterLumoUserInfo(&info);
	EXPECT_EQ(info.LoginMode, '0');
	EXPECT_STREQ(info.BrokerID, "9999");
	EXPECT_STREQ(info.UserID, "demo");
	m_pApi->RegisterLumoUserInfo(nullptr);
}

TEST(FtdcMdApiImpl, VersionBeforeAndAfterAnApiObject)
{
	EXPECT_STREQ(CPelkoFtdcMdApi::GetApiVersion(), API_VERSION);
	CTempDir dir;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(pApi, nullptr);
	EXPECT_STREQ(pApi->GetApiVersion(), API_VERSION);
	pApi->Release();
	EXPECT_STREQ(CPelkoFtdcMdApi::GetApiVersion(), API_VERSION);
}

TEST(FtdcMdApiImpl, CreationAndRelease)
{
	// Flow files under the prefix; the callback object outlives the API.
	CTempDir dir;
	CRecordingMdSpi spi;
	for (bool udp : {false, true}) {
		for (bool multicast : {false, true}) {
			CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(dir.Prefix().c_str(), udp, multicast);
			ASSERT_NE(pApi, nullptr);
			pApi->RegisterSpi(&spi);
			pApi->Release();
		}
	}
	EXPECT_TRUE(spi.Calls().empty());

	// The defaults: the empty prefix, so the flow files lie in the current
	// directory.
	char *cwd = getcwd(nullptr, 0);
	ASSERT_NE(cwd, nullptr);
	CTempDir here;
	ASSERT_EQ(chdir(here.Path().c_str()), 0);
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi();
	EXPECT_NE(pApi, nullptr);
	if (pApi != nullptr)
		pApi->Release();
	EXPECT_EQ(access("DialogRsp.con", F_OK), 0);
	EXPECT_EQ(chdir(cwd), 0);
	free(cwd);

	// A prefix whose folder does not exist: no API object.
	CStdoutCapture capture;
	CPelkoFtdcMdApi *pNone = CPelkoFtdcMdApi::CreateFtdcMdApi((dir.Prefix() + "missing/folder/").c_str());
	std::string out = capture.Finish();
	EXPECT_EQ(pNone, nullptr);
	EXPECT_NE(out.find("can not"), std::string::npos) << out;
}

}

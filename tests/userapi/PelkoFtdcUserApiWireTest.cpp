// The bytes the engine sends, as a recording front (tests/userapi/data)
// received them: the login and its resume positions, the password fields,
// the user system information, the authentication and its challenge answer,
// and the subscriptions split into packages.
// test-label: threads
#include "Date.h"
#include "KAES.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class CConnectSpi : public CPelkoFtdcUserSpi
{
public:
	void OnFrontConnected() override { m_connected++; }
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *, CPelkoFtdcRspInfoField *, int, bool) override { m_logins++; }
	std::atomic<int> m_connected{0};
	std::atomic<int> m_logins{0};
};

std::string Hex(const char *bytes, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; i++) {
		unsigned char b = static_cast<unsigned char>(bytes[i]);
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

class WireTest : public ::testing::Test
{
protected:
	WireTest() : m_front("tests/userapi/data/recording_front.py") {}
	void TearDown() override
	{
		if (m_api != nullptr)
			m_api->Release();
		if (HasFailure())
			printf("--- recording front ---\n%s\n", m_front.Log().c_str());
	}

	// Creates the engine (topics subscribed by the caller before Init).
	bool Create(const std::vector<std::string> &options)
	{
		m_options = options;
		m_api = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), false, false);
		return m_api != nullptr;
	}
	bool Connect()
	{
		if (!m_front.Start(m_options))
			return false;
		m_api->RegisterSpi(&m_spi);
		std::string address = m_front.Address();
		m_api->RegisterFront(&address[0]);
		m_api->Init();
		return WaitUntil([this] { return m_spi.m_connected.load() > 0; });
	}
	template <class F>
	bool WaitUntil(F done, int timeoutMs = 8000)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (!done()) {
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}
	// The received packages of a transaction id, waiting until n are there.
	std::vector<std::string> Packages(unsigned int tid, size_t n = 1)
	{
		std::vector<std::string> found;
		char prefix[32];
		snprintf(prefix, sizeof(prefix), "pkg tid=0x%X ", tid);
		WaitUntil([&] {
			found.clear();
			std::istringstream lines(m_front.Log());
			std::string line;
			while (std::getline(lines, line))
				if (line.compare(0, strlen(prefix), prefix) == 0)
					found.push_back(line);
			return found.size() >= n;
		});
		return found;
	}
	int Login(const char *password, int requestId)
	{
		CPelkoFtdcReqUserLoginField login;
		memset(&login, 0, sizeof(login));
		strcpy(login.BrokerID, "9999");
		strcpy(login.UserID, "demo");
		strcpy(login.UserProductInfo, "tests");
		strcpy(login.Password, password);
		strcpy(login.MacAddress, "caller-mac");
		strcpy(login.ClientIPAddress, "10.1.2.3");
		strcpy(login.LoginRemark, "remark");
		return m_api->ReqUserLogin(&login, requestId);
	}

	CTempDir m_dir;
	CTestFront m_front;
	CConnectSpi m_spi;
	std::vector<std::string> m_options;
	CPelkoFtdcUserApi *m_api = nullptr;
};

TEST_F(WireTest, LoginCarriesTheFieldsTheEngineOwnsAndOneResumePositionPerSubscriber)
{
	m_dir.Write("Private.con", std::string("\x1b\x58\0\0\0\x7b", 6)); // phase 7000, count 123
	const char *password = "twenty-char-password";
	ASSERT_TRUE(Create({"--trading-day", "20270315", "--password", password}));
	m_api->SubscribePrivateTopic(PELKO_TERT_RESUME);
	m_api->SubscribePublicTopic(PELKO_TERT_NONE);
	ASSERT_TRUE(Connect());

	std::vector<std::string> shake = Packages(0x3025);
	ASSERT_EQ(shake.size(), 1u);
	EXPECT_NE(shake[0].find("ver=16 chain=L | CFTDReqApiHandshakeField{CryptoKeyVersion=XGV_03330728_L0}"),
		  std::string::npos);

	ASSERT_EQ(Login(password, 7), 0);
	std::vector<std::string> login = Packages(0x3000);
	ASSERT_EQ(login.size(), 1u);
	const std::string &l = login[0];
	EXPECT_NE(l.find("req=7 ver=16 chain=L"), std::string::npos);
	EXPECT_NE(l.find("TradingDay=19800100,BrokerID=9999,UserID=demo,"), std::string::npos);
	EXPECT_NE(l.find("UserProductInfo=tests,InterfaceProductInfo=PELKO User,ProtocolInfo=FTDC 16,MacAddress=,"),
		  std::string::npos);
	EXPECT_NE(l.find("LoginRemark=remark,ClientIPPort=0,ClientIPAddress=}"), std::string::npos);
	// Bytes 16 to 39 of the password go as given, the first 16 encrypted.
	std::string member(41, '\0');
	memcpy(&member[0], password, strlen(password));
	std::string tail = Hex(member.data() + 16, 25);
	size_t at = l.find("Password=");
	ASSERT_NE(at, std::string::npos);
	std::string sent = l.substr(at + 9, 82);
	EXPECT_EQ(sent.substr(32), tail);
	EXPECT_NE(sent.substr(0, 32), Hex(member.data(), 16));
	EXPECT_TRUE(m_front.WaitForLog("password matches"));
	// Ascending series: dialog and query from 0 after the new session,
	// the private topic resumes at its count, the public topic asks -2.
	EXPECT_NE(l.find("CFTDDisseminationField{SequenceSeries=1,SequenceNo=0} | "
			 "CFTDDisseminationField{SequenceSeries=2,SequenceNo=123} | "
			 "CFTDDisseminationField{SequenceSeries=3,SequenceNo=-2} | "
			 "CFTDDisseminationField{SequenceSeries=4,SequenceNo=0}"),
		  std::string::npos)
		<< l;
	ASSERT_TRUE(WaitUntil([this] { return m_spi.m_logins.load() == 1; }));
	EXPECT_STREQ(m_api->GetTradingDay(), "20270315");

	// The other two resume types, and the new day in the login record.
	m_api->SubscribePrivateTopic(PELKO_TERT_QUICK);
	m_api->SubscribePublicTopic(PELKO_TERT_RESTART);
	ASSERT_EQ(Login(password, 8), 0);
	login = Packages(0x3000, 2);
	ASSERT_EQ(login.size(), 2u);
	EXPECT_NE(login[1].find("TradingDay=20270315,"), std::string::npos);
	EXPECT_NE(login[1].find("{SequenceSeries=2,SequenceNo=-1} | CFTDDisseminationField{SequenceSeries=3,SequenceNo=0}"),
		  std::string::npos)
		<< login[1];
}

// A topic file damaged to hold a negative count, -2 (none) or -1 (quick) in
// the login's terms: a resuming login asks from 0, the file made whole again,
// rather than for no resending or a quick one at every start.
TEST_F(WireTest, ResumingLoginNeverAnnouncesADamagedCountAsAControlValue)
{
	struct Case {
		const char *file;
		std::string header;
	} cases[] = {
		{"Public.con", std::string("\x1b\x58\xff\xff\xff\xfe", 6)},
		{"Public.con", std::string("\0\0\xff\xff\xff\xff", 6)},
		{"Private.con", std::string("\x1b\x58\xff\xff\xff\xfe", 6)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.file) + " " + Hex(c.header.data(), c.header.size()));
		m_dir.Write(c.file, c.header);
		m_spi.m_connected = 0;
		ASSERT_TRUE(Create({}));
		m_api->SubscribePrivateTopic(PELKO_TERT_RESUME);
		m_api->SubscribePublicTopic(PELKO_TERT_RESUME);
		EXPECT_EQ(m_dir.Read(c.file), std::string(6, '\0'));
		ASSERT_TRUE(Connect());
		ASSERT_EQ(Login("", 1), 0);
		std::vector<std::string> login = Packages(0x3000);
		ASSERT_EQ(login.size(), 1u);
		EXPECT_NE(login[0].find("{SequenceSeries=2,SequenceNo=0} | CFTDDisseminationField{SequenceSeries=3,SequenceNo=0}"),
			  std::string::npos)
			<< login[0];
		// Both topic files hold count 0 now, with or without the login answer.
		m_api->Release();
		m_api = nullptr;
	}
}

// The front moves the private topic's count with a dissemination notice
// (here just before its login answer, of the day the flow file holds, so
// that the answer keeps the count). A negative position is refused with one
// line: the file and the next login's position stay 123; 5 moves both.
TEST_F(WireTest, ANegativePositionFromTheFrontLeavesTheCountAndTheNextLogin)
{
	unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20270315"));
	std::string header = {static_cast<char>(day >> 8), static_cast<char>(day & 0xFF)};
	struct Case {
		int position;
		int count;
	} cases[] = {{-1, 123}, {-2, 123}, {INT_MIN, 123}, {5, 5}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.position);
		m_dir.Write("Private.con", header + std::string("\0\0\0\x7b", 4));
		m_spi.m_connected = 0;
		m_spi.m_logins = 0;
		ASSERT_TRUE(Create({"--disseminate", "2:" + std::to_string(c.position)}));
		m_api->SubscribePrivateTopic(PELKO_TERT_RESUME);
		CStdoutCapture capture;
		ASSERT_TRUE(Connect());
		ASSERT_EQ(Login("", 1), 0);
		ASSERT_TRUE(WaitUntil([this] { return m_spi.m_logins.load() == 1; }));
		std::string out = capture.Finish();
		std::string refused = "Dissemination for series 2 refused: the position " + std::to_string(c.position) +
				      " is negative, the count stays 123\n";
		EXPECT_EQ(out.find(refused) != std::string::npos, c.position < 0) << out;
		std::string count = {static_cast<char>(0), static_cast<char>(0), static_cast<char>(0),
				     static_cast<char>(c.count)};
		EXPECT_EQ(m_dir.Read("Private.con"), header + count);
		ASSERT_EQ(Login("", 2), 0);
		std::vector<std::string> login = Packages(0x3000, 2);
		ASSERT_EQ(login.size(), 2u);
		EXPECT_NE(login[1].find("{SequenceSeries=2,SequenceNo=" + std::to_string(c.count) + "}"),
			  std::string::npos)
			<< login[1];
		m_api->Release();
		m_api = nullptr;
	}
}

TEST_F(WireTest, PasswordFieldsAreEncryptedAsTheFrontVersionAllows)
{
	const char *password = "pw-of-17-chars-xx";
	ASSERT_TRUE(Create({"--password", password}));
	ASSERT_TRUE(Connect());
	CPelkoFtdcTradingAccountPasswordUpdateField account;
	memset(&account, 0, sizeof(account));
	strcpy(account.OldPassword, password);
	strcpy(account.NewPassword, password);
	CPelkoFtdcUserPasswordUpdateField user;
	memset(&user, 0, sizeof(user));
	strcpy(user.OldPassword, password);
	strcpy(user.NewPassword, password);

	// Before a login answer the front's version is unknown: the account
	// passwords go as given, the user passwords are encrypted always.
	ASSERT_EQ(m_api->ReqTradingAccountPasswordUpdate(&account, 1), 0);
	std::vector<std::string> sent = Packages(0x300E);
	ASSERT_EQ(sent.size(), 1u);
	std::string member(41, '\0');
	memcpy(&member[0], password, strlen(password));
	EXPECT_NE(sent[0].find("NewPassword=" + Hex(member.data(), 41)), std::string::npos) << sent[0];
	ASSERT_EQ(m_api->ReqUserPasswordUpdate(&user, 2), 0);
	ASSERT_EQ(Packages(0x300A).size(), 1u);
	EXPECT_TRUE(m_front.WaitForLog("OldPassword encrypted\nNewPassword encrypted"));

	ASSERT_EQ(Login(password, 3), 0);
	ASSERT_TRUE(WaitUntil([this] { return m_spi.m_logins.load() == 1; }));
	ASSERT_EQ(m_api->ReqTradingAccountPasswordUpdate(&account, 4), 0);
	sent = Packages(0x300E, 2);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1].find("NewPassword=" + Hex(member.data(), 41)), std::string::npos);
	EXPECT_NE(sent[1].find(Hex(member.data() + 16, 25)), std::string::npos) << "bytes 16 on as given";
}

TEST_F(WireTest, UserSystemInfoAndAuthenticationWithItsChallenge)
{
	ASSERT_TRUE(Create({}));
	ASSERT_TRUE(Connect());
	CPelkoFtdcUserSystemInfoField info;
	memset(&info, 0, sizeof(info));
	strcpy(info.BrokerID, "9999");
	strcpy(info.UserID, "demo");
	info.ClientSystemInfoLen = 4;
	memcpy(info.ClientSystemInfo, "abcd", 4);
	info.ClientIPPort = 5555;
	ASSERT_EQ(m_api->SubmitUserSystemInfo(&info), 0);
	std::vector<std::string> sys = Packages(0x3024);
	ASSERT_EQ(sys.size(), 1u);
	EXPECT_NE(sys[0].find("req=1000 "), std::string::npos);
	EXPECT_NE(sys[0].find("ClientSystemInfoLen=4,ClientSystemInfo=abcd,"), std::string::npos) << sys[0];

	// The multicast receiver's readiness report leaves at once (the group is
	// only written into the report; nothing joins it).
	CFTDMulticastGroupInfoField group;
	memset(&group, 0, sizeof(group));
	strcpy(group.GroupIP, "239.1.2.3");
	group.GroupPort = 30001;
	strcpy(group.SourceIP, "127.0.0.1");
	static_cast<CPelkoFtdcUserApiImplBase *>(m_api)->NotifyMulticastChannelReady(&group);
	std::vector<std::string> ready = Packages(0x3013);
	ASSERT_EQ(ready.size(), 1u);
	EXPECT_NE(ready[0].find("{GroupIP=239.1.2.3,GroupPort=30001,SourceIP=127.0.0.1}"), std::string::npos) << ready[0];

	CPelkoFtdcReqAuthenticateField auth;
	memset(&auth, 0, sizeof(auth));
	strcpy(auth.BrokerID, "9999");
	strcpy(auth.UserID, "demo");
	strcpy(auth.UserProductInfo, "tests");
	const char *code = "0123456789ABCDEF";
	strcpy(auth.AuthCode, code);
	strcpy(auth.AppID, "app-1");
	ASSERT_EQ(m_api->ReqAuthenticate(&auth, 9), 0);
	std::vector<std::string> sent = Packages(0x3010, 2);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_NE(sent[0].find("req=9 "), std::string::npos);
	EXPECT_NE(sent[0].find("BrokerID=9999,UserID=demo,UserProductInfo=tests,AuthInfo=" + std::string(258, '0') +
			       ",IsResult=0,AppID=app-1,AppType=4,"),
		  std::string::npos)
		<< sent[0];
	// The code itself never leaves.
	EXPECT_EQ(m_front.Log().find(code), std::string::npos);

	// The challenge (the front's fixed pattern) answered block by block.
	unsigned char challenge[129];
	for (int i = 0; i < 128; i++)
		challenge[i] = static_cast<unsigned char>((i * 7 + 3) & 0xff);
	KAES aes(16, code);
	for (int i = 0; i < 128; i += 16)
		aes.AESAuth(challenge + i, challenge + i);
	EXPECT_NE(sent[1].find("req=9 "), std::string::npos);
	EXPECT_NE(sent[1].find("AuthInfo=" + Hex(reinterpret_cast<char *>(challenge), 129)), std::string::npos)
		<< sent[1];
}

TEST_F(WireTest, SubscriptionsSplitIntoPackages)
{
	ASSERT_TRUE(Create({}));
	ASSERT_TRUE(Connect());
	std::vector<std::string> names;
	for (int i = 0; i < 70; i++)
		names.push_back("i" + std::to_string(i));
	std::vector<char *> ids;
	for (std::string &n : names)
		ids.push_back(&n[0]);
	ids[5] = nullptr; // subscribes the empty id
	std::string longId(100, 'L');
	ids[6] = &longId[0];
	ASSERT_EQ(m_api->SubscribeMarketData(ids.data(), 70), 0);
	std::vector<std::string> sent = Packages(0x4401, 3);
	ASSERT_EQ(sent.size(), 3u);
	auto count = [](const std::string &line) {
		size_t n = 0;
		for (size_t at = line.find("CFTDSpecificInstrumentField"); at != std::string::npos;
		     at = line.find("CFTDSpecificInstrumentField", at + 1))
			n++;
		return n;
	};
	EXPECT_EQ(count(sent[0]), 34u);
	EXPECT_EQ(count(sent[1]), 34u);
	EXPECT_EQ(count(sent[2]), 2u);
	EXPECT_NE(sent[0].find("{OldInstrumentID=,InstrumentID=i4} | CFTDSpecificInstrumentField{OldInstrumentID=,InstrumentID=} | "
			       "CFTDSpecificInstrumentField{OldInstrumentID=,InstrumentID=" + std::string(80, 'L') + "}"),
		  std::string::npos);
	EXPECT_NE(sent[2].find("InstrumentID=i69}"), std::string::npos);

	// None at all: one package without fields.
	ASSERT_EQ(m_api->UnSubscribeForQuoteRsp(ids.data(), 0), 0);
	std::vector<std::string> empty = Packages(0x440B);
	ASSERT_EQ(empty.size(), 1u);
	EXPECT_EQ(empty[0].find("|"), std::string::npos);

	CPelkoFtdcExchangeField exchanges[54];
	memset(exchanges, 0, sizeof(exchanges));
	for (int i = 0; i < 54; i++) {
		snprintf(exchanges[i].ExchangeID, sizeof(exchanges[i].ExchangeID), "EX%d", i);
		exchanges[i].ExchangeProperty = '1';
	}
	memset(exchanges[0].ExchangeID, 'E', sizeof(exchanges[0].ExchangeID)); // no NUL: cut to 8
	ASSERT_EQ(m_api->SubscribeMarketDataByExchange(exchanges, 54), 0);
	sent = Packages(0x4405, 2);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_NE(sent[0].find("{ExchangeID=EEEEEEEE,ExchangeName=,ExchangeProperty=1}"), std::string::npos) << sent[0];
	EXPECT_NE(sent[1].find("ExchangeID=EX53,"), std::string::npos);
	EXPECT_EQ(sent[1].find("EX52"), std::string::npos) << "53 to a package";
}

} // namespace

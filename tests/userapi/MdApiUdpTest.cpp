// The market-data API made with UDP market data, against the loopback test
// front and a UDP market-data server on 127.0.0.1 at the front's port: the UDP
// login carries the session id of the TCP login, goes to the front the TCP
// session is on (a tcp6 front's: the first IPv4 address of its name), and
// the server's records reach the program's callback object.
// test-label: threads
#include "DemoLogin.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "LoopbackServer.h"
#include "PelkoFtdcMdApi.h"
#include "ReceiverRig.h"
#include "RecordingMdSpi.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TestFront.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

class CLoginSpi : public CRecordingMdSpi
{
public:
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override
	{
		if (p != nullptr)
			m_nSessionID.store(p->SessionID);
		CRecordingMdSpi::OnRspUserLogin(p, i, n, l);
	}
	std::atomic<int> m_nSessionID{0};
};

// Once the front has connected: the test front's demo login, answered.
void LogIn(CPelkoFtdcMdApi *pApi, CLoginSpi &spi)
{
	ASSERT_TRUE(spi.WaitForCalls("OnFrontConnected"));
	CPelkoFtdcReqUserLoginField login = DemoLogin();
	ASSERT_EQ(pApi->ReqUserLogin(&login, 1), 0);
	ASSERT_TRUE(spi.WaitForCalls("OnRspUserLogin"));
}

// An API with UDP market data, the spi and these fronts, started; null when
// it could not be made.
CPelkoFtdcMdApi *StartUdpApi(const CTempDir &dir, CLoginSpi &spi, std::vector<std::string> fronts)
{
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(dir.Prefix().c_str(), true, false);
	if (pApi == nullptr)
		return nullptr;
	pApi->RegisterSpi(&spi);
	for (std::string &address : fronts)
		pApi->RegisterFront(&address[0]);
	pApi->Init();
	return pApi;
}

// The UDP login with the id of the spi's TCP session.
std::string UdpLoginOf(const CLoginSpi &spi)
{
	return "\x60" "0x00003000" + std::to_string(spi.m_nSessionID.load()) + "~";
}

TEST(MdApiUdpTest, UdpLoginWithTheTcpSessionIdAndRecordsToTheCallback)
{
	CTestFront front;
	ASSERT_TRUE(front.Start());
	std::string address = front.Address();
	int port = std::stoi(address.substr(address.rfind(':') + 1));
	CUdpPeer server(port);
	if (!server.IsBound())
		GTEST_SKIP() << "UDP port " << port << " is taken";

	CTempDir dir;
	CLoginSpi spi;
	CPelkoFtdcMdApi *pApi = StartUdpApi(dir, spi, {address});
	ASSERT_NE(pApi, nullptr);
	ASSERT_NO_FATAL_FAILURE(LogIn(pApi, spi));

	std::string expected = UdpLoginOf(spi);
	std::string datagram;
	ASSERT_TRUE(server.Receive(datagram, 3000));
	EXPECT_EQ(datagram, expected);

	ASSERT_TRUE(server.Reply("\x60" "0x00003001" "1~"));
	ASSERT_TRUE(server.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "udp2501").Record()));
	ASSERT_TRUE(spi.WaitFor([&] { return spi.DepthCountOf("udp2501") == 1; }));
	EXPECT_STREQ(spi.DepthOf("udp2501")[0].ExchangeID, "SHFE");

	// A datagram longer than the 1024-byte read (a whole record in its first
	// bytes) is dropped with one line; the next one is read.
	std::string longer = CDepthText().Set(DEPTH_INSTRUMENT, "long2501").Record();
	longer += std::string(1100 - longer.size(), ' ');
	{
		CStdoutCapture capture;
		ASSERT_TRUE(server.Reply(longer));
		ASSERT_TRUE(server.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "udp2502").Record()));
		EXPECT_TRUE(spi.WaitFor([&] { return spi.DepthCountOf("udp2502") == 1; }));
		EXPECT_EQ(capture.Finish(), "Datagram of 1100 bytes dropped: longer than the read buffer of 1024 bytes\n");
	}
	EXPECT_EQ(spi.DepthCountOf("long2501"), 0u);
	pApi->Release();
}

// Fronts learnt from a name server are registered after Init, on the
// engine's reactor thread: the UDP receiver made for the first of them starts
// then, and logs in (and under ThreadSanitizer: Init has stopped reading the
// receiver's pointer by then).
TEST(MdApiUdpTest, AReceiverMadeForANameServersFrontStartsAndLogsIn)
{
	CTestFront front;
	ASSERT_TRUE(front.Start());
	int port = front.Port();
	CUdpPeer server(port);
	if (!server.IsBound())
		GTEST_SKIP() << "UDP port " << port << " is taken";
	CLoopbackServer ns;
	ASSERT_TRUE(ns.IsListening());
	ns.Start([port](CLoopbackServer::CConnection &c) {
		c.Read(28, 2000);
		unsigned char answer[] = {1, 1, 127, 0, 0, 1, static_cast<unsigned char>(port & 0xFF),
					  static_cast<unsigned char>(port >> 8)};
		c.Write(std::string(reinterpret_cast<char *>(answer), sizeof(answer)));
		c.WaitPeerClose(3000);
	});

	CTempDir dir;
	CLoginSpi spi;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(dir.Prefix().c_str(), true, false);
	ASSERT_NE(pApi, nullptr);
	pApi->RegisterSpi(&spi);
	std::string nsAddress = "tcp://127.0.0.1:" + std::to_string(ns.GetPort());
	pApi->RegisterNameServer(&nsAddress[0]);
	CPelkoFtdcLumoUserInfoField user = DemoUserInfo();
	pApi->RegisterLumoUserInfo(&user);
	pApi->Init();
	ASSERT_NO_FATAL_FAILURE(LogIn(pApi, spi));

	std::string datagram;
	ASSERT_TRUE(server.Receive(datagram, 3000));
	EXPECT_EQ(datagram, UdpLoginOf(spi));
	pApi->Release();
}

const char *const FRONT_NAME = "udp-front.lookup.invalid";

// Fronts that the TCP session does not reach before the one it is made on:
// addresses of the front's name answered ahead of its own, or a front given
// ahead of it.
struct CStreamCase
{
	const char *name;
	bool bByName;
	bool bSilent;  // the addresses ahead complete no connection; else they refuse
};

void PrintTo(const CStreamCase &c, std::ostream *os)
{
	*os << c.name;
}

class MdApiUdpTargetTest : public ::testing::TestWithParam<CStreamCase>
{
};

// The UDP login goes to the front of the TCP session, so the records come;
// a front ahead that takes datagrams and answers none gets none.
TEST_P(MdApiUdpTargetTest, TheStreamComesFromTheSessionsFront)
{
	const CStreamCase &c = GetParam();
	CTestFront front;
	ASSERT_TRUE(front.Start());
	int port = front.Port();
	CUdpPeer server(port);
	if (!server.IsBound())
		GTEST_SKIP() << "UDP port " << port << " is taken";

	CHeldLookup lookup(2000);
	std::vector<std::unique_ptr<CLoopbackPort>> refusing;
	std::vector<std::unique_ptr<CSilentFront>> silent;
	std::unique_ptr<CSilentFront> pDown;
	std::unique_ptr<CUdpPeer> pDeaf;
	std::vector<std::string> fronts;
	if (c.bByName) {
		const std::vector<std::string> ahead = {"127.0.0.3", "127.0.0.2"};
		for (const std::string &host : ahead) {
			if (c.bSilent) {
				silent.push_back(std::make_unique<CSilentFront>(host, port));
				if (!silent.back()->IsSilent())
					GTEST_SKIP() << host << ":" << port << " cannot be made silent";
			} else {
				refusing.push_back(std::make_unique<CLoopbackPort>(false, 16, host, port));
				if (!refusing.back()->Bound())
					GTEST_SKIP() << host << ":" << port << " is taken";
			}
		}
		std::vector<std::string> answer = ahead;
		answer.push_back("127.0.0.1");
		lookup.Answer(FRONT_NAME, 50, answer);
		fronts.push_back(std::string("tcp://") + FRONT_NAME + ":" + std::to_string(port));
	} else {
		pDown = std::make_unique<CSilentFront>();
		if (!pDown->IsSilent())
			GTEST_SKIP() << "no silent front";
		pDeaf = std::make_unique<CUdpPeer>(pDown->Port());
		if (!pDeaf->IsBound())
			GTEST_SKIP() << "UDP port " << pDown->Port() << " is taken";
		fronts = {pDown->Address(), front.Address()};
	}

	CTempDir dir;
	CLoginSpi spi;
	CPelkoFtdcMdApi *pApi = StartUdpApi(dir, spi, fronts);
	ASSERT_NE(pApi, nullptr);
	ASSERT_NO_FATAL_FAILURE(LogIn(pApi, spi));

	std::string datagram;
	EXPECT_TRUE(server.Receive(datagram, 5000)) << "no UDP login at the session's front";
	EXPECT_EQ(datagram, UdpLoginOf(spi));
	if (!datagram.empty()) {
		EXPECT_TRUE(server.Reply("\x60" "0x00003001" "1~"));
		EXPECT_TRUE(server.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "udp2601").Record()));
		EXPECT_TRUE(spi.WaitFor([&] { return spi.DepthCountOf("udp2601") == 1; }));
	}
	if (pDeaf) {
		EXPECT_EQ(pDeaf->CountFor(100), 0);
	}
	pApi->Release();
}

INSTANTIATE_TEST_SUITE_P(
	FrontsAhead, MdApiUdpTargetTest,
	::testing::Values(CStreamCase{"NameAnsweringRefusingAddressesFirst", true, false},
			  CStreamCase{"NameAnsweringSilentAddressesFirst", true, true},
			  CStreamCase{"SilentFrontGivenFirst", false, true}),
	[](const ::testing::TestParamInfo<CStreamCase> &info) { return std::string(info.param.name); });

// A tcp6 front given by name: the front on ::1, the UDP server on 127.0.0.1
// at the same port number.
struct CTcp6Case
{
	const char *name;
	std::vector<std::string> answer;  // the name's addresses, of both families
	bool bStream;                     // a UDP login and records come
};

void PrintTo(const CTcp6Case &c, std::ostream *os)
{
	*os << c.name;
}

class MdApiUdpTcp6Test : public ::testing::TestWithParam<CTcp6Case>
{
};

// The TCP session's peer is no IPv4 address: the UDP login goes to the first
// IPv4 address of the front's name, which the UDP session was made for, and
// its records come; a name without one gets no UDP stream, and its TCP
// session still logs in.
TEST_P(MdApiUdpTcp6Test, TheLoginGoesToTheFirstIPv4AddressOfTheName)
{
	const CTcp6Case &c = GetParam();
	{
		CLoopbackServer probe("::1");
		if (!probe.IsListening())
			GTEST_SKIP() << "no IPv6 loopback";
	}
	CTestFront front;
	ASSERT_TRUE(front.Start({"--host", "::1"})) << front.Log();
	int port = front.Port();
	CUdpPeer server(port);
	if (!server.IsBound())
		GTEST_SKIP() << "UDP port " << port << " is taken";

	CHeldLookup lookup(2000);
	lookup.Answer(FRONT_NAME, 50, c.answer);
	std::string address = std::string("tcp6://") + FRONT_NAME + ":" + std::to_string(port);

	CTempDir dir;
	CLoginSpi spi;
	CPelkoFtdcMdApi *pApi = StartUdpApi(dir, spi, {address});
	ASSERT_NE(pApi, nullptr);
	ASSERT_NO_FATAL_FAILURE(LogIn(pApi, spi)) << front.Log();
	EXPECT_NE(front.Log().find("connected from ::1:"), std::string::npos) << front.Log();

	if (c.bStream) {
		std::string datagram;
		EXPECT_TRUE(server.Receive(datagram, 5000)) << "no UDP login at 127.0.0.1";
		EXPECT_EQ(datagram, UdpLoginOf(spi));
		if (!datagram.empty()) {
			EXPECT_TRUE(server.Reply("\x60" "0x00003001" "1~"));
			EXPECT_TRUE(server.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "udp2701").Record()));
			EXPECT_TRUE(spi.WaitFor([&] { return spi.DepthCountOf("udp2701") == 1; }));
		}
	} else {
		// The receiver tries the name every second and logs in every
		// second once it has a session: two seconds would show either.
		EXPECT_EQ(server.CountFor(2200), 0);
	}
	pApi->Release();
}

INSTANTIATE_TEST_SUITE_P(
	Tcp6Front, MdApiUdpTcp6Test,
	::testing::Values(CTcp6Case{"NameAnsweringIPv6AndIPv4", {"::1", "127.0.0.1"}, true},
			  CTcp6Case{"NameAnsweringTwoIPv4", {"::1", "127.0.0.1", "127.0.0.2"}, true},
			  CTcp6Case{"NameAnsweringIPv6Only", {"::1"}, false}),
	[](const ::testing::TestParamInfo<CTcp6Case> &info) { return std::string(info.param.name); });

}

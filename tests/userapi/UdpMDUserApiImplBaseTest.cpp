// test-label: threads
#include "UdpMDUserApiImplBase.h"

#include "ReceiverRig.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace {

const std::string LOGIN = "\x60" "0x00003000";
const std::string ANSWER = "\x60" "0x00003001";

// A receiver on its own reactor, released at the end.
class UdpReceiverTest : public ::testing::Test
{
protected:
	UdpReceiverTest() : m_pReceiver(new CUdpMDUserApiImplBase(new CSelectReactor())) {}
	~UdpReceiverTest() override { m_pReceiver->Release(); }

	// Hands the record to the receiver as its session would.
	void Deliver(const std::string &record)
	{
		std::string bytes = record;
		CUdpMDPackage package;
		package.SetData(&bytes[0], static_cast<int>(bytes.size()));
		m_pReceiver->HandlePackage(&package, nullptr);
	}

	CIdleEngine m_engine;
	CUdpMDUserApiImplBase *m_pReceiver;
};

TEST_F(UdpReceiverTest, DepthRecordsAreCompletedFromTheStore)
{
	ASSERT_NE(m_engine.Get(), nullptr);
	// Records before the engine is attached are dropped.
	Deliver(CDepthText().Record());
	EXPECT_EQ(m_engine.Stored("cu2501").SequenceSeries, 0xFFFF);
	EXPECT_TRUE(m_engine.Spi().Depth().empty());
	m_pReceiver->RegFtdcTcpUserApiImpl(m_engine.Get());

	// A new instrument: the store gains a normalised copy; the callback
	// gets the record as decoded.
	Deliver(CDepthText().Set(DEPTH_PRE_DELTA, "-0.0000000001").Record());
	ASSERT_EQ(m_engine.Spi().Depth().size(), 1u);
	CPelkoFtdcDepthMarketDataField first = m_engine.Spi().Depth()[0];
	EXPECT_STREQ(first.TradingDay, "");
	EXPECT_EQ(first.BidPrice2, 0);
	EXPECT_EQ(first.LastPrice, 71230);
	EXPECT_EQ(first.LowerLimitPrice, DBL_MAX);
	CPelkoTopicDepthMarketDataField stored = m_engine.Stored("cu2501");
	EXPECT_EQ(stored.SequenceSeries, 0);
	EXPECT_EQ(stored.LastPrice, 71230);
	EXPECT_EQ(stored.PreDelta, 0);

	// A stored record with the values the received ones are completed from.
	m_engine.Stored("cu2501", [](CPelkoTopicDepthMarketDataField &s) {
		strcpy(s.TradingDay, "20250102");
		strcpy(s.ExchangeID, "STORED");
		strcpy(s.ExchangeInstID, "cu2501x");
		s.LowerLimitPrice = 3200;
		s.UpperLimitPrice = 3400;
		s.PreDelta = 0.5;
		s.PreClosePrice = 3300;
		s.PreSettlementPrice = 3310;
		s.CurrDelta = 0.7;
		s.BidPrice2 = 3299;
		s.BidVolume2 = 22;
		s.AskPrice5 = 3305;
		s.AskVolume5 = 55;
		s.BandingUpperPrice = 3500;
	});
	struct Case
	{
		const char *name;
		int field;
		std::string text;
		double callbackLower;
		double storedLower;
		double callbackUpper;
		const char *exchange;
	} cases[] = {
		{"absent lower limit", DEPTH_LOWER_LIMIT, "\xFF", 3200, 3200, 3400, "SHFE"},
		{"present lower limit", DEPTH_LOWER_LIMIT, "3150.000", 3150, 3150, 3400, "SHFE"},
		{"upper limit at the bound", DEPTH_UPPER_LIMIT, "0.000000001", 3150, 3150, 3400, "SHFE"},
		{"empty exchange", DEPTH_EXCHANGE, "", 3150, 3150, 3400, "STORED"},
		{"other exchange kept", DEPTH_EXCHANGE, "DCE", 3150, 3150, 3400, "DCE"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Deliver(CDepthText().Set(c.field, c.text).Record());
		CPelkoFtdcDepthMarketDataField got = m_engine.Spi().Depth().back();
		EXPECT_EQ(got.LowerLimitPrice, c.callbackLower);
		EXPECT_EQ(got.UpperLimitPrice, c.callbackUpper);
		EXPECT_STREQ(got.ExchangeID, c.exchange);
		EXPECT_STREQ(got.TradingDay, "20250102");
		EXPECT_STREQ(got.ExchangeInstID, "cu2501x");
		EXPECT_EQ(got.PreDelta, 0.5);
		EXPECT_EQ(got.CurrDelta, 0.7);
		EXPECT_EQ(got.BidPrice2, 3299);
		EXPECT_EQ(got.BidVolume2, 22);
		EXPECT_EQ(got.AskVolume5, 55);
		EXPECT_EQ(got.BandingUpperPrice, 0);  // not carried, not completed
		EXPECT_EQ(m_engine.Stored("cu2501").LowerLimitPrice, c.storedLower);
	}
	// Present values replace the stored ones.
	Deliver(CDepthText().Set(DEPTH_PRE_CLOSE, "3333.000").Set(DEPTH_CURR_DELTA, "0.900").Record());
	EXPECT_EQ(m_engine.Stored("cu2501").PreClosePrice, 3333);
	EXPECT_EQ(m_engine.Stored("cu2501").CurrDelta, 0.9);
	EXPECT_EQ(m_engine.Stored("cu2501").LastPrice, 71230);  // not a completed member: the store keeps it
}

TEST_F(UdpReceiverTest, ForQuoteRecordsAndOtherRecords)
{
	m_pReceiver->RegFtdcTcpUserApiImpl(m_engine.Get());
	Deliver("#20250102^unstored^Q9^09:30:00^20250102^CFFEX^~");
	ASSERT_EQ(m_engine.Spi().Quotes().size(), 1u);
	EXPECT_STREQ(m_engine.Spi().Quotes()[0].InstrumentID, "unstored");
	EXPECT_STREQ(m_engine.Spi().Quotes()[0].ForQuoteSysID, "Q9");
	EXPECT_EQ(m_engine.Stored("unstored").SequenceSeries, 0xFFFF);
	for (const char *record : {"xyz~", "", "\x60" "0x00003000" "5~"})
		Deliver(record);
	EXPECT_EQ(m_engine.Spi().Quotes().size(), 1u);
	EXPECT_TRUE(m_engine.Spi().Depth().empty());
	EXPECT_FALSE(m_pReceiver->IsLoginAnswered());
	Deliver(ANSWER + "anything~");
	EXPECT_TRUE(m_pReceiver->IsLoginAnswered());
}

TEST_F(UdpReceiverTest, TheLoginKeyIsClearedWhenTheTcpSessionIsLostWithoutAUdpSession)
{
	// Fronts registered but never started: the release frees them too.
	m_pReceiver->RegisterFront(const_cast<char *>("udpp://127.0.0.1:1"));
	m_pReceiver->RegisterFront(const_cast<char *>("udpp://127.0.0.1:2"));
	m_pReceiver->ReqUdpUserLogin(5, nullptr);
	EXPECT_EQ(m_pReceiver->GetLoginKey(), 5u);
	EXPECT_FALSE(m_pReceiver->HasSession());
	m_pReceiver->forceSessionDisconnected();
	EXPECT_EQ(m_pReceiver->GetLoginKey(), 0u);
}

// Against a UDP server on 127.0.0.1: the login until answered, the records,
// a stranger's datagrams, and the loss of the TCP session.
TEST_F(UdpReceiverTest, LoginRecordsAndTheLossOfTheTcpSession)
{
	CUdpPeer server;
	m_pReceiver->RegisterFront(const_cast<char *>(server.Location().c_str()));
	m_pReceiver->RegFtdcTcpUserApiImpl(m_engine.Get());
	std::string failure;
	ASSERT_TRUE(m_pReceiver->Init(failure)) << failure;
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->HasSession(); }));

	std::string datagram;
	m_pReceiver->ReqUdpUserLogin(7, &server.GetAddress());
	ASSERT_TRUE(server.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "7~");
	m_pReceiver->ReqUdpUserLogin(9, &server.GetAddress());
	ASSERT_TRUE(server.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "9~");
	// Repeated every second while unanswered.
	ASSERT_TRUE(server.Receive(datagram, 1500));
	EXPECT_EQ(datagram, LOGIN + "9~");

	ASSERT_TRUE(server.Reply(ANSWER + "1~"));
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->IsLoginAnswered(); }));
	server.Reply("\x60~");  // a heartbeat
	server.Reply(CDepthText().Record());
	CUdpPeer stranger;
	stranger.SendTo(server.GetLastSender(), CDepthText().Set(DEPTH_INSTRUMENT, "stranger").Record());
	server.Reply("#20250102^cu2501^Q1^09:30:00^20250102^SHFE^~");
	ASSERT_TRUE(Eventually([&] { return m_engine.Spi().Quotes().size() == 1; }));
	ASSERT_EQ(m_engine.Spi().Depth().size(), 1u);
	EXPECT_STREQ(m_engine.Spi().Depth()[0].InstrumentID, "cu2501");
	EXPECT_EQ(m_engine.Stored("stranger").SequenceSeries, 0xFFFF);
	EXPECT_EQ(server.CountFor(1200), 0);  // answered: no more logins

	// The TCP session is lost: the session goes, a new one comes about a
	// second later, and it sends no login until the next TCP login.
	m_pReceiver->forceSessionDisconnected();
	EXPECT_EQ(m_pReceiver->GetLoginKey(), 0u);
	ASSERT_TRUE(Eventually([&] { return !m_pReceiver->HasSession(); }));
	EXPECT_FALSE(m_pReceiver->IsLoginAnswered());
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->HasSession(); }));
	EXPECT_EQ(server.CountFor(1200), 0);
	m_pReceiver->ReqUdpUserLogin(11, &server.GetAddress());
	ASSERT_TRUE(server.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "11~");
}

// The receiver's session is made for its front, but the login goes where
// the TCP session is: at once, at every repeat, from a session made after a
// lost one, and at the next TCP login's peer. The front gets nothing until a
// TCP login without an IPv4 peer: that login goes to the front the session
// was made for, also after an earlier login pointed the channel elsewhere.
TEST_F(UdpReceiverTest, TheLoginGoesToTheTcpSessionsPeer)
{
	CUdpPeer front;
	CUdpPeer first;
	CUdpPeer second;
	m_pReceiver->RegisterFront(const_cast<char *>(front.Location().c_str()));
	m_pReceiver->RegFtdcTcpUserApiImpl(m_engine.Get());
	std::string failure;
	ASSERT_TRUE(m_pReceiver->Init(failure)) << failure;
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->HasSession(); }));

	std::string datagram;
	m_pReceiver->ReqUdpUserLogin(7, &first.GetAddress());
	ASSERT_TRUE(first.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "7~");
	ASSERT_TRUE(first.Receive(datagram, 1500));
	EXPECT_EQ(datagram, LOGIN + "7~");
	// Its records are taken, the front's are not.
	ASSERT_TRUE(first.Reply(ANSWER + "1~"));
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->IsLoginAnswered(); }));
	front.SendTo(first.GetLastSender(), CDepthText().Set(DEPTH_INSTRUMENT, "front").Record());
	first.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "first").Record());
	ASSERT_TRUE(Eventually([&] { return m_engine.Stored("first").SequenceSeries != 0xFFFF; }));
	EXPECT_EQ(m_engine.Stored("front").SequenceSeries, 0xFFFF);

	// The TCP session is lost and made again on another front.
	m_pReceiver->forceSessionDisconnected();
	ASSERT_TRUE(Eventually([&] { return !m_pReceiver->HasSession(); }));
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->HasSession(); }));
	m_pReceiver->ReqUdpUserLogin(9, &second.GetAddress());
	ASSERT_TRUE(second.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "9~");

	// The next TCP login's peer refuses: the UDP session is lost, and the
	// one made a second later logs in there once it takes datagrams.
	int nThird;
	struct sockaddr_in third;
	{
		CUdpPeer reserved;
		nThird = reserved.GetPort();
		third = reserved.GetAddress();
	}
	m_pReceiver->ReqUdpUserLogin(11, &third);
	ASSERT_TRUE(Eventually([&] { return !m_pReceiver->HasSession(); }));
	CUdpPeer thirdPeer(nThird);
	if (!thirdPeer.IsBound())
		GTEST_SKIP() << "UDP port " << nThird << " was taken meanwhile";
	ASSERT_TRUE(thirdPeer.Receive(datagram, 3000));
	EXPECT_EQ(datagram, LOGIN + "11~");
	EXPECT_TRUE(m_pReceiver->HasSession());

	// Each former peer got at most a repeat sent before the channel moved.
	EXPECT_EQ(first.CountFor(50), 0);
	for (const std::string &d : second.ReceiveFor(50))
		EXPECT_EQ(d, LOGIN + "9~");
	EXPECT_EQ(front.CountFor(50), 0);

	// A TCP login without an IPv4 peer: the login goes to the front, and
	// is repeated there.
	m_pReceiver->forceSessionDisconnected();
	ASSERT_TRUE(Eventually([&] { return !m_pReceiver->HasSession(); }));
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->HasSession(); }));
	m_pReceiver->ReqUdpUserLogin(13, nullptr);
	ASSERT_TRUE(front.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "13~");
	ASSERT_TRUE(front.Receive(datagram, 1500));
	EXPECT_EQ(datagram, LOGIN + "13~");
	for (const std::string &d : thirdPeer.ReceiveFor(50))
		EXPECT_EQ(d, LOGIN + "11~");

	// Pointed elsewhere by a login with a peer, the session's channel is
	// pointed back to the front by the next login without one; the front's
	// records are taken again, the former peer's are not.
	m_pReceiver->ReqUdpUserLogin(15, &second.GetAddress());
	ASSERT_TRUE(second.Receive(datagram, 500));
	EXPECT_EQ(datagram, LOGIN + "15~");
	m_pReceiver->ReqUdpUserLogin(17, nullptr);
	std::vector<std::string> atFront = front.ReceiveFor(1500, LOGIN + "17~");
	ASSERT_FALSE(atFront.empty());
	EXPECT_EQ(atFront.back(), LOGIN + "17~");
	for (size_t i = 0; i + 1 < atFront.size(); i++)
		EXPECT_EQ(atFront[i], LOGIN + "13~");  // a repeat before the channel moved
	ASSERT_TRUE(front.Receive(datagram, 1500));
	EXPECT_EQ(datagram, LOGIN + "17~");
	ASSERT_TRUE(front.Reply(ANSWER + "1~"));
	ASSERT_TRUE(Eventually([&] { return m_pReceiver->IsLoginAnswered(); }));
	second.SendTo(front.GetLastSender(), CDepthText().Set(DEPTH_INSTRUMENT, "second").Record());
	front.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "back").Record());
	ASSERT_TRUE(Eventually([&] { return m_engine.Stored("back").SequenceSeries != 0xFFFF; }));
	EXPECT_EQ(m_engine.Stored("second").SequenceSeries, 0xFFFF);
	for (const std::string &d : second.ReceiveFor(50))
		EXPECT_EQ(d, LOGIN + "15~");
	EXPECT_EQ(first.CountFor(50), 0);
	EXPECT_EQ(thirdPeer.CountFor(50), 0);
	EXPECT_EQ(m_pReceiver->GetLoginKey(), 17u);
}

}

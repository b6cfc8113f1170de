// The multicast receiver's records, filters, interface list and join
// sequence, with datagrams handed to it as if received. No group is joined
// here: joins run in MulticastJoinTest, in a network namespace of its own.
#include "MulticastMDUserApiImplBase.h"

#include "FakeChannel.h"
#include "FakeClock.h"
#include "PrivateNetwork.h"
#include "ReceiverRig.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cfloat>
#include <string>

namespace {

// One pass of a reactor that runs no thread.
void Pass(CSelectReactor &reactor)
{
	reactor.DispatchIOs();
	reactor.CheckTimer();
	reactor.DispatchEvents();
}

struct sockaddr_in Address(const char *pszIP, int nPort)
{
	struct sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<unsigned short>(nPort));
	a.sin_addr.s_addr = inet_addr(pszIP);
	return a;
}

class MulticastReceiverTest : public ::testing::Test
{
protected:
	static const unsigned long long T0 = 5000000;

	MulticastReceiverTest()
	{
		SetFakeClockMs(T0);
		m_pReactor = new CSelectReactor();
		m_pReactor->SetClock(ReadFakeClock);
		m_pReceiver = new CMulticastMDUserApiImplBase(m_pReactor, m_engine.Get());
		m_sender = Address("127.0.0.1", 31000);
		m_pReceiver->SetExpectedSender(m_sender);
	}
	~MulticastReceiverTest() override { m_pReceiver->Release(); }

	void Receive(const std::string &datagram, const struct sockaddr_in &from)
	{
		std::string bytes = datagram;
		m_pReceiver->HandleDatagram(&bytes[0], static_cast<int>(bytes.size()), from);
	}
	void Receive(const std::string &datagram) { Receive(datagram, m_sender); }
	void Subscribe(const char *pszInstrument)
	{
		char *ids[] = {const_cast<char *>(pszInstrument)};
		m_pReceiver->SubscribeMarketData(ids, 1);
	}
	void SubscribeExchange(const char *pszExchange, bool bOn = true)
	{
		CPelkoFtdcExchangeField exchange;
		memset(&exchange, 0, sizeof(exchange));
		strcpy(exchange.ExchangeID, pszExchange);
		if (bOn)
			m_pReceiver->SubscribeMarketDataByExchange(&exchange, 1);
		else
			m_pReceiver->UnSubscribeMarketDataByExchange(&exchange, 1);
	}
	std::string Depth(const char *pszInstrument, const char *pszExchange)
	{
		return CDepthText().Set(DEPTH_INSTRUMENT, pszInstrument).Set(DEPTH_EXCHANGE, pszExchange).Record();
	}
	size_t Delivered() { return m_engine.Spi().Depth().size(); }

	CIdleEngine m_engine;
	CSelectReactor *m_pReactor;
	CMulticastMDUserApiImplBase *m_pReceiver;
	struct sockaddr_in m_sender;
};

TEST_F(MulticastReceiverTest, TheFirstDatagramFromTheSenderMakesReadyOthersAreDropped)
{
	Subscribe("cu2501");
	// Another port or another address is another sender.
	Receive(Depth("cu2501", "SHFE"), Address("127.0.0.1", 31001));
	Receive(Depth("cu2501", "SHFE"), Address("127.0.0.2", 31000));
	EXPECT_FALSE(m_pReceiver->IsReady());
	// The first datagram from the sender, a heartbeat or a record, is the
	// readiness report and is not decoded.
	Receive("\x60~");
	EXPECT_TRUE(m_pReceiver->IsReady());
	EXPECT_EQ(Delivered(), 0u);
	EXPECT_EQ(m_engine.Stored("cu2501").SequenceSeries, 0xFFFF);
	Receive("\x60~");  // later heartbeats are dropped
	Receive(Depth("cu2501", "SHFE"));
	Receive(Depth("cu2501", "SHFE"), Address("127.0.0.1", 31001));
	Receive("garbage^~");
	EXPECT_EQ(Delivered(), 1u);
}

TEST_F(MulticastReceiverTest, FiltersDecideTheCallbacksTheStoreTakesEveryRecord)
{
	Receive("ready");
	Subscribe("A");
	Receive(Depth("A", "X1"));
	Receive(Depth("B", "X1"));
	ASSERT_EQ(Delivered(), 1u);
	EXPECT_STREQ(m_engine.Spi().Depth()[0].InstrumentID, "A");
	EXPECT_EQ(m_engine.Stored("B").SequenceSeries, 0);

	// A subscribed exchange passes every record of it; an unsubscribed one
	// leaves the instruments subscribed by themselves.
	SubscribeExchange("E");
	Receive(Depth("C", "E"));
	Receive(Depth("A", "F"));
	EXPECT_EQ(Delivered(), 3u);
	SubscribeExchange("E", false);
	Receive(Depth("C", "E"));
	EXPECT_EQ(Delivered(), 3u);
	char *ids[] = {const_cast<char *>("A")};
	m_pReceiver->UnSubscribeMarketData(ids, 1);
	m_pReceiver->SubscribeMarketData(ids, 0);  // a count of 0 does nothing
	Receive(Depth("A", "X1"));
	EXPECT_EQ(Delivered(), 3u);

	// For-quote records pass the same filter.
	Subscribe("Q");
	Receive("#20250102^Q^id^09:30:00^20250102^X1^~");
	Receive("#20250102^R^id^09:30:00^20250102^X1^~");
	ASSERT_EQ(m_engine.Spi().Quotes().size(), 1u);
	EXPECT_STREQ(m_engine.Spi().Quotes()[0].InstrumentID, "Q");

	// The loss of the TCP session clears every filter entry.
	SubscribeExchange("E");
	m_pReceiver->HandleEvent(EVENT_MULTICAST_CLEAR, 0, nullptr);
	EXPECT_FALSE(m_pReceiver->IsReady());
	Receive("ready again");
	Receive(Depth("Q", "E"));
	Receive("#20250102^Q^id^09:30:00^20250102^E^~");
	EXPECT_EQ(Delivered(), 3u);
	EXPECT_EQ(m_engine.Spi().Quotes().size(), 1u);
	Subscribe("Q");
	Receive(Depth("Q", "E"));
	EXPECT_EQ(Delivered(), 4u);
}

TEST_F(MulticastReceiverTest, DepthRecordsAreCompletedWithTheBandingPrices)
{
	Receive("ready");
	Subscribe("cu2501");
	m_engine.Stored("cu2501", [](CPelkoTopicDepthMarketDataField &s) {
		strcpy(s.TradingDay, "20250102");
		s.LowerLimitPrice = 3200;
		s.BandingUpperPrice = 3500;
		s.BandingLowerPrice = 0.0000000001;
		s.BidPrice3 = 3298;
	});
	Receive(CDepthText().Record());
	ASSERT_EQ(Delivered(), 1u);
	CPelkoFtdcDepthMarketDataField got = m_engine.Spi().Depth()[0];
	EXPECT_STREQ(got.TradingDay, "20250102");
	EXPECT_EQ(got.LowerLimitPrice, 3200);
	EXPECT_EQ(got.BandingUpperPrice, 3500);
	EXPECT_EQ(got.BandingLowerPrice, 0);
	EXPECT_EQ(got.BidPrice3, 3298);
}

TEST_F(MulticastReceiverTest, InterfaceListKeepsEarlierConnectionsBehind)
{
	// Only the list is kept: no socket is bound or group joined here.
	struct Step
	{
		const char *local;
		std::vector<std::string> list;
	} steps[] = {
		{"10.0.0.5", {"10.0.0.5"}},
		{"10.0.0.7", {"10.0.0.7", "10.0.0.5"}},
		{"10.0.0.5", {"10.0.0.5", "10.0.0.7"}},
	};
	for (const Step &step : steps) {
		m_pReceiver->PutInterfaceFirst(step.local);
		EXPECT_EQ(m_pReceiver->GetInterfaces(), step.list);
	}
}

TEST_F(MulticastReceiverTest, AGroupPortThatCannotBeBoundIsReportedAndTheNextInterfaceTried)
{
	// 192.0.2.1 is no address of this host: every bind fails, on every
	// interface, and nothing is sent or joined. The join steps still run, so
	// they run in a private network namespace, never on the host's own
	// interfaces.
	std::string why;
	if (!EnterPrivateNetwork(why))
		GTEST_SKIP() << why;
	m_pReceiver->PutInterfaceFirst("127.0.0.1");
	CFTDMulticastGroupInfoField group;
	memset(&group, 0, sizeof(group));
	strcpy(group.GroupIP, "192.0.2.1");
	group.GroupPort = 31000;
	strcpy(group.SourceIP, "127.0.0.1");
	CStdoutCapture capture;
	m_pReceiver->NotifyGroupStatus(&group, nullptr);  // no channel: 0.0.0.0
	Pass(*m_pReactor);
	std::string out = capture.Finish();
	EXPECT_EQ(m_pReceiver->GetInterfaces(), (std::vector<std::string>{"0.0.0.0", "127.0.0.1"}));
	EXPECT_EQ(out, "Bind Local Interface Failed\nBind Local Interface Failed\n");
	EXPECT_EQ(m_pReceiver->GetSocket(), -1);
	EXPECT_EQ(m_pReceiver->GetCurrentInterface(), 0u);

	// After the last interface a pause of five seconds, then the first again.
	CStdoutCapture pause;
	SetFakeClockMs(T0 + 4990);
	Pass(*m_pReactor);
	EXPECT_EQ(pause.Finish(), "");
	CStdoutCapture again;
	SetFakeClockMs(T0 + 5000);
	Pass(*m_pReactor);
	EXPECT_EQ(again.Finish(), "Bind Local Interface Failed\nBind Local Interface Failed\n");

	// Group information over a connection: the connection's local address
	// goes first.
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in local = Address("127.0.0.3", 0);
	ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)), 0);
	CFakeChannel channel(CHANNEL_STREAM, fd);
	CStdoutCapture third;
	m_pReceiver->NotifyGroupStatus(&group, &channel);
	Pass(*m_pReactor);
	EXPECT_EQ(third.Finish(), "Bind Local Interface Failed\nBind Local Interface Failed\nBind Local Interface Failed\n");
	EXPECT_EQ(m_pReceiver->GetInterfaces(), (std::vector<std::string>{"127.0.0.3", "0.0.0.0", "127.0.0.1"}));
	close(fd);
}

}

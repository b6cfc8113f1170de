// The multicast receiver joining a real group. Every test runs in a network
// namespace of its own (made here, as root), whose loopback interface carries
// the multicast route, so no datagram reaches the host's own interfaces; where
// no namespace can be made the tests are skipped.
// test-label: threads
#include "MulticastMDUserApiImplBase.h"

#include "FakeChannel.h"
#include "FakeClock.h"
#include "PrivateNetwork.h"
#include "ReceiverRig.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const char GROUP_IP[] = "239.255.42.1";
const int GROUP_PORT = 32100;

// A sender on 127.0.0.1 at a port, sending to the group's port (GROUP_PORT
// unless given) on the loopback only (multicast TTL 0).
class CGroupSender
{
public:
	explicit CGroupSender(int nPort, int nGroupPort = GROUP_PORT) : m_nGroupPort(nGroupPort)
	{
		m_fd = socket(AF_INET, SOCK_DGRAM, 0);
		int on = 1;
		setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		struct sockaddr_in local;
		memset(&local, 0, sizeof(local));
		local.sin_family = AF_INET;
		local.sin_port = htons(static_cast<unsigned short>(nPort));
		local.sin_addr.s_addr = inet_addr("127.0.0.1");
		m_bOk = bind(m_fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) == 0;
		struct in_addr loopback;
		loopback.s_addr = inet_addr("127.0.0.1");
		m_bOk = m_bOk && setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)) == 0;
		unsigned char ttl = 0;
		m_bOk = m_bOk && setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0;
	}
	~CGroupSender() { close(m_fd); }
	bool IsOk() const { return m_bOk; }
	bool Send(const std::string &datagram)
	{
		struct sockaddr_in group;
		memset(&group, 0, sizeof(group));
		group.sin_family = AF_INET;
		group.sin_port = htons(static_cast<unsigned short>(m_nGroupPort));
		group.sin_addr.s_addr = inet_addr(GROUP_IP);
		return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr *>(&group),
			      sizeof(group)) == static_cast<ssize_t>(datagram.size());
	}

private:
	int m_fd;
	int m_nGroupPort;
	bool m_bOk;
};

CFTDMulticastGroupInfoField Group(int nPort = GROUP_PORT)
{
	CFTDMulticastGroupInfoField group;
	memset(&group, 0, sizeof(group));
	strcpy(group.GroupIP, GROUP_IP);
	group.GroupPort = nPort;
	strcpy(group.SourceIP, "127.0.0.1");
	return group;
}

class MulticastJoinTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string why;
		if (!EnterPrivateNetwork(why))
			GTEST_SKIP() << why;
	}
};

TEST_F(MulticastJoinTest, JoinsOnTheConnectionsInterfaceAndDeliversFromTheSenderOnly)
{
	CIdleEngine engine;
	// A TCP connection on the loopback stands for the front's: its local
	// address becomes the interface to join on.
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = inet_addr("127.0.0.1");
	ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)), 0);
	socklen_t length = sizeof(address);
	getsockname(listener, reinterpret_cast<struct sockaddr *>(&address), &length);
	listen(listener, 1);
	int client = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)), 0);
	CFakeChannel channel(CHANNEL_STREAM, client);

	CGroupSender sender(GROUP_PORT);
	CGroupSender otherPort(GROUP_PORT + 1);
	ASSERT_TRUE(sender.IsOk() && otherPort.IsOk());
	CMulticastMDUserApiImplBase *pReceiver = new CMulticastMDUserApiImplBase(new CSelectReactor(), engine.Get());
	std::string failure;
	ASSERT_TRUE(pReceiver->Init(failure)) << failure;
	CFTDMulticastGroupInfoField group = Group();
	pReceiver->NotifyGroupStatus(&group, &channel);
	char *ids[] = {const_cast<char *>("cu2501"), const_cast<char *>("stranger")};
	pReceiver->SubscribeMarketData(ids, 2);

	// Datagrams of another port never make it ready; the sender's first one
	// does, once the receiver has joined.
	EXPECT_TRUE(Eventually([&] {
		otherPort.Send("not the sender");
		sender.Send("first");
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		return pReceiver->IsReady();
	}));
	otherPort.Send(CDepthText().Set(DEPTH_INSTRUMENT, "stranger").Record());
	sender.Send(CDepthText().Record());
	sender.Send(CDepthText().Set(DEPTH_LOWER_LIMIT, "100.000").Record());
	EXPECT_TRUE(Eventually([&] { return engine.Spi().Depth().size() == 2; }));
	std::vector<CPelkoFtdcDepthMarketDataField> depth = engine.Spi().Depth();
	ASSERT_EQ(depth.size(), 2u);
	EXPECT_STREQ(depth[0].InstrumentID, "cu2501");
	EXPECT_EQ(depth[1].LowerLimitPrice, 100);
	EXPECT_EQ(engine.Stored("stranger").SequenceSeries, 0xFFFF);

	// A datagram longer than the 2048-byte read (a whole record in its first
	// bytes) is dropped with one line; the next one is read.
	std::string longer = CDepthText().Set(DEPTH_LOWER_LIMIT, "7.000").Record();
	longer += std::string(2100 - longer.size(), ' ');
	{
		CStdoutCapture capture;
		sender.Send(longer);
		sender.Send(CDepthText().Set(DEPTH_LOWER_LIMIT, "200.000").Record());
		EXPECT_TRUE(Eventually([&] { return engine.Spi().Depth().size() >= 3; }));
		EXPECT_EQ(capture.Finish(), "Datagram of 2100 bytes dropped: longer than the read buffer of 2048 bytes\n");
	}
	depth = engine.Spi().Depth();
	ASSERT_EQ(depth.size(), 3u);
	EXPECT_EQ(depth[2].LowerLimitPrice, 200);
	pReceiver->Release();
	close(client);
	close(listener);
}

TEST_F(MulticastJoinTest, TenSecondsWithoutTheSenderMoveOnToTheNextInterface)
{
	CIdleEngine engine;
	SetFakeClockMs(1000000);
	CSelectReactor *pReactor = new CSelectReactor();
	pReactor->SetClock(ReadFakeClock);
	CMulticastMDUserApiImplBase *pReceiver = new CMulticastMDUserApiImplBase(pReactor, engine.Get());
	pReactor->RegisterIO(pReceiver);  // passes are made here, on the test's thread
	auto At = [&](unsigned long long ms) {
		SetFakeClockMs(1000000 + ms);
		pReactor->DispatchIOs();
		pReactor->CheckTimer();
		pReactor->DispatchEvents();
	};
	pReceiver->PutInterfaceFirst("127.0.0.1");
	CFTDMulticastGroupInfoField group = Group();
	pReceiver->NotifyGroupStatus(&group, nullptr);  // joins on 0.0.0.0 first
	At(0);
	ASSERT_EQ(pReceiver->GetInterfaces(), (std::vector<std::string>{"0.0.0.0", "127.0.0.1"}));
	EXPECT_GE(pReceiver->GetSocket(), 0);
	EXPECT_EQ(pReceiver->GetCurrentInterface(), 1u);
	At(9990);
	EXPECT_EQ(pReceiver->GetCurrentInterface(), 1u);
	At(10000);
	EXPECT_EQ(pReceiver->GetCurrentInterface(), 2u);  // joined on 127.0.0.1
	EXPECT_GE(pReceiver->GetSocket(), 0);
	At(20000);
	EXPECT_EQ(pReceiver->GetCurrentInterface(), 0u);  // the pause after the last
	At(25000);
	EXPECT_EQ(pReceiver->GetCurrentInterface(), 1u);  // the first again

	// A datagram from the sender: ready, and the receiver stays on the group.
	CGroupSender sender(GROUP_PORT);
	ASSERT_TRUE(sender.IsOk());
	sender.Send("first");
	for (int i = 0; i < 200 && !pReceiver->IsReady(); i++)
		At(25000);
	EXPECT_TRUE(pReceiver->IsReady());
	At(35000);
	At(60000);
	EXPECT_EQ(pReceiver->GetCurrentInterface(), 1u);

	// The loss of the TCP session leaves the group.
	pReceiver->NotifyGroupStatus(nullptr, nullptr);
	At(60001);
	EXPECT_EQ(pReceiver->GetSocket(), -1);
	EXPECT_FALSE(pReceiver->IsReady());
	pReceiver->Release();
}

// The port is an int on the wire. 70000 and -61072 are 4464 in 16 bits, where
// another feed sends to the group here; 0 would be a port of the system's
// choice. Each is refused with one line: no socket, no datagram, no
// readiness, and the group joined before is left. A group on port 4464 then
// joins and delivers as usual.
TEST_F(MulticastJoinTest, AGroupPortOutsideOneTo65535IsRefusedAndAValidGroupJoinsLater)
{
	const int PORT = 4464;
	CIdleEngine engine;
	CSelectReactor *pReactor = new CSelectReactor();
	CMulticastMDUserApiImplBase *pReceiver = new CMulticastMDUserApiImplBase(pReactor, engine.Get());
	pReactor->RegisterIO(pReceiver);  // passes are made here, on the test's thread
	auto Pass = [&] {
		pReactor->DispatchIOs();
		pReactor->CheckTimer();
		pReactor->DispatchEvents();
	};
	char *ids[] = {const_cast<char *>("cu2501")};
	pReceiver->SubscribeMarketData(ids, 1);
	CGroupSender feed(PORT, PORT);
	ASSERT_TRUE(feed.IsOk());
	const std::string record = CDepthText().Record();

	for (int port : {70000, -61072, 0}) {
		SCOPED_TRACE(port);
		CStdoutCapture capture;
		CFTDMulticastGroupInfoField refused = Group(port);
		pReceiver->NotifyGroupStatus(&refused, nullptr);
		Pass();
		size_t delivered = engine.Spi().Depth().size();
		for (int i = 0; i < 20; i++) {
			feed.Send(record);
			Pass();
		}
		EXPECT_EQ(capture.Finish(), "Multicast group 239.255.42.1 refused: its port " + std::to_string(port) +
						    " is not a UDP port (1 to 65535)\n");
		EXPECT_EQ(pReceiver->GetSocket(), -1);
		EXPECT_FALSE(pReceiver->IsReady());
		EXPECT_EQ(engine.Spi().Depth().size(), delivered);

		CFTDMulticastGroupInfoField valid = Group(PORT);
		pReceiver->NotifyGroupStatus(&valid, nullptr);
		Pass();
		EXPECT_GE(pReceiver->GetSocket(), 0);
		EXPECT_TRUE(Eventually([&] {
			feed.Send(record);
			Pass();
			return engine.Spi().Depth().size() > delivered;
		}));
	}

	// Refused right behind a valid group, before the receiver has run: the
	// join the valid one starts never comes.
	CFTDMulticastGroupInfoField valid = Group(PORT);
	CFTDMulticastGroupInfoField refused = Group(70000);
	CStdoutCapture capture;
	pReceiver->NotifyGroupStatus(&valid, nullptr);
	pReceiver->NotifyGroupStatus(&refused, nullptr);
	for (int i = 0; i < 3; i++)
		Pass();
	capture.Finish();
	EXPECT_EQ(pReceiver->GetSocket(), -1);
	pReceiver->Release();
}

}

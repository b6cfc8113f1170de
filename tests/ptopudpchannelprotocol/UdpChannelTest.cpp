/*
 * Tests the datagram channel layer on loopback, with real sockets. The UDP network factory heads
 * the factory chain, turns udpp names into CUdpClient objects and passes other names down the
 * chain. A channel made from a name is tied to one peer, a CUdpPeer, and writes only to it. Each
 * read yields one whole datagram from that peer, and PointTo moves the channel to another peer
 * while dropping what the old one sent. Every read that expects data is preceded by a bounded
 * poll, so a lost datagram fails the test instead of hanging it.
 */
#include "NetworkFactory.h"
#include "TcpNetworkFactory.h"
#include "UdpChannel.h"
#include "UdpNetworkFactory.h"

#include "StdoutCapture.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <string>

// Programs that connect fronts link the TCP factory too.
static CNetworkFactory *const s_pTcpNetworkFactory __attribute__((used)) = &CTcpNetworkFactory::m_instance;

namespace {

// Waits until the channel's socket is readable, at most the time.
bool WaitReadable(CChannel *pChannel, int nMs)
{
	// Polls for readability. poll returns 0 on timeout and -1 on error, and both give false.
	struct pollfd p = {pChannel->GetSelectId(), POLLIN, 0};
	return poll(&p, 1, nMs) > 0;
}

TEST(UdpChannelTest, DatagramFactoryHeadsTheChainAndServesUdppWords)
{
	// The factory instance is the UDP one, the head of the chain.
	EXPECT_EQ(CNetworkFactory::GetInstance(), &CUdpNetworkFactory::m_instance);
	struct Case
	{
		const char *text;
		bool udp;
		bool client;
	} cases[] = {
		{"udpp://127.0.0.1:1", true, true},
		{"udppx://127.0.0.1:1", true, true},
		{"tcp://127.0.0.1:1", false, true},
		{"udp://127.0.0.1:1", false, false},
		{"ssl://127.0.0.1:1", false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		CServiceName name(c.text);
		CStdoutCapture capture;
		std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
		std::string out = capture.Finish();
		EXPECT_EQ(client != nullptr, c.client);
		EXPECT_EQ(dynamic_cast<CUdpClient *>(client.get()) != nullptr, c.udp);
		// A name that no factory serves gives null and prints one line.
		EXPECT_EQ(out, c.client ? "" : "Unknown channel in CServiceName\n");
	}
	// No datagram servers: such a name ends the chain.
	CServiceName server("udpp://127.0.0.1:0");
	CStdoutCapture capture;
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&server), nullptr);
	EXPECT_EQ(capture.Finish(), "Unknown channel in CServiceName\n");
}

TEST(UdpChannelTest, AddressesThatGiveNoChannel)
{
	// The cases are a zero port, a port above 65535, an octet above 255 and no host. Each gives no
	// channel, and a failure text is left to read.
	for (const char *text : {"udpp://127.0.0.1:0", "udpp://127.0.0.1:70000", "udpp://300.1.1.1:5", "udpp://:5"}) {
		SCOPED_TRACE(text);
		CServiceName name(text);
		CUdpClient client;
		EXPECT_EQ(client.Connect(&name), nullptr);
		EXPECT_NE(client.GetFailureText(), nullptr);
	}
}

TEST(UdpChannelTest, OneDatagramPerReadAndWriteOnlyFromThePeer)
{
	CUdpPeer peer;
	CServiceName name(peer.Location().c_str());
	std::unique_ptr<CChannel> channel(CNetworkFactory::GetInstance()->CreateChannel(&name));
	ASSERT_NE(channel, nullptr);
	EXPECT_EQ(channel->GetType(), CHANNEL_DATAGRAM);
	// The remote name is the peer's address without its port.
	EXPECT_STREQ(channel->GetRemoteName(), "127.0.0.1");

	char buffer[1024];
	// A read with nothing queued gives 0, not -1.
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), 0);  // nothing waits

	char hello[] = "hello";
	EXPECT_EQ(channel->Write(5, hello), 5);
	std::string got;
	ASSERT_TRUE(peer.Receive(got, 2000));
	EXPECT_EQ(got, "hello");

	// A datagram from another sender never reaches the channel; the peer's
	// datagrams come one per read, whole, and one longer than the size asked
	// is dropped with one line: the read gives 0, as when nothing waits.
	CUdpPeer stranger;
	// The address the peer saw the write come from is the channel's own socket, so the stranger
	// sends straight at the channel.
	struct sockaddr_in channelAddress = peer.GetLastSender();
	ASSERT_TRUE(stranger.SendTo(channelAddress, "intruder"));
	ASSERT_TRUE(peer.Reply(std::string(300, 'a')));
	ASSERT_TRUE(peer.Reply(std::string(10, 'b')));
	ASSERT_TRUE(peer.Reply(std::string(50, 'c')));
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));
	// The stranger's datagram was sent first, yet the first read gives the peer's 300 bytes: the
	// stranger's datagram is never returned.
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), 300);
	EXPECT_EQ(std::string(buffer, 300), std::string(300, 'a'));
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), 10);
	EXPECT_EQ(std::string(buffer, 10), std::string(10, 'b'));
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));
	{
		CStdoutCapture capture;
		// A 20-byte buffer for the 50-byte datagram.
		EXPECT_EQ(channel->Read(20, buffer), 0);
		EXPECT_EQ(capture.Finish(), "Datagram of 50 bytes dropped: longer than the read buffer of 20 bytes\n");
	}
	// Nothing is left: the dropped datagram is gone and the stranger's datagram never shows.
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), 0);

	// Disconnect returns false here. After it, both read and write give -1.
	EXPECT_FALSE(channel->Disconnect());
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), -1);
	EXPECT_EQ(channel->Write(5, hello), -1);
}

// A channel pointed to another peer writes there and reads that peer's
// datagrams alone: what the former peer sent, queued or late, is dropped.
// Pointed to the peer it has, it keeps what is queued.
TEST(UdpChannelTest, APointedChannelHasItsNewPeerOnly)
{
	CUdpPeer former;
	CUdpPeer peer;
	CServiceName name(former.Location().c_str());
	std::unique_ptr<CChannel> channel(CNetworkFactory::GetInstance()->CreateChannel(&name));
	ASSERT_NE(channel, nullptr);
	CUdpChannel *pChannel = dynamic_cast<CUdpChannel *>(channel.get());
	ASSERT_NE(pChannel, nullptr);
	char one[] = "one";
	ASSERT_EQ(channel->Write(3, one), 3);
	std::string got;
	ASSERT_TRUE(former.Receive(got, 2000));
	ASSERT_TRUE(former.Reply("queued"));
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));

	ASSERT_TRUE(pChannel->PointTo(peer.GetAddress()));
	char buffer[64];
	// The datagram queued from the former peer is dropped by PointTo, so the read finds nothing.
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), 0);
	char two[] = "two";
	ASSERT_EQ(channel->Write(3, two), 3);
	ASSERT_TRUE(peer.Receive(got, 2000));
	EXPECT_EQ(got, "two");
	// After the re-point, the former peer receives nothing.
	EXPECT_EQ(former.CountFor(50), 0);
	// "late" is sent to the channel's address from the former peer, so it must be dropped while
	// "fresh" from the new peer is read.
	ASSERT_TRUE(former.SendTo(peer.GetLastSender(), "late"));
	ASSERT_TRUE(peer.Reply("fresh"));
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));
	ASSERT_EQ(channel->Read(sizeof(buffer), buffer), 5);
	EXPECT_EQ(std::string(buffer, 5), "fresh");
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), 0);

	ASSERT_TRUE(peer.Reply("kept"));
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));
	// Re-pointing to the current peer keeps the queued "kept".
	ASSERT_TRUE(pChannel->PointTo(peer.GetAddress()));
	ASSERT_EQ(channel->Read(sizeof(buffer), buffer), 4);
	EXPECT_EQ(std::string(buffer, 4), "kept");

	// The remote name follows the peer.
	struct sockaddr_in other = peer.GetAddress();
	other.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
	ASSERT_TRUE(pChannel->PointTo(other));
	EXPECT_STREQ(channel->GetRemoteName(), "127.0.0.2");
}

TEST(UdpChannelTest, ARefusedPeerIsAReadFailure)
{
	int port;
	{
		// The port of a peer closed at the end of this block, so nothing listens on it afterwards.
		CUdpPeer gone;
		port = gone.GetPort();
	}
	std::string location = "udpp://127.0.0.1:" + std::to_string(port);
	CServiceName name(location.c_str());
	std::unique_ptr<CChannel> channel(CNetworkFactory::GetInstance()->CreateChannel(&name));
	ASSERT_NE(channel, nullptr);
	char data[] = "x";
	channel->Write(1, data);
	// The host's refusal for the closed port makes the socket readable, and the read then reports
	// it as -1.
	ASSERT_TRUE(WaitReadable(channel.get(), 2000));
	char buffer[16];
	EXPECT_EQ(channel->Read(sizeof(buffer), buffer), -1);
}

}

// test-link: tcpnetwork
#include "NetworkFactory.h"
#include "TcpClient.h"
#include "TcpNetworkFactory.h"
#include "TcpServer.h"

#include "LoopbackFront.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The line printed to standard output when no factory in the chain takes a name's channel.
const char UNKNOWN[] = "Unknown channel in CServiceName\n";

TEST(NetworkFactoryTest, TcpFactoryHeadsTheChainFromLoad)
{
	EXPECT_EQ(CNetworkFactory::GetInstance(), &CTcpNetworkFactory::m_instance);
	EXPECT_STREQ(TCP_NETWORK_NAME, "tcp");
}

TEST(NetworkFactoryTest, ClientsForTcpWordsOnlyTheRestEndTheChain)
{
	struct Case
	{
		const char *text;
		bool client;
	} cases[] = {
		{"tcp://127.0.0.1:1", true},       {"tcp6://::1:1", true},           {"tcpx://127.0.0.1:1", true},
		{"ssl://127.0.0.1:1", false},      {"ssl6://::1:1", false},          {"udp://127.0.0.1:1", false},
		{"udpp://127.0.0.1:1", false},     {"socks5://10.0.0.1:1/p:1080", false}, {"http://h:1", false},
	};
	// tcp, tcp6 and tcpx each get a CTcpClient. ssl, ssl6, udp, udpp, socks5 and http reach the
	// chain's end, which prints UNKNOWN and returns null.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		CServiceName name(c.text);
		ASSERT_TRUE(name.IsValid());
		CStdoutCapture capture;
		CClientBase *pClient = CNetworkFactory::GetInstance()->CreateClient(&name);
		std::string out = capture.Finish();
		EXPECT_EQ(pClient != nullptr, c.client);
		EXPECT_EQ(out, c.client ? "" : UNKNOWN);
		if (pClient != nullptr) {
			EXPECT_NE(dynamic_cast<CTcpClient *>(pClient), nullptr);
		}
		delete pClient;
	}
}

TEST(NetworkFactoryTest, ServersForTcpOnly)
{
	// Servers take fewer channels than clients: tcp6 and tcpx are refused here, so only plain tcp
	// gets a CTcpServer.
	for (const char *text : {"tcp6://::1:0", "tcpx://127.0.0.1:0", "udpp://127.0.0.1:0", "ssl://127.0.0.1:0"}) {
		SCOPED_TRACE(text);
		CServiceName name(text);
		CStdoutCapture capture;
		EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&name), nullptr);
		EXPECT_EQ(capture.Finish(), UNKNOWN);
	}
	CServiceName tcp("tcp://127.0.0.1:0");
	CServerBase *pServer = CNetworkFactory::GetInstance()->CreateServer(&tcp);
	ASSERT_NE(pServer, nullptr);
	EXPECT_NE(dynamic_cast<CTcpServer *>(pServer), nullptr);
	EXPECT_GT(pServer->GetId(), 0);
	delete pServer;
}

TEST(NetworkFactoryTest, ServerOnABoundPortIsRefusedAndTheProcessGoesOn)
{
	// Port 0 lets the system choose a free port. getsockname on the server's id reads that port
	// back, so the second server asks for the same one.
	CServiceName any("tcp://127.0.0.1:0");
	CServerBase *pFirst = CNetworkFactory::GetInstance()->CreateServer(&any);
	ASSERT_NE(pFirst, nullptr);
	struct sockaddr_in bound;
	socklen_t length = sizeof(bound);
	ASSERT_EQ(getsockname(pFirst->GetId(), reinterpret_cast<struct sockaddr *>(&bound), &length), 0);
	std::string text = "tcp://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
	CServiceName again(text.c_str());
	CStdoutCapture capture;
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&again), nullptr);
	// A failed bind yields this line and a null server, and the test process keeps running.
	EXPECT_EQ(capture.Finish(), "Can not bind port for tcp CServer\n");
	delete pFirst;
}

// A factory registered later is asked first and passes the rest on.
class CWordFactory : public CNetworkFactory
{
public:
	CClientBase *CreateClient(CServiceName *name) override
	{
		// Counts every call, including the ones passed down the chain.
		m_nAsked++;
		if (strcmp(name->GetChannel(), "udpp") == 0)
			return new CTcpClient();
		// The base CreateClient passes the name to the next factory, which here is the TCP
		// factory.
		return CNetworkFactory::CreateClient(name);
	}
	// Unregisters the factory again: the old head leads the chain.
	static void RestoreHead(CNetworkFactory *pHead) { m_pInstance = pHead; }
	int m_nAsked = 0;
};

TEST(NetworkFactoryTest, LaterFactoryIsAskedFirstAndPassesTheRestOn)
{
	CWordFactory word;
	CNetworkFactory *pOldHead = CNetworkFactory::GetInstance();
	// RegisterFactory makes this factory the head, with the old head after it.
	word.RegisterFactory();
	EXPECT_EQ(CNetworkFactory::GetInstance(), &word);

	CServiceName udpp("udpp://127.0.0.1:1");
	CServiceName tcp("tcp://127.0.0.1:1");
	CClientBase *pA = CNetworkFactory::GetInstance()->CreateClient(&udpp);
	CClientBase *pB = CNetworkFactory::GetInstance()->CreateClient(&tcp);
	EXPECT_NE(pA, nullptr);
	EXPECT_NE(pB, nullptr);
	EXPECT_EQ(word.m_nAsked, 2);
	delete pA;
	delete pB;

	// Put the chain back for the other tests of this program.
	CWordFactory::RestoreHead(pOldHead);
	EXPECT_EQ(CNetworkFactory::GetInstance(), pOldHead);
}

TEST(NetworkFactoryTest, WrapsAConnectedDescriptorForTcpNamesOnly)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	CServiceName tcp("tcp://127.0.0.1:1");
	// The tcp factory wraps the given descriptor as it is, so a connected Unix stream pair is
	// enough here.
	CChannel *pChannel = CNetworkFactory::GetInstance()->CreateChannel(&tcp, pair[0]);
	ASSERT_NE(pChannel, nullptr);
	EXPECT_EQ(pChannel->GetSelectId(), pair[0]);
	EXPECT_EQ(pChannel->GetType(), CHANNEL_STREAM);
	delete pChannel;  // closes pair[0]

	CServiceName ssl("ssl://127.0.0.1:1");
	CStdoutCapture capture;
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateChannel(&ssl, pair[1]), nullptr);
	EXPECT_EQ(capture.Finish(), UNKNOWN);
	// No channel took pair[1], so the test closes it itself.
	close(pair[1]);
}

TEST(NetworkFactoryTest, ConnectsAChannelThroughTheClientOfTheName)
{
	// CLoopbackPort listens on a loopback address, so a channel made from that name connects and
	// Accept sees the connection.
	CLoopbackPort front;
	CServiceName tcp(front.Address().c_str());
	CChannel *pChannel = CNetworkFactory::GetInstance()->CreateChannel(&tcp);
	ASSERT_NE(pChannel, nullptr);
	EXPECT_GE(front.Accept(), 0);
	delete pChannel;

	CServiceName udp(front.Address("udp").c_str());
	CStdoutCapture capture;
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateChannel(&udp), nullptr);
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateChannel(&udp, &tcp), nullptr);
	// Both CreateChannel forms fail on a udp name, and each failure prints one UNKNOWN line.
	EXPECT_EQ(capture.Finish(), std::string(UNKNOWN) + UNKNOWN);
}

}

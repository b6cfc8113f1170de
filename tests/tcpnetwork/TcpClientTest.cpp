/*
 * Tests of the TCP client and server on loopback. One test tries connects by literal address, by
 * names answered through a held lookup, and failing addresses, checking each failure text. Others
 * connect over IPv6 loopback and time out against a front whose backlog is full. The last has a
 * server accept through a listen control whose reactor is dispatched by hand. Each test builds its
 * own fronts and restores the one process-wide setting it changes.
 */
#include "ServiceName.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "Channel.h"
#include "SelectReactor.h"

#include "BoundedWait.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// One row: the address text, whether Connect should give a channel, and the failure text expected,
// or null for none.
struct ConnectCase
{
	std::string address;
	bool connects;
	const char *failure;
};

// Names are answered by the test's own lookup alone: one by the listening
// front's address, one beginning with a digit likewise, the third not at
// all. A host of digits and dots that is no address is refused unlooked.
TEST(TcpClientTest, ConnectsOrReportsWhy)
{
	CLoopbackPort listening;
	CLoopbackPort refusing(false);
	CHeldLookup lookup(0);
	lookup.Answer("front.lookup.invalid", 0, {"127.0.0.1"});
	lookup.Answer("1front.lookup.invalid", 0, {"127.0.0.1"});
	const std::string port = std::to_string(listening.Port());
	// Each of the last three rows (no port, port 0, and 70000, which is above 65535) must give
	// "Invalid port", not a connect failure.
	const ConnectCase cases[] = {
		{listening.Address(), true, nullptr},
		{"tcp://front.lookup.invalid:" + port, true, nullptr},
		{"tcp://1front.lookup.invalid:" + port, true, nullptr},
		{"tcp://unknown.lookup.invalid:" + port, false, "Can not connect to CServer"},
		{"tcp://300.1.1.1:" + port, false, "Can not connect to CServer"},
		{refusing.Address(), false, "Can not connect to CServer"},
		{"tcp://127.0.0.1", false, "Invalid port"},
		{"tcp://127.0.0.1:0", false, "Invalid port"},
		{"tcp://127.0.0.1:70000", false, "Invalid port"},
	};
	for (const ConnectCase &c : cases) {
		SCOPED_TRACE(c.address);
		CServiceName name(c.address.c_str());
		CTcpClient client;
		CChannel *pChannel = client.Connect(&name);
		EXPECT_EQ(pChannel != nullptr, c.connects);
		// On success the failure text must be null, not merely empty.
		if (c.failure == nullptr) {
			EXPECT_EQ(client.GetFailureText(), nullptr);
		} else {
			ASSERT_NE(client.GetFailureText(), nullptr);
			EXPECT_STREQ(client.GetFailureText(), c.failure);
		}
		delete pChannel;
	}
	// The count is 3 because only the three lookup.invalid names start a lookup; every other row
	// connects or fails without one.
	EXPECT_EQ(lookup.Started(), 3);
}

TEST(TcpClientTest, ConnectsOverIPv6Loopback)
{
	int probe = socket(AF_INET6, SOCK_STREAM, 0);
	// The test skips when the system cannot open an IPv6 socket.
	if (probe < 0)
		GTEST_SKIP() << "no IPv6";
	struct sockaddr_in6 address = {};
	address.sin6_family = AF_INET6;
	address.sin6_addr = in6addr_loopback;
	// The zeroed port lets the system choose one, which getsockname then reads back.
	if (bind(probe, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0 || listen(probe, 4) != 0) {
		close(probe);
		GTEST_SKIP() << "no IPv6 loopback";
	}
	socklen_t length = sizeof(address);
	getsockname(probe, reinterpret_cast<struct sockaddr *>(&address), &length);
	int port = ntohs(address.sin6_port);
	// The bare and bracketed forms must both parse to the same host, and the remote name comes
	// back as "::1" without brackets.
	for (std::string text : {"tcp6://::1:" + std::to_string(port), "tcp6://[::1]:" + std::to_string(port)}) {
		SCOPED_TRACE(text);
		CServiceName name(text.c_str());
		CTcpClient client;
		CChannel *pChannel = client.Connect(&name);
		ASSERT_NE(pChannel, nullptr);
		EXPECT_STREQ(pChannel->GetRemoteName(), "::1");
		delete pChannel;
	}
	close(probe);
}

TEST(TcpClientTest, UnansweredFrontTimesOut)
{
	CSilentFront silent;
	if (!silent.IsSilent())
		GTEST_SKIP() << "the listen backlog does not fill on this system";
	// The timeout is process-wide, so it is restored right after Connect, before any assertion can
	// return early and leave 200 ms set for later tests.
	int saved = CTcpClient::GetConnectTimeout();
	CTcpClient::SetConnectTimeout(200);
	CServiceName name(silent.Address().c_str());
	CTcpClient client;
	auto start = std::chrono::steady_clock::now();
	CChannel *pChannel = client.Connect(&name);
	auto waited = std::chrono::steady_clock::now() - start;
	CTcpClient::SetConnectTimeout(saved);
	EXPECT_EQ(pChannel, nullptr);
	ASSERT_NE(client.GetFailureText(), nullptr);
	EXPECT_STREQ(client.GetFailureText(), "Can not connect to CServer due to timeout");
	// The wait must come close to the 200 ms set, so a connect that fails at once does not pass.
	EXPECT_GE(waited, std::chrono::milliseconds(150));
	// The value restored must be 5000, the default the fixtures elsewhere also restore.
	EXPECT_EQ(CTcpClient::GetConnectTimeout(), 5000);
}

TEST(TcpClientTest, ServerAcceptsThroughItsListenControl)
{
	CServiceName name("tcp://127.0.0.1:0");
	CTcpServer *pServer = new CTcpServer(&name);
	ASSERT_GT(pServer->GetId(), 0);
	// With no connection pending, Accept(0) returns null.
	EXPECT_EQ(pServer->Accept(0), nullptr);  // nothing pending
	struct sockaddr_in bound;
	socklen_t length = sizeof(bound);
	getsockname(pServer->GetId(), reinterpret_cast<struct sockaddr *>(&bound), &length);
	EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

	class CAcceptor : public CListenCtrl
	{
	public:
		using CListenCtrl::CListenCtrl;
		int OnConnected(CChannel *pChannel) override
		{
			m_channels.push_back(pChannel);
			return 7;
		}
		std::vector<CChannel *> m_channels;
	};
	CSelectReactor reactor;
	CAcceptor acceptor(&reactor, pServer);
	// Both ids are preset to values GetIds must overwrite: the server's socket for reading and 0
	// for writing.
	int readId = 0, writeId = 1;
	acceptor.GetIds(&readId, &writeId);
	EXPECT_EQ(readId, pServer->GetId());
	EXPECT_EQ(writeId, 0);
	// HandleInput with nothing pending gives -1.
	EXPECT_EQ(acceptor.HandleInput(), -1);

	std::string text = "tcp://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
	CServiceName target(text.c_str());
	CTcpClient client;
	CChannel *pClient = client.Connect(&target);
	ASSERT_NE(pClient, nullptr);
	reactor.RegisterIO(&acceptor);
	// No reactor thread runs, so the reactor is dispatched by hand, at most 200 times, until the
	// acceptor holds a channel.
	for (int i = 0; i < 200 && acceptor.m_channels.empty(); i++)
		reactor.DispatchIOs();
	ASSERT_EQ(acceptor.m_channels.size(), 1u);
	// Writing on the accepted channel and reading on the client shows both ends belong to the same
	// connection.
	EXPECT_EQ(acceptor.m_channels[0]->Write(2, const_cast<char *>("hi")), 2);
	char buffer[4];
	int n = 0;
	WaitUntil([&] { return (n = pClient->Read(sizeof(buffer), buffer)) != 0; });
	EXPECT_EQ(n, 2);
	// The channels handed to OnConnected belong to the test, which deletes them.
	delete acceptor.m_channels[0];
	delete pClient;
}

}

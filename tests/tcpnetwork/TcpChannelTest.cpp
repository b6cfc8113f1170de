#include "ServiceName.h"
#include "TcpChannel.h"
#include "TcpClient.h"
#include "TcpServer.h"

#include "BoundedWait.h"
#include "LoopbackFront.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// One connected loopback TCP pair: the channel under test and the peer's
// plain socket.
class TcpChannelTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CServiceName name(m_listener.Address().c_str());
		CTcpClient client;
		m_pChannel = client.Connect(&name);
		ASSERT_NE(m_pChannel, nullptr) << client.GetFailureText();
		m_peer = m_listener.Accept();
		ASSERT_GE(m_peer, 0);
	}
	void TearDown() override
	{
		delete m_pChannel;
		if (m_pLog != nullptr)
			fclose(m_pLog);
	}

	struct Record
	{
		unsigned fd, type, length;
		std::string data;
	};
	std::vector<Record> Records()
	{
		std::vector<Record> records;
		fflush(m_pLog);
		rewind(m_pLog);
		unsigned char h[16];
		while (fread(h, 1, 16, m_pLog) == 16) {
			Record r;
			r.fd = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
			r.type = (h[10] << 8) | h[11];
			r.length = (h[12] << 8) | h[13];
			EXPECT_EQ(h[14] | h[15], 0);
			r.data.resize(r.length);
			if (r.length > 0) {
				EXPECT_EQ(fread(&r.data[0], 1, r.length, m_pLog), r.length);
			}
			records.push_back(r);
		}
		fseek(m_pLog, 0, SEEK_END);
		return records;
	}
	void StartLog()
	{
		m_pLog = tmpfile();
		m_pChannel->SetLogFile(m_pLog);
	}
	// True once the channel's socket has something to read (bytes, the end
	// or a reset), within timeoutMs.
	bool ChannelReadable(int timeoutMs)
	{
		pollfd entry = {m_pChannel->GetSelectId(), POLLIN, 0};
		return poll(&entry, 1, timeoutMs) == 1;
	}

	CLoopbackPort m_listener;
	CChannel *m_pChannel = nullptr;
	int m_peer = -1;
	FILE *m_pLog = nullptr;
};

TEST_F(TcpChannelTest, ReadsWritesAndLogsEachStep)
{
	StartLog();
	EXPECT_STREQ(m_pChannel->GetRemoteName(), "127.0.0.1");

	char buffer[64];
	EXPECT_EQ(m_pChannel->Read(sizeof(buffer), buffer), 0);  // nothing there yet
	ASSERT_EQ(m_pChannel->Write(5, const_cast<char *>("hello")), 5);
	char peerBuffer[16];
	ASSERT_EQ(recv(m_peer, peerBuffer, sizeof(peerBuffer), 0), 5);
	ASSERT_EQ(send(m_peer, "abc", 3, 0), 3);
	int n = -2;
	WaitUntil([&] { return (n = m_pChannel->Read(sizeof(buffer), buffer)) != 0; });
	ASSERT_EQ(n, 3);

	std::vector<Record> records = Records();
	ASSERT_EQ(records.size(), 4u);
	EXPECT_EQ(records[0].type, 0u);
	EXPECT_EQ(records[0].data, std::string("127.0.0.1", 10));
	EXPECT_EQ(records[0].fd, static_cast<unsigned>(m_pChannel->GetSelectId()));
	EXPECT_EQ(records[1].type, 1u);
	EXPECT_EQ(records[1].length, 0u);
	EXPECT_EQ(records[2].type, 2u);
	EXPECT_EQ(records[2].data, "hello");
	EXPECT_EQ(records[3].type, 1u);
	EXPECT_EQ(records[3].data, "abc");
}

TEST_F(TcpChannelTest, PeerCloseFailsTheReadAndDisconnectHappensOnce)
{
	StartLog();
	close(m_peer);
	char buffer[16];
	int n = 0;
	WaitUntil([&] { return (n = m_pChannel->Read(sizeof(buffer), buffer)) != 0; });
	EXPECT_EQ(n, -1);
	EXPECT_TRUE(m_pChannel->IsConnected());  // a failed read changes nothing

	EXPECT_FALSE(m_pChannel->Disconnect());
	EXPECT_FALSE(m_pChannel->Disconnect());
	EXPECT_FALSE(m_pChannel->Available());
	EXPECT_FALSE(m_pChannel->CheckConnection());
	EXPECT_EQ(m_pChannel->Read(sizeof(buffer), buffer), -1);
	EXPECT_EQ(m_pChannel->Write(1, buffer), -1);

	std::vector<unsigned> types;
	for (const Record &r : Records()) {
		types.push_back(r.type);
		if (r.type >= 3) {
			EXPECT_EQ(r.length, 0u);
		}
	}
	EXPECT_EQ(types, (std::vector<unsigned>{0, 3, 5, 6, 7}));
}

TEST_F(TcpChannelTest, ZeroByteWriteAndZeroRoomReadCountAsFailed)
{
	char buffer[4];
	EXPECT_EQ(m_pChannel->Write(0, buffer), -1);
	ASSERT_EQ(send(m_peer, "x", 1, 0), 1);
	ASSERT_TRUE(ChannelReadable(10000)) << "the byte did not arrive";
	EXPECT_EQ(m_pChannel->Read(0, buffer), -1);
}

TEST_F(TcpChannelTest, WriteToAVanishedPeerFailsWithoutSignal)
{
	// With the default action a SIGPIPE would end this program.
	struct sigaction old;
	struct sigaction dfl = {};
	dfl.sa_handler = SIG_DFL;
	sigaction(SIGPIPE, &dfl, &old);

	struct linger abort = {1, 0};
	setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
	close(m_peer);  // reset
	ASSERT_TRUE(ChannelReadable(10000)) << "the reset did not arrive";
	std::vector<char> block(65536, 'z');
	int result = 0;
	for (int i = 0; i < 50 && result >= 0; i++)
		result = m_pChannel->Write(static_cast<int>(block.size()), block.data());
	EXPECT_EQ(result, -1);
	sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(TcpChannelTest, FullSocketGivesShortOrZeroWrites)
{
	std::vector<char> block(1 << 20, 'q');
	long total = 0;
	int result = 1;
	for (int i = 0; i < 1000 && result > 0; i++) {
		result = m_pChannel->Write(static_cast<int>(block.size()), block.data());
		if (result > 0) {
			EXPECT_LE(result, static_cast<int>(block.size()));
			total += result;
		}
	}
	EXPECT_EQ(result, 0);  // would block: not a failure
	EXPECT_GT(total, 0);
	EXPECT_TRUE(m_pChannel->IsConnected());
}

// A child made by fork holds a copy of the channel's socket. A disconnect
// in the process that made the channel ends the connection at once all the
// same; one in the child ends only the child's copy.
class TcpChannelForkTest : public TcpChannelTest
{
protected:
	// Forks a child that runs step, tells the parent so, then waits until
	// the parent closes its end of a pipe (at most 10 s) and ends. Returns
	// once the child has run step.
	void ForkChild(void (*step)(CChannel *))
	{
		int stepDone[2];
		ASSERT_EQ(pipe(stepDone), 0);
		ASSERT_EQ(pipe(m_toChild), 0);
		m_child = fork();
		ASSERT_GE(m_child, 0);
		if (m_child == 0) {
			close(m_toChild[1]);
			close(stepDone[0]);
			step(m_pChannel);
			char done = 1;
			(void)!write(stepDone[1], &done, 1);
			pollfd entry = {m_toChild[0], POLLIN, 0};
			poll(&entry, 1, 10000);
			_exit(0);
		}
		close(m_toChild[0]);
		close(stepDone[1]);
		pollfd entry = {stepDone[0], POLLIN, 0};
		char done = 0;
		EXPECT_TRUE(poll(&entry, 1, 5000) == 1 && read(stepDone[0], &done, 1) == 1) << "the child did not run its step";
		close(stepDone[0]);
	}
	// Lets the child end and waits for it, killing it after 10 s.
	void TearDown() override
	{
		if (m_child > 0) {
			close(m_toChild[1]);
			auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (waitpid(m_child, nullptr, WNOHANG) == 0) {
				if (std::chrono::steady_clock::now() > deadline) {
					kill(m_child, SIGKILL);
					waitpid(m_child, nullptr, 0);
					ADD_FAILURE() << "the child was still running after 10 s";
					break;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		}
		TcpChannelTest::TearDown();
	}
	// True when the peer sees the connection end within timeoutMs.
	bool PeerSeesTheEnd(int timeoutMs)
	{
		pollfd entry = {m_peer, POLLIN, 0};
		char c;
		return poll(&entry, 1, timeoutMs) == 1 && recv(m_peer, &c, 1, 0) == 0;
	}

	int m_toChild[2] = {-1, -1};
	pid_t m_child = -1;
};

TEST_F(TcpChannelForkTest, ADisconnectInTheParentEndsTheConnectionWhileAChildHoldsACopy)
{
	ForkChild([](CChannel *) {});
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_FALSE(m_pChannel->Disconnect());
	EXPECT_TRUE(PeerSeesTheEnd(1000));
	EXPECT_EQ(waitpid(m_child, nullptr, WNOHANG), 0) << "the child ended before the check";
}

TEST_F(TcpChannelForkTest, ADisconnectInTheChildLeavesTheParentsConnection)
{
	ForkChild([](CChannel *pChannel) { pChannel->Disconnect(); });
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_FALSE(PeerSeesTheEnd(200));
	char ping[] = "ping";
	EXPECT_EQ(m_pChannel->Write(4, ping), 4);
	char got[4] = {};
	pollfd entry = {m_peer, POLLIN, 0};
	ASSERT_EQ(poll(&entry, 1, 1000), 1);
	EXPECT_EQ(recv(m_peer, got, sizeof(got), 0), 4);
	EXPECT_EQ(std::string(got, 4), "ping");
}

}

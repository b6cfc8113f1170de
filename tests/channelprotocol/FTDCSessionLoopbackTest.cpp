// test-label: threads
// An FTDC session on a TCP connection over 127.0.0.1 with its reactor
// running, against a peer written here on a plain socket.
#include "MemoryFlow.h"
#include "ProtocolKit.h"
#include "TcpChannel.h"

#include "LoopbackFront.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

int ConnectTo(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons((unsigned short)port);
	if (connect(fd, (struct sockaddr *)&address, sizeof(address)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// The test's end of the connection: reads whole transport packages.
class CPeer
{
public:
	explicit CPeer(int fd) : m_fd(fd) {}
	~CPeer()
	{
		if (m_fd >= 0)
			close(m_fd);
	}
	void Send(const std::string &bytes) { ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
	// The connection ends for the other side too (the listener keeps a
	// descriptor of its own).
	void Close()
	{
		shutdown(m_fd, SHUT_RDWR);
		close(m_fd);
		m_fd = -1;
	}
	// Reads until done says so or the time is up; false on time-out or
	// when the bytes are not transport packages.
	bool ReadUntil(const std::function<bool(const std::vector<CWireFrame> &)> &done, int nMilliseconds = 5000)
	{
		Clock::time_point end = Clock::now() + std::chrono::milliseconds(nMilliseconds);
		while (!done(m_frames)) {
			int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
			if (left <= 0)
				return false;
			struct pollfd entry = {m_fd, POLLIN, 0};
			if (poll(&entry, 1, left) <= 0)
				continue;
			char buffer[65536];
			ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				return done(m_frames);
			m_pending.append(buffer, (size_t)n);
			while (m_pending.size() >= 4) {
				size_t whole = 4 + (unsigned char)m_pending[1] + Rd16(m_pending, 2);
				if (m_pending.size() < whole)
					break;
				std::vector<CWireFrame> one;
				if (!ParseWire(m_pending.substr(0, whole), one))
					return false;
				m_frames.push_back(one[0]);
				m_pending.erase(0, whole);
			}
		}
		return true;
	}
	std::string m_pending;
	std::vector<CWireFrame> m_frames;
	int m_fd;
};

size_t CountSeries(const std::vector<CWireFrame> &frames, unsigned short series)
{
	size_t n = 0;
	for (const CWireFrame &f : frames)
		if (f.type == 2 && f.header.SequenceSeries == series)
			n++;
	return n;
}

void FillFlow(CMemoryFlow &flow, int n)
{
	for (int i = 0; i < n; i++) {
		CFtdcSpec s;
		s.tid = 0x4000 + (unsigned)i;
		flow.Add(FtdcPackage(s, Field(0x1001, std::string(60, (char)(i + 1)))));
	}
}

template <class F>
bool WaitFor(F condition, int nMilliseconds = 5000)
{
	Clock::time_point end = Clock::now() + std::chrono::milliseconds(nMilliseconds);
	while (!condition()) {
		if (Clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

class CAtomicSubscriber : public CFTDCSubscriber
{
public:
	explicit CAtomicSubscriber(unsigned short series) : m_nSeries(series) {}
	void SetCommPhaseNo(unsigned short) override {}
	unsigned short GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nReceived.load(); }
	void HandleMessage(CFTDCPackage *) override { m_nReceived++; }
	unsigned short m_nSeries;
	std::atomic<int> m_nReceived{0};
};

TEST(FTDCSessionLoopbackTest, ApiSessionAgainstAPeer)
{
	CLoopbackPort port;
	int fd = ConnectTo(port.Port());
	ASSERT_GE(fd, 0);
	int peerFd = port.Accept();
	ASSERT_GE(peerFd, 0);
	CPeer peer(dup(peerFd));

	CSelectReactor reactor;
	CRecordingSessionCallback callback;
	CRecordingHandler handler;
	CAtomicSubscriber subscriber(3);
	CMemoryFlow flow;
	FillFlow(flow, 100);
	CFTDCSession *pSession = new CFTDCSession(&reactor, new CTcpChannel(fd));
	pSession->SetCallback(&callback);
	pSession->RegisterPackageHandler(&handler);
	pSession->SetHeartbeatTimeout(120);
	pSession->SetCompressMethod(COMPRESS_METHOD_ZERO);
	pSession->RegisterSubscriber(&subscriber);
	pSession->Publish(&flow, 1, 0);
	reactor.RegisterIO(pSession);
	ASSERT_TRUE(reactor.Create());

	// Requests from a caller's thread while the reactor publishes.
	std::thread caller([pSession] {
		std::unique_ptr<CFTDCPackage> pkg(pSession->CreatePackage());
		for (int i = 0; i < 20; i++) {
			pkg->PreparePackage(0x3000 + (unsigned)i, 'L', 16);
			pkg->SetRequestId((unsigned)i);
			char *body = pkg->AllocField(0x1002, 400);
			memset(body, i, 400);
			pSession->SendRequestPackage(pkg.get());
		}
	});
	bool all = peer.ReadUntil([](const std::vector<CWireFrame> &f) {
		return CountSeries(f, 1) == 100 && CountSeries(f, 0) == 20;
	});
	caller.join();
	ASSERT_TRUE(all);
	ASSERT_EQ(peer.m_frames[0].type, 0u);
	EXPECT_EQ(peer.m_frames[0].tag, 7u);
	EXPECT_EQ(peer.m_frames[0].extData, Be32(39));
	unsigned next = 1, nextRequest = 0;
	for (size_t i = 1; i < peer.m_frames.size(); i++) {
		const CWireFrame &f = peer.m_frames[i];
		ASSERT_EQ(f.type, 2u);
		EXPECT_EQ(f.method, 3u);
		if (f.header.SequenceSeries == 1) {
			EXPECT_EQ(f.header.SequenceNumber, next++);
			EXPECT_EQ(f.content, Field(0x1001, std::string(60, (char)next - 1)));
		} else {
			EXPECT_EQ(f.header.TransactionId, 0x3000 + nextRequest);
			EXPECT_EQ(f.content, Field(0x1002, std::string(400, (char)nextRequest)));
			nextRequest++;
		}
	}

	// The peer's packages: a heartbeat, its series 3 (with a repeat), and a
	// package outside any subscribed series.
	CFtdcSpec s;
	s.series = 3;
	s.seq = 1;
	std::string one = FrontFrame(FtdcPackage(s, Field(0x0012, std::string(300, '\0'))), 3);
	s.seq = 2;
	std::string two = FrontFrame(FtdcPackage(s, ""), 0);
	CFtdcSpec plain;
	plain.tid = 0x3001;
	peer.Send(std::string("\x00\x02\x00\x00\x05\x00", 6) + one + one + two + FrontFrame(FtdcPackage(plain, ""), 3));
	EXPECT_TRUE(WaitFor([&] { return subscriber.m_nReceived.load() == 2 && handler.Packages().size() == 1; }));

	// The peer goes away: the session ends with 0x1001 and deletes itself.
	peer.Close();
	EXPECT_TRUE(WaitFor([&] { return !callback.Disconnects().empty(); }));
	EXPECT_EQ(callback.Disconnects(), std::vector<int>{0x1001});
	reactor.Stop(0);
	reactor.Join();
	EXPECT_EQ(subscriber.m_nReceived.load(), 2);
}

// An orderly disconnect (made once the reactor has stopped) writes one last
// publishing pass before the connection closes.
TEST(FTDCSessionLoopbackTest, OrderlyDisconnectFlushesTheLastPass)
{
	CLoopbackPort port;
	int fd = ConnectTo(port.Port());
	ASSERT_GE(fd, 0);
	int peerFd = port.Accept();
	ASSERT_GE(peerFd, 0);
	CPeer peer(dup(peerFd));

	CSelectReactor reactor;
	CRecordingSessionCallback callback;
	CMemoryFlow flow;
	FillFlow(flow, 50);
	CFTDCSession *pSession = new CFTDCSession(&reactor, new CTcpChannel(fd));
	pSession->SetCallback(&callback);
	pSession->Publish(&flow, 2, 0);
	pSession->Disconnect(0);
	EXPECT_EQ(callback.Disconnects(), std::vector<int>{0});
	EXPECT_TRUE(peer.ReadUntil([](const std::vector<CWireFrame> &f) { return CountSeries(f, 2) == 40; }, 2000));
	// Closed after the pass: the rest of the flow never comes.
	EXPECT_FALSE(peer.ReadUntil([](const std::vector<CWireFrame> &f) { return CountSeries(f, 2) > 40; }, 200));
	EXPECT_EQ(CountSeries(peer.m_frames, 2), 40u);
	reactor.DispatchEvents();
}

}

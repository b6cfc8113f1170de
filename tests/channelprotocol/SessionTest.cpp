// test-label: threads
#include "ChannelProtocol.h"
#include "SelectReactor.h"
#include "Session.h"
#include "TcpChannel.h"

#include "BoundedWait.h"
#include "FakeChannel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One record per disconnect callback; the tests check the reason and, in the threaded test,
// whether the callback ran on the reactor's own thread.
struct Report
{
	unsigned int session;
	int reason;
	bool onReactorThread;
	bool aliveAfterReturn;
};

// Records every disconnect. m_nCount is atomic so the main thread can poll it while the reactor
// thread runs. m_reports is a plain vector, so it is read only after the reactor thread is joined.
class CCallback : public CSessionCallback
{
public:
	// With no reactor given, every report has onReactorThread false.
	explicit CCallback(CSelectReactor *pReactor = nullptr) : m_pReactor(pReactor) {}
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *pSession, int nReason) override
	{
		m_reports.push_back({pSession->GetSessionID(), nReason,
		                     m_pReactor != nullptr && m_pReactor->IsCurrentThread(), true});
		m_nCount++;
	}
	void OnSessionWarning(CSession *, int, int) override {}
	CSelectReactor *m_pReactor;
	std::vector<Report> m_reports;
	std::atomic<int> m_nCount{0};
};

// Tells when it is deleted.
class CProbeSession : public CSession
{
public:
	CProbeSession(CReactor *pReactor, CChannel *pChannel, std::atomic<int> *pDeleted)
		: CSession(pReactor, pChannel, 64), m_pDeleted(pDeleted)
	{
	}
	// Bumps the shared counter so a test can see whether the session has been deleted yet.
	~CProbeSession() override { (*m_pDeleted)++; }
	std::atomic<int> *m_pDeleted;
};

// Builds a heap package whose body is exactly the text, with optional room before it. The caller
// holds the reference and must Release it; for example, Bytes("abc") gives a 3-byte body at
// m_pHead.
CPackage *Bytes(const std::string &text, int headRoom = 0)
{
	CPackage *p = new CPackage;
	p->ConstructAllocate(static_cast<int>(text.size()), headRoom);
	p->AllocateMax();
	memcpy(p->m_pHead, text.data(), text.size());
	return p;
}

// The first reason reported wins. Later read and write errors and a second Disconnect neither call
// back again nor disconnect the channel twice.
TEST(SessionTest, DisconnectRunsOnceWhateverReportsIt)
{
	CSelectReactor reactor;
	std::atomic<int> deleted(0);
	CCallback callback;
	CFakeChannel *pChannel = new CFakeChannel;
	CProbeSession *pSession = new CProbeSession(&reactor, pChannel, &deleted);
	pSession->SetCallback(&callback);

	pSession->Disconnect(0x2001);  // heartbeat time-out
	pSession->HandleEvent(EVENT_CHANNEL_READ_ERROR, 0, nullptr);
	pSession->HandleEvent(EVENT_CHANNEL_WRITE_ERROR, 0, nullptr);
	pSession->Disconnect(0);
	EXPECT_TRUE(pSession->IsDisconnected());
	ASSERT_EQ(callback.m_reports.size(), 1u);
	EXPECT_EQ(callback.m_reports[0].reason, 0x2001);
	EXPECT_EQ(pChannel->m_nDisconnects, 1);
	// Both ids start at 1 so the check proves GetIds wrote zeros, taking the session out of the
	// reactor's select sets.
	int readId = 1, writeId = 1;
	pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 0);
	EXPECT_EQ(writeId, 0);

	EXPECT_EQ(deleted.load(), 0);  // never inside the disconnect
	reactor.DispatchEvents();
	EXPECT_EQ(deleted.load(), 1);
}

TEST(SessionTest, OrderlyDisconnectFlushesAtMost64KiBAndAFailedFlushIsAWriteError)
{
	CSelectReactor reactor;
	std::atomic<int> deleted(0);
	CCallback callback;
	CFakeChannel *pChannel = new CFakeChannel;
	CProbeSession *pSession = new CProbeSession(&reactor, pChannel, &deleted);
	pSession->SetCallback(&callback);

	// With no write room, Push must cache all 100000 bytes and leave the session waiting on its
	// write id.
	pChannel->m_nWriteRoom = 0;  // the socket takes nothing for now
	CPackage *pBig = Bytes(std::string(100000, 'b'));
	EXPECT_EQ(pSession->GetChannelProtocol()->Push(pBig, nullptr), 0);  // cached, not refused
	pBig->Release();
	EXPECT_TRUE(pSession->IsChannelWriteBusy());
	int readId = 0, writeId = 0;
	pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(writeId, pChannel->GetSelectId());
	// Suspending reads clears only the read id; the pending write keeps the write id set.
	pSession->SuspendRead(true);
	pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 0);

	pChannel->m_nWriteRoom = 1L << 30;
	// Resetting the count makes the later check count only the writes made by the flush inside
	// Disconnect.
	pChannel->m_nWrites = 0;
	pSession->Disconnect(0);
	EXPECT_GT(pChannel->m_written.size(), 40000u);  // eight writes of what the cache blocks hold
	EXPECT_LE(pChannel->m_written.size(), 65536u);  // the rest is dropped with the channel
	EXPECT_EQ(pChannel->m_nWrites, 8);
	ASSERT_EQ(callback.m_reports.size(), 1u);
	EXPECT_EQ(callback.m_reports[0].reason, 0);
	reactor.DispatchEvents();

	// A second session whose flush fails: the orderly reason 0 is replaced by the write-error
	// reason 0x1002.
	CCallback second;
	CFakeChannel *pFailing = new CFakeChannel;
	CProbeSession *pOther = new CProbeSession(&reactor, pFailing, &deleted);
	pOther->SetCallback(&second);
	pFailing->m_nWriteRoom = 0;
	CPackage *pSmall = Bytes("abc");
	pOther->GetChannelProtocol()->Push(pSmall, nullptr);
	pSmall->Release();
	pFailing->m_bWriteFails = true;
	pOther->Disconnect(0);
	ASSERT_EQ(second.m_reports.size(), 1u);
	EXPECT_EQ(second.m_reports[0].reason, 0x1002);
	reactor.DispatchEvents();
	// One dispatch pass after each disconnect deleted both sessions.
	EXPECT_EQ(deleted.load(), 2);
}

// Stream channels cache what does not fit, but a datagram Push is all or nothing. With 3 bytes of
// room it returns -1 and caches nothing, so the channel is not write-busy. The fake channel still
// kept the 3 bytes it accepted.
TEST(SessionTest, DatagramPushNeedsOneWholeWrite)
{
	CSelectReactor reactor;
	CFakeChannel channel(CHANNEL_DATAGRAM);
	CChannelProtocol protocol(&reactor, &channel, 64);
	CPackage *p = Bytes("datagram");
	EXPECT_EQ(protocol.Push(p, nullptr), 0);
	channel.m_nWriteRoom = 3;
	EXPECT_EQ(protocol.Push(p, nullptr), -1);
	p->Release();
	EXPECT_EQ(channel.m_written, "datagramdat");
	EXPECT_FALSE(protocol.IsWriteBusy());
}

// The high 16 bits of a session id are the low 16 bits of the creation second, and consecutive
// sessions count up by one. A pair built across a second boundary is retried, up to three times;
// if all three cross, nothing is checked.
TEST(SessionTest, SessionIdsCountUpWithinOneSecond)
{
	CSelectReactor reactor;
	std::atomic<int> deleted(0);
	for (int attempt = 0; attempt < 3; attempt++) {
		time_t before = time(nullptr);
		CProbeSession *a = new CProbeSession(&reactor, new CFakeChannel, &deleted);
		CProbeSession *b = new CProbeSession(&reactor, new CFakeChannel, &deleted);
		bool sameSecond = time(nullptr) == before;
		unsigned int ida = a->GetSessionID(), idb = b->GetSessionID();
		delete a;
		delete b;
		if (!sameSecond)
			continue;
		EXPECT_EQ(idb - ida, 1u);
		// For example, if before is 0x12345678, ida >> 16 must equal 0x5678.
		EXPECT_EQ(ida >> 16, static_cast<unsigned int>(before) & 0xFFFF);
		return;
	}
}

TEST(SessionTest, ChannelLogFileIsNamedFromPrefixAndName)
{
	CSelectReactor reactor;
	std::atomic<int> deleted(0);
	CProbeSession *pSession = new CProbeSession(&reactor, new CFakeChannel, &deleted);
	// A name of 520 characters makes the open fail instead of creating a file.
	EXPECT_FALSE(pSession->OpenChannelLogFile("/tmp/", std::string(520, 'n').c_str()));
	char dir[] = "/tmp/pelko_slog_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	// The file path is the prefix followed directly by the name and ".slog", for example
	// <dir>/s_front.slog.
	std::string prefix = std::string(dir) + "/s_";
	ASSERT_TRUE(pSession->OpenChannelLogFile(prefix.c_str(), "front"));
	delete pSession;  // closes the file
	std::string path = prefix + "front.slog";
	FILE *f = fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	unsigned char h[16];
	ASSERT_EQ(fread(h, 1, 16, f), 16u);
	EXPECT_EQ(h[11], 0);  // the open record
	EXPECT_EQ(h[13], 1);  // the empty remote name and its NUL
	fclose(f);
	unlink(path.c_str());
	rmdir(dir);
}

// A real socket whose peer closes while the reactor's thread runs the
// session: the callback hears 0x1001 on that thread and the session is
// deleted in a later pass, after the callback returned.
TEST(SessionTest, PeerCloseEndsTheSessionOnTheReactorThread)
{
	int pair[2];
	// One end goes to the session's channel; closing the other end makes the session's next read
	// see the peer gone.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	CSelectReactor reactor;
	std::atomic<int> deleted(0);
	CCallback callback(&reactor);
	CProbeSession *pSession = new CProbeSession(&reactor, new CTcpChannel(pair[0]), &deleted);
	pSession->SetCallback(&callback);
	reactor.RegisterIO(pSession);
	ASSERT_TRUE(reactor.Create());
	close(pair[1]);
	// The reactor thread delivers the disconnect and then deletes the session in a later dispatch,
	// so waiting on the deletion covers both.
	WaitUntil([&] { return deleted.load() != 0; });
	// The thread is stopped and joined before m_reports is read, because the callback wrote it on
	// that thread.
	reactor.Stop(0);
	reactor.Join();
	ASSERT_EQ(deleted.load(), 1);
	ASSERT_EQ(callback.m_nCount.load(), 1);
	EXPECT_EQ(callback.m_reports[0].reason, 0x1001);
	EXPECT_TRUE(callback.m_reports[0].onReactorThread);
}

// Sending into a socket whose peer is gone ends the session with 0x1002 and
// raises no SIGPIPE.
TEST(SessionTest, WriteToAClosedPeerIsAWriteErrorWithoutSignal)
{
	// SIGPIPE is set to its default action so a signal from the send would end the test process.
	// The old action is restored at the end.
	struct sigaction old;
	struct sigaction dfl = {};
	dfl.sa_handler = SIG_DFL;
	sigaction(SIGPIPE, &dfl, &old);
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	CSelectReactor reactor;
	std::atomic<int> deleted(0);
	CCallback callback;
	CProbeSession *pSession = new CProbeSession(&reactor, new CTcpChannel(pair[0]), &deleted);
	pSession->SetCallback(&callback);
	close(pair[1]);
	CPackage *p = Bytes("lost");
	EXPECT_EQ(pSession->GetChannelProtocol()->Push(p, nullptr), 0);
	p->Release();
	// Sends the cached bytes directly, without a reactor thread; the send fails against the closed
	// peer and ends the session.
	pSession->HandleOutput();
	ASSERT_EQ(callback.m_reports.size(), 1u);
	EXPECT_EQ(callback.m_reports[0].reason, 0x1002);
	reactor.DispatchEvents();
	EXPECT_EQ(deleted.load(), 1);
	sigaction(SIGPIPE, &old, nullptr);
}

}

// The market-data API made with UDP market data, with far more fronts than any
// real setup names: a name server that streams records without end, and a
// program that registers 20 000 fronts after Init. Meanwhile a thread of the
// test opens files under a descriptor limit of 1024: none of its opens may
// fail, Release must return, and no sanitizer may report. Every front is on
// loopback, at a port that refuses connections.
// test-label: threads
#include "BoundedWait.h"
#include "DemoLogin.h"
#include "DescriptorLimit.h"
#include "LoopbackServer.h"
#include "NsAnswerBytes.h"
#include "PelkoFtdcMdApi.h"
#include "RecordingMdSpi.h"
#include "SessionFactory.h"
#include "StdoutCapture.h"
#include "TempDir.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace NsAnswerBytes;

// Release, and the milliseconds it took.
int TimedRelease(CPelkoFtdcMdApi *pApi)
{
	auto start = std::chrono::steady_clock::now();
	pApi->Release();
	return static_cast<int>(
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

int CountOccurrences(const std::string &text, const std::string &start)
{
	int n = 0;
	for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
		n++;
	return n;
}

class MdApiManyFrontsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// A port taken on every address and never listened on: each front
		// there refuses at once.
		m_refuser = socket(AF_INET, SOCK_STREAM, 0);
		ASSERT_GE(m_refuser, 0);
		struct sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_ANY);
		ASSERT_EQ(bind(m_refuser, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
		socklen_t len = sizeof(a);
		getsockname(m_refuser, reinterpret_cast<struct sockaddr *>(&a), &len);
		m_nPort = ntohs(a.sin_port);
		// Attempts that connect nothing follow each other quickly.
		CAPISessionFactory::SetRetryInterval(200);
	}
	void TearDown() override
	{
		CAPISessionFactory::SetRetryInterval(5000);
		if (m_refuser >= 0)
			close(m_refuser);
	}

	// The host of the i-th front: 127.0.x.y, all different up to 64 000.
	static std::string Host(int i) { return "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

	CPelkoFtdcMdApi *Create()
	{
		CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_dir.Prefix().c_str(), true, false);
		if (pApi != nullptr)
			pApi->RegisterSpi(&m_spi);
		return pApi;
	}

	int m_refuser = -1;
	int m_nPort = 0;
	CTempDir m_dir;
	CRecordingMdSpi m_spi;
};

TEST_F(MdApiManyFrontsTest, TwentyThousandFrontsRegisteredAfterInit)
{
	CDescriptorLimit cap(1024, CDescriptorLimit::EXACTLY);
	if (!cap.InForce())
		GTEST_SKIP() << "the descriptor limit cannot be set to 1024";
	CPelkoFtdcMdApi *pApi = Create();
	ASSERT_NE(pApi, nullptr);
	pApi->Init();
	CFileOpener opener;
	opener.Start();
	CStdoutCapture out;
	for (int i = 0; i < 20000; i++) {
		std::string address = "tcp://" + Host(i) + ":" + std::to_string(m_nPort);
		pApi->RegisterFront(&address[0]);
	}
	// Attempts over all the fronts, one after the other.
	std::this_thread::sleep_for(std::chrono::milliseconds(2500));
	std::string text = out.Finish();
	int nReleaseMs = TimedRelease(pApi);
	opener.Stop();

	EXPECT_GT(opener.m_nOpened.load(), 0);
	EXPECT_EQ(opener.m_nFailed.load(), 0);
	EXPECT_LT(opener.m_nPeak.load(), 256);
	EXPECT_EQ(CountOccurrences(text, "UDP market data: more than 1024 fronts"), 1) << text.substr(0, 2000);
	EXPECT_EQ(CountOccurrences(text, "\n"), 1) << text.substr(0, 2000);
	// Nothing left queued holds the threads up.
	EXPECT_LT(nReleaseMs, 3000);
	RecordProperty("peak_descriptors", opener.m_nPeak.load());
}

TEST_F(MdApiManyFrontsTest, NameServerThatStreamsGroupsOf127Records)
{
	// Groups of 127 records, sent in chunks that end inside groups, for up to
	// 3 s or until the API closes the connection; every connection is
	// answered so.
	Bytes groups;
	for (int g = 0; g < 8; g++) {
		groups += Header(1, 127);
		for (int r = 0; r < 127; r++)
			groups += V4(Host(g * 127 + r).c_str(), m_nPort);
	}
	const size_t CHUNK = 1000;
	std::atomic<long> nRecordsSent{0};
	CLoopbackServer ns;
	ASSERT_TRUE(ns.IsListening());
	ns.Start([&](CLoopbackServer::CConnection &c) {
		c.Read(28, 2000);
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		size_t at = 0;
		while (std::chrono::steady_clock::now() < end) {
			Bytes chunk = groups.substr(at, CHUNK);
			if (chunk.size() < CHUNK)
				chunk += groups.substr(0, CHUNK - chunk.size());
			if (!c.Write(chunk))
				break;
			at = (at + CHUNK) % groups.size();
			nRecordsSent += CHUNK / 6;
			CLoopbackServer::CConnection::Sleep(1);
		}
	});

	CDescriptorLimit cap(1024, CDescriptorLimit::EXACTLY);
	if (!cap.InForce())
		GTEST_SKIP() << "the descriptor limit cannot be set to 1024";
	CPelkoFtdcMdApi *pApi = Create();
	ASSERT_NE(pApi, nullptr);
	std::string nsAddress = "tcp://127.0.0.1:" + std::to_string(ns.GetPort());
	pApi->RegisterNameServer(&nsAddress[0]);
	CPelkoFtdcLumoUserInfoField user = DemoUserInfo();
	pApi->RegisterLumoUserInfo(&user);
	CFileOpener opener;
	opener.Start();
	CStdoutCapture out;
	pApi->Init();
	std::this_thread::sleep_for(std::chrono::milliseconds(4000));
	// An answer has been cut by now; on a slow machine, soon.
	const std::string cut = "Name server answer: more than 1024 fronts, the rest is ignored\n";
	WaitUntil([&] { return ns.GetAccepted() >= 1 && out.Text().find(cut) != std::string::npos; });
	std::string text = out.Finish();
	int nReleaseMs = TimedRelease(pApi);
	opener.Stop();
	ns.Stop();

	EXPECT_GE(ns.GetAccepted(), 1);
	EXPECT_GT(opener.m_nOpened.load(), 0);
	EXPECT_EQ(opener.m_nFailed.load(), 0);
	EXPECT_LT(opener.m_nPeak.load(), 256);
	// Each answer is cut at its bound with one line.
	int nCut = CountOccurrences(text, cut);
	EXPECT_GE(nCut, 1) << text.substr(0, 2000);
	EXPECT_EQ(CountOccurrences(text, "\n"), nCut) << text.substr(0, 2000);
	RecordProperty("records_sent", static_cast<int>(nRecordsSent.load()));
	// Nothing left queued holds the threads up.
	EXPECT_LT(nReleaseMs, 3000);
	RecordProperty("peak_descriptors", opener.m_nPeak.load());
}

}

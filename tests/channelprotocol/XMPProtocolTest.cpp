#include "SessionRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kWriteTimeout39("\x00\x06\x00\x00\x07\x04\x00\x00\x00\x27", 10);
const std::string kHeartbeat("\x00\x02\x00\x00\x05\x00", 6);

std::string WriteTimeoutExt(unsigned v)
{
	return std::string{7, 4} + Be32(v);
}

std::string FtdcIn(unsigned tid, const std::string &content = std::string())
{
	CFtdcSpec s;
	s.tid = tid;
	return FrontFrame(FtdcPackage(s, content));
}

TEST(XMPProtocolTest, FirstBytesOfAnApiSessionAskForTheWriteTimeout)
{
	CSessionRig rig;
	rig.m_pSession->SetHeartbeatTimeout(120);
	EXPECT_EQ(rig.m_pChannel->m_written, kWriteTimeout39);
	CXMPProtocol *x = rig.m_pSession->GetXMPProtocol();
	EXPECT_EQ(x->GetReadTimeout(), 120u);
	EXPECT_EQ(x->GetWarningThreshold(), 60u);
}

TEST(XMPProtocolTest, SetHeartbeatTimeoutTable)
{
	struct Case {
		unsigned value;
		unsigned readTimeout;
		unsigned warning;
		int asked;  // -1: nothing sent
	} cases[] = {
		{120, 120, 60, 39}, {3, 4, 1, 1}, {4, 4, 2, 1}, {5, 5, 2, 1}, {0, 4, 0, 1}, {30, 30, 20, -1},
	};
	for (const Case &c : cases) {
		CSessionRig rig;
		rig.m_pSession->SetHeartbeatTimeout(c.value);
		CXMPProtocol *x = rig.m_pSession->GetXMPProtocol();
		EXPECT_EQ(x->GetReadTimeout(), c.readTimeout) << c.value;
		EXPECT_EQ(x->GetWarningThreshold(), c.warning) << c.value;
		std::vector<CWireFrame> w = rig.TakeWritten();
		if (c.asked < 0) {
			EXPECT_TRUE(w.empty()) << c.value;
			continue;
		}
		ASSERT_EQ(w.size(), 1u) << c.value;
		EXPECT_EQ(w[0].tag, 7u);
		EXPECT_EQ(w[0].extData, Be32((unsigned)c.asked)) << c.value;
		// The current value again: nothing happens.
		rig.m_pSession->SetHeartbeatTimeout(x->GetReadTimeout());
		EXPECT_TRUE(rig.TakeWritten().empty()) << c.value;
	}
}

// Transport packages cut anywhere across reads, several in one read, the
// largest body and every legal extension length reach the layer above once
// each, in order.
TEST(XMPProtocolTest, FramingAcrossReads)
{
	std::string a = FtdcIn(0x1001, Field(0x1001, "abcdef"));
	std::string b = FtdcIn(0x1002);
	std::string both = a + b + kHeartbeat + a;
	for (size_t cut = 1; cut < both.size(); cut++) {
		CSessionRig rig;
		rig.Feed({both.substr(0, cut)});
		rig.Feed({both.substr(cut)});
		std::vector<CSeenPackage> seen = rig.m_handler.Packages();
		ASSERT_EQ(seen.size(), 3u) << "cut at " << cut;
		EXPECT_EQ(seen[0].header.TransactionId, 0x1001u);
		EXPECT_EQ(seen[0].content, Field(0x1001, "abcdef"));
		EXPECT_EQ(seen[1].header.TransactionId, 0x1002u);
		EXPECT_EQ(seen[2].header.TransactionId, 0x1001u);
		EXPECT_TRUE(rig.m_callback.Disconnects().empty());
	}
	// In reads of 8 bytes, over several read passes.
	CSessionRig rig;
	std::string many = a + b;
	for (size_t i = 0; i < many.size(); i += 8)
		rig.m_pChannel->m_reads.push_back(many.substr(i, 8));
	while (!rig.m_pChannel->m_reads.empty())
		rig.m_pSession->HandleInput();
	EXPECT_EQ(rig.m_handler.Packages().size(), 2u);
}

TEST(XMPProtocolTest, LargestBodyAndEveryExtensionLength)
{
	// 4096 body bytes: compression header, FTDC header, one field.
	std::string field = Field(0x2222, std::string(4096 - 2 - 20 - 4, 'q'));
	CSessionRig rig;
	rig.Feed(FtdcIn(0x77, field));
	ASSERT_EQ(rig.m_handler.Packages().size(), 1u);
	EXPECT_EQ(rig.m_handler.Packages()[0].content, field);

	std::string ftdc = FtdcPackage(CFtdcSpec(), std::string());
	std::string body = std::string{1, 0} + ftdc;
	for (int ext = 2; ext <= 127; ext++) {
		std::string e = std::string{9, (char)(ext - 2)} + std::string(ext - 2, 'x');
		rig.Feed(XmpFrame(2, body, e));
	}
	EXPECT_EQ(rig.m_handler.Packages().size(), 1u + 126u);
	EXPECT_TRUE(rig.m_callback.Disconnects().empty());
}

TEST(XMPProtocolTest, MalformedHeadersEndTheSession)
{
	struct Case {
		const char *name;
		std::string bytes;
	} cases[] = {
		{"body of 4097", std::string("\x02\x00\x10\x01", 4) + std::string(4097, 'a')},
		{"extension length 1", std::string("\x02\x01\x00\x00\x05", 5)},
		{"extension length 128", std::string("\x02\x80\x00\x00", 4) + std::string(128, 'a')},
		{"extension length 255", std::string("\x02\xff\x00\x00", 4)},
		{"behind a good package", FtdcIn(0x1001) + std::string("\x02\x01\x00\x00", 4)},
	};
	for (const Case &c : cases) {
		CSessionRig rig;
		rig.Feed(c.bytes);
		EXPECT_EQ(rig.m_callback.Disconnects(), std::vector<int>{0x2003}) << c.name;
		EXPECT_EQ(rig.m_pChannel->m_nDisconnects, 1) << c.name;
	}
}

TEST(XMPProtocolTest, ControlPackagesAndUnknownTypesStayInTheLayer)
{
	CSessionRig rig;
	rig.Feed(kHeartbeat + XmpFrame(3, std::string{1, 0} + FtdcPackage(CFtdcSpec(), "")) +
		XmpFrame(0, "", WriteTimeoutExt(10)) + XmpFrame(0, "", std::string{7, 2, 0, 0}) +
		XmpFrame(0, "", std::string{7, 4}));
	EXPECT_TRUE(rig.m_handler.Packages().empty());
	EXPECT_TRUE(rig.m_callback.Disconnects().empty());
	EXPECT_EQ(rig.m_pSession->GetXMPProtocol()->GetWriteInterval(), 10u);
}

// A silent peer with the defaults: heartbeats whenever 15 s passed without
// a send, one warning of 21 s at 21 s, the time-out at 31 s.
TEST(XMPProtocolTest, SilentPeerTimeline)
{
	CSessionRig rig;
	std::vector<int> heartbeats;
	int disconnectedAt = -1;
	std::vector<std::pair<int, int>> warnings;
	for (int s = 1; s <= 40 && disconnectedAt < 0; s++) {
		rig.m_reactor.Advance(1000);
		for (const CWireFrame &f : rig.TakeWritten()) {
			if (f.type == 0 && f.tag == XMP_TAG_HEARTBEAT)
				heartbeats.push_back(s);
		}
		if (!rig.m_callback.Disconnects().empty())
			disconnectedAt = s;
		std::vector<std::pair<int, int>> all = rig.m_callback.Warnings();
		while (warnings.size() < all.size())
			warnings.push_back({s, all[warnings.size()].second});
	}
	EXPECT_EQ(heartbeats, (std::vector<int>{15, 30}));
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0], (std::pair<int, int>{21, 21}));
	EXPECT_EQ(rig.m_callback.Warnings()[0].first, 0x2101);
	EXPECT_EQ(disconnectedAt, 31);
	EXPECT_EQ(rig.m_callback.Disconnects(), std::vector<int>{0x2001});
}

// Every package counts as life, heartbeats too; sends hold back the
// heartbeat; the send interval follows what the peer asks for.
TEST(XMPProtocolTest, LifeAndSendInterval)
{
	CSessionRig rig;
	for (int s = 1; s <= 100; s++) {
		rig.m_reactor.Advance(1000);
		if (s % 10 == 0)
			rig.Feed(s % 20 == 0 ? kHeartbeat : FtdcIn(0x1001));
	}
	EXPECT_TRUE(rig.m_callback.Disconnects().empty());
	EXPECT_TRUE(rig.m_callback.Warnings().empty());

	rig.Feed(XmpFrame(0, "", WriteTimeoutExt(4)));
	rig.TakeWritten();
	std::vector<int> heartbeats;
	std::unique_ptr<CFTDCPackage> request(rig.m_pSession->CreatePackage());
	for (int s = 1; s <= 12; s++) {
		if (s == 2) {
			request->PreparePackage(0x3000, 'L', 16);
			ASSERT_EQ(rig.m_pSession->SendRequestPackage(request.get()), 0);
		}
		rig.m_reactor.Advance(1000);
		for (const CWireFrame &f : rig.TakeWritten())
			if (f.tag == XMP_TAG_HEARTBEAT)
				heartbeats.push_back(s);
		if (s % 5 == 0)
			rig.Feed(kHeartbeat);
	}
	// The last heartbeat left at 90 s: at once one is due. The request at 2
	// (stamped at the tick that follows it) holds the next back to 6; then
	// one every 4 s.
	EXPECT_EQ(heartbeats, (std::vector<int>{1, 6, 10}));
}

TEST(XMPProtocolTest, AdaptModeAnswersAWriteTimeout)
{
	CSessionRig rig;
	rig.m_pSession->SetHeartbeatMode(true);
	rig.Feed(XmpFrame(0, "", WriteTimeoutExt(10)));
	CXMPProtocol *x = rig.m_pSession->GetXMPProtocol();
	EXPECT_EQ(x->GetWriteInterval(), 10u);
	EXPECT_EQ(x->GetReadTimeout(), 34u);
	EXPECT_EQ(x->GetWarningThreshold(), 17u);
	std::vector<CWireFrame> w = rig.TakeWritten();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].extData, Be32(11));
	// The same again: the read time-out is already 34, nothing is sent.
	rig.Feed(XmpFrame(0, "", WriteTimeoutExt(10)));
	EXPECT_TRUE(rig.TakeWritten().empty());

	CSessionRig plain;
	plain.Feed(XmpFrame(0, "", WriteTimeoutExt(10)));
	EXPECT_EQ(plain.m_pSession->GetXMPProtocol()->GetReadTimeout(), 30u);
	EXPECT_TRUE(plain.TakeWritten().empty());
}

TEST(XMPProtocolTest, EnableHeartbeatStopsTheTick)
{
	CSessionRig rig;
	rig.m_pSession->GetXMPProtocol()->EnableHeartbeat(false);
	rig.m_reactor.Advance(60000);
	EXPECT_TRUE(rig.TakeWritten().empty());
	EXPECT_TRUE(rig.m_callback.Disconnects().empty());
	rig.m_pSession->GetXMPProtocol()->EnableHeartbeat(true);
	rig.m_reactor.Advance(31000);
	EXPECT_EQ(rig.m_callback.Disconnects(), std::vector<int>{0x2001});
}

// The reactor's seconds wrap in 32 bits: differences stay right across it.
TEST(XMPProtocolTest, ClockWrapNeitherKillsNorKeeps)
{
	CSessionRig rig(CHANNEL_STREAM, (0x100000000ull - 5) * 1000);
	rig.m_reactor.Advance(1000);
	rig.Feed(kHeartbeat);
	for (int s = 0; s < 20; s++)
		rig.m_reactor.Advance(1000);
	EXPECT_TRUE(rig.m_callback.Disconnects().empty());
	for (int s = 0; s < 12; s++)
		rig.m_reactor.Advance(1000);
	EXPECT_EQ(rig.m_callback.Disconnects(), std::vector<int>{0x2001});
}

// The reactor's default clock is the monotonic one: the layer's times do
// not follow the wall clock.
TEST(XMPProtocolTest, ReactorClockIsMonotonic)
{
	CSelectReactor reactor;
	struct timespec mono;
	clock_gettime(CLOCK_MONOTONIC, &mono);
	unsigned int diff = reactor.GetTime() - (unsigned int)mono.tv_sec;
	EXPECT_LE(diff + 1u, 2u);
}

}

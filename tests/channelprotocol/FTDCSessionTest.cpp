/*
 * Tests drive an FTDC session through a rig that feeds incoming frames, limits the channel's write
 * room, and collects written frames, handled packages and callbacks. Incoming packages go to the
 * subscriber that holds their series, or else to the package handler, and a content length that
 * disagrees with the content ends the session. Published flows go out in passes that are started
 * by AskIds or HandleOutput. Each pass sends at most 40 packages, waits for an empty write cache,
 * and numbers each package by its place in the flow.
 */
#include "MemoryFlow.h"
#include "SessionRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds one incoming front frame, passing 3 to FrontFrame, around a package with the given
// series, number and transaction id; the defaults give ten bytes of content.
std::string Incoming(unsigned short series, unsigned int seq, unsigned int tid = 0x3001, int contentLength = -1,
	const std::string &content = std::string(10, 'c'))
{
	CFtdcSpec s;
	s.series = series;
	s.seq = seq;
	s.tid = tid;
	s.contentLength = contentLength;
	s.fieldCount = 0xFFFF;  // never believed
	return FrontFrame(FtdcPackage(s, content), 3);
}

TEST(FTDCSessionTest, ContentLengthMustMatch)
{
	// Each case is followed by a valid package with transaction 0x9999. Where the session stays
	// up, that package still arrives, so the frame before it was consumed whole. A 19-byte or
	// empty frame is dropped quietly.
	struct Case {
		const char *name;
		std::string frame;
		size_t delivered;
		// The reason the callback must report, or -1 when no disconnect is expected.
		int disconnect;
	} cases[] = {
		{"10 of 10", Incoming(0, 0, 0x3001, 10, std::string(10, 'c')), 1, -1},
		{"10 of 9", Incoming(0, 0, 0x3001, 10, std::string(9, 'c')), 0, 0xA001},
		{"10 of 11", Incoming(0, 0, 0x3001, 10, std::string(11, 'c')), 0, 0xA001},
		{"19 bytes: dropped", FrontFrame(std::string(19, 'h'), 0), 0, -1},
		{"empty: dropped", FrontFrame(std::string(), 0), 0, -1},
		{"no content", Incoming(0, 0, 0x3001, 0, std::string()), 1, -1},
	};
	for (const Case &c : cases) {
		CSessionRig rig;
		rig.Feed(c.frame + Incoming(0, 0, 0x9999));
		std::vector<CSeenPackage> seen = rig.m_handler.Packages();
		if (c.disconnect < 0) {
			// The package behind is handled either way.
			ASSERT_EQ(seen.size(), c.delivered + 1) << c.name;
			EXPECT_EQ(seen.back().header.TransactionId, 0x9999u) << c.name;
			EXPECT_TRUE(rig.m_callback.Disconnects().empty()) << c.name;
		} else {
			// A mismatch stops everything, including the trailing package.
			EXPECT_TRUE(seen.empty()) << c.name;
			EXPECT_EQ(rig.m_callback.Disconnects(), std::vector<int>{c.disconnect}) << c.name;
		}
	}
}

TEST(FTDCSessionTest, SubscribersTakeTheirSeriesInSequence)
{
	CSessionRig rig;
	// With these arguments, first sees only 6 then 7 of series 1: the 5, the 7 that arrives before
	// 6, and the repeated 6 are not delivered. second, which also registers for series 1, gets
	// nothing while first holds it.
	CCountingSubscriber first(1, 5), second(1, 0), other(4, 0);
	rig.m_pSession->RegisterSubscriber(&first);
	rig.m_pSession->RegisterSubscriber(&second);
	rig.m_pSession->RegisterSubscriber(&other);
	rig.Feed(Incoming(1, 5) + Incoming(1, 7) + Incoming(1, 6) + Incoming(1, 6) + Incoming(2, 1) + Incoming(1, 7) +
		Incoming(4, 2) + Incoming(4, 1));
	ASSERT_EQ(first.m_seen.size(), 2u);
	EXPECT_EQ(first.m_seen[0].header.SequenceNumber, 6u);
	EXPECT_EQ(first.m_seen[1].header.SequenceNumber, 7u);
	EXPECT_TRUE(second.m_seen.empty());
	ASSERT_EQ(other.m_seen.size(), 1u);
	// Series 2 has no subscriber: the package handler.
	ASSERT_EQ(rig.m_handler.Packages().size(), 1u);
	EXPECT_EQ(rig.m_handler.Packages()[0].header.SequenceSeries, 2);

	// Only the subscriber holding a series gets the phase number: first gets 9, second keeps 0.
	rig.m_pSession->SetCommPhaseNo(9);
	EXPECT_EQ(first.m_nCommPhaseNo, 9);
	EXPECT_EQ(second.m_nCommPhaseNo, 0);

	// Unregistered, the series goes to the package handler; registered
	// again, the second subscriber now keeps it.
	rig.m_pSession->UnRegisterSubscriber(&first);
	rig.Feed(Incoming(1, 8));
	EXPECT_EQ(rig.m_handler.Packages().size(), 2u);
	// second now takes series 1 and accepts number 1, although 8 was already seen.
	rig.m_pSession->RegisterSubscriber(&second);
	rig.Feed(Incoming(1, 1));
	EXPECT_EQ(second.m_seen.size(), 1u);

	// Without a package handler, the rest is dropped.
	rig.m_pSession->RegisterPackageHandler(nullptr);
	// Series 3 has neither a subscriber nor a handler, so the handler's count stays at 2.
	rig.Feed(Incoming(3, 1));
	EXPECT_EQ(rig.m_handler.Packages().size(), 2u);
}

// A flow of whole FTDC packages as the engine queues them.
void FillFlow(CMemoryFlow &flow, int n, unsigned int tidBase = 0x4000)
{
	// Package i gets transaction tidBase+i, request id 100+i and a six-byte field of the value i,
	// so sent frames can be traced to their place in the flow.
	for (int i = 0; i < n; i++) {
		CFtdcSpec s;
		s.tid = tidBase + (unsigned)i;
		s.requestId = (unsigned)i + 100;
		s.chain = 'L';
		flow.Add(FtdcPackage(s, Field(0x1001, std::string(6, (char)i))));
	}
}

// Collects sequence numbers, checking that every frame carries the expected series.
std::vector<unsigned> Numbers(const std::vector<CWireFrame> &frames, unsigned short series)
{
	std::vector<unsigned> n;
	for (const CWireFrame &f : frames) {
		EXPECT_EQ(f.header.SequenceSeries, series);
		n.push_back(f.header.SequenceNumber);
	}
	return n;
}

// Both ends are inclusive: Range(101, 101) is the single number 101.
std::vector<unsigned> Range(unsigned from, unsigned to)
{
	std::vector<unsigned> r;
	for (unsigned i = from; i <= to; i++)
		r.push_back(i);
	return r;
}

TEST(FTDCSessionTest, PublishingPassesWaitForAnEmptyWriteCache)
{
	CSessionRig rig;
	CMemoryFlow flow;
	FillFlow(flow, 100);
	// Publishing from place 0 numbers the first package 1.
	rig.m_pSession->Publish(&flow, 7, 0);
	rig.m_pChannel->m_nWriteRoom = 0;  // the socket takes nothing
	rig.AskIds();
	rig.AskIds();  // the cache holds the first pass: no second one
	EXPECT_TRUE(rig.m_pChannel->m_written.empty());
	rig.m_pChannel->m_nWriteRoom = 1L << 30;
	// With room again, the cached first pass drains: 40 packages, numbered 1 to 40.
	rig.m_pSession->HandleOutput();
	std::vector<CWireFrame> w = rig.TakeWritten();
	EXPECT_EQ(Numbers(w, 7), Range(1, 40));
	// The stored header stays, but for series and number.
	EXPECT_EQ(w[0].header.TransactionId, 0x4000u);
	EXPECT_EQ(w[0].header.RequestId, 100u);
	EXPECT_EQ(w[0].header.FieldCount, 1);
	// Package 0's field holds six zero bytes.
	EXPECT_EQ(w[0].content, Field(0x1001, std::string(6, '\0')));
	// Later passes send 41 to 80, then 81 to 100, then nothing until the flow grows, when the new
	// package gets 101.
	rig.AskIds();
	EXPECT_EQ(Numbers(rig.TakeWritten(), 7), Range(41, 80));
	rig.AskIds();
	EXPECT_EQ(Numbers(rig.TakeWritten(), 7), Range(81, 100));
	rig.AskIds();
	EXPECT_TRUE(rig.TakeWritten().empty());
	FillFlow(flow, 1);
	rig.AskIds();
	EXPECT_EQ(Numbers(rig.TakeWritten(), 7), Range(101, 101));
}

TEST(FTDCSessionTest, PublishMovesAnExistingEndPoint)
{
	CSessionRig rig;
	CMemoryFlow flow, other;
	FillFlow(flow, 10);
	FillFlow(other, 10, 0x5000);
	// Starting at place 3 sends 4 to 10, beginning with the flow's fourth package, 0x4003.
	rig.m_pSession->Publish(&flow, 1, 3);
	rig.AskIds();
	std::vector<CWireFrame> w = rig.TakeWritten();
	EXPECT_EQ(Numbers(w, 1), Range(4, 10));
	EXPECT_EQ(w[0].header.TransactionId, 0x4003u);
	// Publishing other on series 1 moves the end point to 8. Numbers 9 and 10 still carry
	// transactions from flow (0x4008), not from other (0x5008).
	rig.m_pSession->Publish(&other, 1, 8);
	rig.AskIds();
	w = rig.TakeWritten();
	EXPECT_EQ(Numbers(w, 1), Range(9, 10));
	EXPECT_EQ(w[0].header.TransactionId, 0x4008u);
	// After UnPublish, a package added to flow is not sent.
	rig.m_pSession->UnPublish(1);
	FillFlow(flow, 1);
	rig.AskIds();
	EXPECT_TRUE(rig.TakeWritten().empty());
}

// A send that fails ends the pass; the next pass goes on with the next
// object, numbered by its place in the flow.
TEST(FTDCSessionTest, FailedSendEndsThePassAndTheNextGoesOnBehindIt)
{
	CSessionRig rig(CHANNEL_DATAGRAM);
	CMemoryFlow flow;
	FillFlow(flow, 5);
	rig.m_pSession->Publish(&flow, 3, 0);
	// Each package is 36 bytes, so 77 bytes of room hold two whole packages and part of a third.
	rig.m_pChannel->m_nWriteRoom = 2 * (4 + 2 + 20 + 10) + 5;  // two packages and a bit
	rig.AskIds();
	std::vector<CWireFrame> w;
	// Only the two whole packages are parsed.
	ParseWire(rig.m_pChannel->m_written.substr(0, 2 * (4 + 2 + 20 + 10)), w);
	EXPECT_EQ(Numbers(w, 3), Range(1, 2));
	rig.m_pChannel->m_written.clear();
	rig.m_pChannel->m_nWriteRoom = 1L << 30;
	rig.AskIds();
	// The next pass starts at 4; number 3, whose send failed, is not sent again.
	EXPECT_EQ(Numbers(rig.TakeWritten(), 3), Range(4, 5));
}

TEST(FTDCSessionTest, OrderlyDisconnectSendsOneLastPass)
{
	struct Case {
		int reason;
		size_t sent;
	} cases[] = {{0, 40}, {0x1001, 0}, {0x2001, 0}};
	for (const Case &c : cases) {
		CSessionRig rig;
		CMemoryFlow a, b;
		FillFlow(a, 100);
		FillFlow(b, 3);
		rig.m_pSession->Publish(&a, 1, 0);
		rig.m_pSession->Publish(&b, 4, 0);
		CCountingSubscriber sub(1, 0);
		rig.m_pSession->RegisterSubscriber(&sub);
		rig.m_pSession->Disconnect(c.reason);
		std::vector<CWireFrame> w = rig.TakeWritten();
		EXPECT_EQ(w.size(), c.reason == 0 ? 43u : 0u) << c.reason;
		EXPECT_EQ(rig.m_callback.Disconnects(), std::vector<int>{c.reason});
		// After a disconnect, series 1 has neither a publishing nor a subscribing end point.
		EXPECT_EQ(rig.m_pSession->GetFTDCProtocol()->GetPubEndPoint(1), nullptr);
		EXPECT_EQ(rig.m_pSession->GetFTDCProtocol()->GetSubEndPoint(1), nullptr);
		rig.m_pSession->Disconnect(0);  // once only
		EXPECT_EQ(rig.m_callback.Disconnects().size(), 1u);
	}
}

TEST(FTDCSessionTest, RequestPackageGoesDownTheWholeStack)
{
	CSessionRig rig;
	rig.m_pSession->SetCompressMethod(COMPRESS_METHOD_ZERO);
	std::unique_ptr<CFTDCPackage> pkg(rig.m_pSession->CreatePackage());
	EXPECT_EQ(rig.m_pSession->GetFTDCProtocol()->GetHeadRoom(), 155);
	// The buffer is 4000 bytes plus the 155 bytes of head room.
	EXPECT_EQ(pkg->m_pPackageBuffer->m_nLength, 4000 + 155);
	pkg->PreparePackage(0x4401, 'L', 16);
	pkg->SetRequestId(12);
	char *body = pkg->AllocField(0x2441, 112);
	ASSERT_NE(body, nullptr);
	memset(body, 0, 112);
	memcpy(body + 31, "rb2605", 6);
	ASSERT_EQ(rig.m_pSession->SendRequestPackage(pkg.get()), 0);
	// 116 is the 112-byte field plus 4 bytes the field adds; 20 is the FTDC header.
	EXPECT_EQ(pkg->Length(), 20 + 116);  // the window starts at the FTDC header
	std::vector<CWireFrame> w = rig.TakeWritten();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].method, 3u);
	EXPECT_EQ(w[0].header.TransactionId, 0x4401u);
	EXPECT_EQ(w[0].header.RequestId, 12u);
	EXPECT_EQ(w[0].header.FieldCount, 1);
	EXPECT_EQ(w[0].header.Version, 16);
	// The FTDC bytes on the wire are exactly the package's window.
	EXPECT_EQ(w[0].ftdc, std::string(pkg->m_pHead, pkg->Length()));
}

TEST(FTDCSessionTest, WarningReachesTheSessionCallback)
{
	CSessionRig rig;
	// Advancing the reactor by 21000 gives one warning whose second value is 21, and the session
	// stays connected.
	rig.m_reactor.Advance(21000);
	EXPECT_EQ(rig.m_callback.Warnings(), (std::vector<std::pair<int, int>>{{0x2101, 21}}));
	EXPECT_TRUE(rig.m_callback.Disconnects().empty());
}

}

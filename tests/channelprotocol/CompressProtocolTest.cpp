/*
 * Exercises a session's compression layer through the session rig. It checks that outgoing
 * requests use zero compression only when the result is shorter, and that the layer's method table
 * keeps the first method set for an id. Received frames are either expanded or passed up as they
 * are, depending on their method byte. An expansion past 8192 bytes is cut, and the FTDC length
 * check then ends the session.
 */
#include "SessionRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Sends one request with the content given and returns its frame.
CWireFrame SendOne(CSessionRig &rig, const std::string &content, unsigned int requestId = 0x01010101)
{
	// The content is copied straight to the tail and the tail is moved past it. The bytes
	// therefore go out exactly as given, with no field header from AllocField, so each case
	// controls every content byte.
	std::unique_ptr<CFTDCPackage> pkg(rig.m_pSession->CreatePackage());
	pkg->PreparePackage(0x01010101, 'L', 16);
	pkg->SetRequestId(requestId);
	pkg->GetFTDCHeader()->SequenceSeries = 0x0101;
	pkg->GetFTDCHeader()->SequenceNumber = 0x01010101;
	char *p = pkg->m_pTail;
	pkg->m_pTail += content.size();
	memcpy(p, content.data(), content.size());
	EXPECT_EQ(rig.m_pSession->SendRequestPackage(pkg.get()), 0);
	std::vector<CWireFrame> w = rig.TakeWritten();
	EXPECT_EQ(w.size(), 1u);
	// With nothing written, an empty frame is returned, so the caller's checks fail instead of
	// reading past the vector.
	return w.empty() ? CWireFrame() : w[0];
}

TEST(CompressProtocolTest, SendsCompressedOnlyWhenShorter)
{
	struct Case {
		const char *name;
		bool zeroMethod;
		std::string content;
		unsigned method;
	} cases[] = {
		{"zeros compress", true, Field(0x2441, std::string(100, '\0')), 3},
		{"no method set", false, Field(0x2441, std::string(100, '\0')), 0},
		// Code bytes double: longer when compressed. Field id E5E5 and body
		// length 0x0101 keep the header free of zero runs that would pay.
		{"code bytes do not pay", true, std::string("\xE5\xE5\x01\x01", 4) + std::string(257, '\xE5'), 0},
	};
	for (const Case &c : cases) {
		CSessionRig rig;
		if (c.zeroMethod)
			rig.m_pSession->SetCompressMethod(COMPRESS_METHOD_ZERO);
		// Each case gets a fresh rig, so a method set in one case never carries over into the
		// next.
		CWireFrame f = SendOne(rig, c.content);
		EXPECT_EQ(f.type, 2u) << c.name;
		EXPECT_EQ(f.compressId, 1u) << c.name;
		EXPECT_EQ(f.method, c.method) << c.name;
		EXPECT_EQ(f.content, c.content) << c.name;
		EXPECT_EQ(f.header.FTDCContentLength, c.content.size()) << c.name;
		// An uncompressed body is the compress id byte, the method byte, the 20-byte header and
		// the content. For the 100 zeros under field 0x2441, that is 2 + 20 + 104 = 126 bytes;
		// compressed, it must come out below that.
		if (c.method == 0)
			EXPECT_EQ(f.body.size(), 2 + 20 + c.content.size()) << c.name;
		else
			EXPECT_LT(f.body.size(), 2 + 20 + c.content.size()) << c.name;
	}
}

TEST(CompressProtocolTest, MethodTableKeepsTheFirstPair)
{
	CSelectReactor reactor;
	CCompressProtocol layer(&reactor);
	EXPECT_EQ(layer.GetCompressMethod(1), 0);
	layer.SetCompressMethod(1, 3);
	// The second setting for id 1 is ignored, while id 4 is still new and takes 7.
	layer.SetCompressMethod(1, 7);
	layer.SetCompressMethod(4, 7);
	EXPECT_EQ(layer.GetCompressMethod(1), 3);
	EXPECT_EQ(layer.GetCompressMethod(4), 7);
	EXPECT_EQ(layer.GetCompressMethod(2), 0);

	// A method other than zero compression always goes out as method 0.
	CSessionRig rig;
	// Method 7 is registered here, yet the frame sent still reports method 0.
	rig.m_pSession->GetCompressProtocol()->SetCompressMethod(1, 7);
	EXPECT_EQ(SendOne(rig, Field(0x2441, std::string(100, '\0'))).method, 0u);
}

TEST(CompressProtocolTest, ReceivedMethods)
{
	CFtdcSpec s;
	s.tid = 0xF101;
	// The content ends in 0x41 and 0xE5, so an expansion that mishandles the code byte 0xE5
	// changes what is delivered.
	std::string content = Field(0x0012, std::string("rb2605") + std::string(75, '\0') + "\x41\xE5");
	std::string ftdc = FtdcPackage(s, content);
	struct Case {
		const char *name;
		std::string frame;
		bool delivered;
		int disconnect;
	} cases[] = {
		{"method 3 expanded", FrontFrame(ftdc, 3), true, -1},
		{"method 0 as it is", FrontFrame(ftdc, 0), true, -1},
		{"method 7 goes up unexpanded", FrontFrame(ftdc, 7), true, -1},
		{"method 7 of compressed bytes fails the length check", XmpFrame(2, std::string{1, 7} + ZeroCompressed(ftdc)),
			false, 0xA001},
		{"one byte: dropped", XmpFrame(2, std::string(1, '\x01')), false, -1},
		{"empty body: dropped", XmpFrame(2, ""), false, -1},
	};
	for (const Case &c : cases) {
		CSessionRig rig;
		rig.Feed(c.frame);
		std::vector<CSeenPackage> seen = rig.m_handler.Packages();
		ASSERT_EQ(seen.size(), c.delivered ? 1u : 0u) << c.name;
		if (c.delivered) {
			EXPECT_EQ(seen[0].content, content) << c.name;
			EXPECT_EQ(seen[0].header.TransactionId, 0xF101u) << c.name;
		}
		// A negative disconnect code in a case means no disconnect may be reported at all.
		EXPECT_EQ(rig.m_callback.Disconnects(), c.disconnect < 0 ? std::vector<int>() : std::vector<int>{c.disconnect})
			<< c.name;
	}
}

// A package that expands beyond the 8192-byte buffer is cut there and goes
// up cut: the FTDC length check ends the session, nothing is overrun.
TEST(CompressProtocolTest, ExpansionCutAtTheBufferEndsAtTheLengthCheck)
{
	// The 20-byte FTDC header plus 9000 - 20 zeros expands to 9000 bytes, past the 8192-byte
	// buffer, so the result is cut and fails the length check with 0xA001. With 8192 - 20 zeros
	// the expansion fills the buffer exactly and is delivered whole.
	struct Case {
		int announced;
		int zeros;
		int disconnect;
	} cases[] = {
		{9000 - 20, 9000 - 20, 0xA001},
		{8192 - 20, 8192 - 20, -1},
	};
	for (const Case &c : cases) {
		CFtdcSpec s;
		s.contentLength = c.announced;
		std::string ftdc = FtdcPackage(s, std::string(c.zeros, '\0'));
		CSessionRig rig;
		rig.Feed(FrontFrame(ftdc, 3));
		EXPECT_EQ(rig.m_callback.Disconnects(), c.disconnect < 0 ? std::vector<int>() : std::vector<int>{c.disconnect})
			<< c.zeros;
		if (c.disconnect < 0) {
			ASSERT_EQ(rig.m_handler.Packages().size(), 1u);
			EXPECT_EQ(rig.m_handler.Packages()[0].content.size(), (size_t)(8192 - 20));
		}
	}
}

}

/*
 * Tests the transport framing of CXMPPackage and the two-byte header of CCompressPackage, in both
 * directions. Received bytes are framed by Frame and wrapped in a window of exactly their length,
 * so ValidPackage can be checked for overreading. ValidPackage returns the bytes one frame uses
 * and moves m_pHead to the body. MakePackage writes the header into the head room in front of the
 * body. Its result, shown from m_pHead by Wire, is compared byte for byte.
 */
#include "CompressPackage.h"
#include "XMPPackage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Writes the type byte, the extension length byte, then the body length big-endian in two bytes,
// then the extension. It then adds bodyBytes body bytes, which may be fewer than bodyLength to
// make a partial frame. For example, Frame(2, 0, 4096, {}, 4096) starts 02 00 10 00.
Bytes Frame(int type, int extLength, int bodyLength, const Bytes &ext, int bodyBytes)
{
	Bytes b;
	b.reserve(4 + ext.size() + (bodyBytes > 0 ? bodyBytes : 0));
	for (int header : {type, extLength, bodyLength >> 8, bodyLength})
		b.push_back((unsigned char)header);
	b.insert(b.end(), ext.begin(), ext.end());
	for (int i = 0; i < bodyBytes; i++)
		b.push_back((unsigned char)(i * 7 + 1));
	return b;
}

// The received bytes as a window over a buffer of exactly their length.
struct CWindow {
	explicit CWindow(const Bytes &bytes) : m_buffer(bytes)
	{
		// An empty window gets a null pointer and length 0.
		m_pkg.SetData(m_buffer.empty() ? nullptr : (char *)m_buffer.data(), (int)m_buffer.size());
	}
	Bytes m_buffer;
	CXMPPackage m_pkg;
};

// Per the table, a whole frame yields 4 plus the extension plus the body. A partial frame yields
// -1 and a body over 4096 yields -2. An extension length of 1 or over 127 yields -3. The 65535
// case has no body bytes yet still gives -2, so the length is checked before completeness.
TEST(XMPPackageTest, ValidPackageTable)
{
	Bytes ext2 = {9, 0};
	Bytes ext127(127, 0);
	ext127[0] = 9;
	ext127[1] = 125;
	struct Case {
		const char *name;
		Bytes bytes;
		int result;
		int bodyLength;
		int extLength;
	} cases[] = {
		{"empty", Bytes(), -1, 0, 0},
		{"three bytes", {2, 0, 0}, -1, 0, 0},
		{"empty body", Frame(2, 0, 0, {}, 0), 4, 0, 0},
		{"body of 4096", Frame(2, 0, 4096, {}, 4096), 4100, 4096, 0},
		{"body of 4097", Frame(2, 0, 4097, {}, 4097), -2, 0, 0},
		{"body of 65535", Frame(2, 0, 65535, {}, 0), -2, 0, 0},
		{"body not all there", Frame(2, 0, 10, {}, 9), -1, 0, 0},
		{"extension 2", Frame(2, 2, 3, ext2, 3), 9, 3, 2},
		{"extension 127", Frame(2, 127, 1, ext127, 1), 132, 1, 127},
		{"extension 1", Frame(2, 1, 0, {5}, 0), -3, 0, 0},
		{"extension 128", Frame(2, 128, 0, Bytes(128, 0), 0), -3, 0, 0},
		{"extension 255", Frame(2, 255, 0, Bytes(255, 0), 0), -3, 0, 0},
		{"extension not all there", Frame(2, 6, 0, {7, 4, 0}, 0), -1, 0, 0},
	};
	for (const Case &c : cases) {
		CWindow w(c.bytes);
		EXPECT_EQ(w.m_pkg.ValidPackage(), c.result) << c.name;
		if (c.result < 0)
			continue;
		EXPECT_EQ(w.m_pkg.Length(), c.bodyLength) << c.name;
		// The body starts after the 4 header bytes and the extension, at offset 131 for a 127-byte
		// extension.
		EXPECT_EQ(w.m_pkg.m_pHead, (char *)w.m_buffer.data() + 4 + c.extLength) << c.name;
		EXPECT_EQ(w.m_pkg.GetActiveID(), 2) << c.name;
	}
}

TEST(XMPPackageTest, SecondPackageBehindTheFirstIsLeftAlone)
{
	Bytes two = Frame(2, 0, 3, {}, 3);
	Bytes second = Frame(3, 2, 0, {5, 0}, 0);
	two.insert(two.end(), second.begin(), second.end());
	CWindow w(two);
	// 7 is only the first frame: 4 header bytes plus 3 body bytes. A zero Tag shows the second
	// frame's extension was not parsed.
	EXPECT_EQ(w.m_pkg.ValidPackage(), 7);
	EXPECT_EQ(w.m_pkg.Length(), 3);
	EXPECT_EQ(w.m_pkg.m_ExtHeader.Tag, 0);
}

// The data length the peer announces is held to its extension length: a
// write time-out claiming 4 data bytes in a 2-byte extension carries none,
// and the copy never reads past the extension.
TEST(XMPPackageTest, ExtensionDataIsBoundedByTheExtension)
{
	struct Case {
		const char *name;
		Bytes ext;
		int dataLength;
	} cases[] = {
		{"heartbeat", {5, 0}, 0},
		{"write time-out", {7, 4, 0, 0, 0, 39}, 4},
		{"claims more than sent", {7, 4}, 0},
		{"claims 255 in 6", {7, 255, 1, 2, 3, 4}, 4},
		{"claims 255 in 127", [] { Bytes b(127, 0x33); b[0] = 9; b[1] = 255; return b; }(), 125},
		{"claims less than sent", {7, 1, 8, 9, 10}, 1},
	};
	for (const Case &c : cases) {
		CWindow w(Frame(0, (int)c.ext.size(), 0, c.ext, 0));
		// Each case is a type-0 frame with no body, so the whole frame is 4 plus the extension
		// size.
		ASSERT_EQ(w.m_pkg.ValidPackage(), 4 + (int)c.ext.size()) << c.name;
		EXPECT_EQ(w.m_pkg.m_ExtHeader.Tag, c.ext[0]) << c.name;
		EXPECT_EQ(w.m_pkg.m_ExtHeader.DataLength, c.dataLength) << c.name;
		for (int i = 0; i < c.dataLength; i++)
			EXPECT_EQ(w.m_pkg.m_ExtHeader.Data[i], c.ext[2 + i]) << c.name;
	}
}

std::string Wire(CPackage &pkg)
{
	// After MakePackage, m_pHead sits on the written header, so this yields the whole frame.
	return std::string(pkg.m_pHead, pkg.Length());
}

TEST(XMPPackageTest, MakePackageWritesTheFrame)
{
	CXMPPackage pkg;
	pkg.ConstructAllocate(4096, XMP_HEAD_ROOM);
	pkg.AllocateMax();
	// An empty body makes the frame carry only the header and the extension.
	pkg.Truncate(0);
	pkg.m_Header.Type = 0;
	pkg.SetExtHeader(XMP_TAG_HEARTBEAT, 0, nullptr);
	ASSERT_EQ(pkg.MakePackage(), 0);
	EXPECT_EQ(Wire(pkg), std::string("\x00\x02\x00\x00\x05\x00", 6));

	// The window is reset before reuse, because MakePackage moved m_pHead back over the previous
	// header.
	pkg.AllocateMax();
	pkg.Truncate(0);
	unsigned char value[4] = {0, 0, 0, 0x27};
	pkg.SetExtHeader(XMP_TAG_WRITE_TIMEOUT, 4, value);
	ASSERT_EQ(pkg.MakePackage(), 0);
	EXPECT_EQ(Wire(pkg), std::string("\x00\x06\x00\x00\x07\x04\x00\x00\x00\x27", 10));

	// A body of an upper layer, without extension.
	CXMPPackage body;
	body.ConstructAllocate(4096, 4);
	body.AllocateMax();
	memcpy(body.m_pHead, "abc", 3);
	body.Truncate(3);
	body.m_Header.Type = 2;
	ASSERT_EQ(body.MakePackage(), 0);
	EXPECT_EQ(Wire(body), std::string("\x02\x00\x00\x03" "abc", 7));

	// No room for the header; a body longer than a transport package.
	CXMPPackage tight;
	// Head room of 3 cannot hold the 4-byte header.
	tight.ConstructAllocate(16, 3);
	tight.AllocateMax();
	EXPECT_EQ(tight.MakePackage(), -1);
	CXMPPackage big;
	// A 4097-byte body is over the 4096 limit, so MakePackage fails even with enough head room.
	big.ConstructAllocate(4097, 4);
	big.AllocateMax();
	EXPECT_EQ(big.MakePackage(), -1);
}

TEST(XMPPackageTest, SetExtHeaderKeepsWithinTheDataArea)
{
	CXMPPackage pkg;
	unsigned char data[200];
	for (int i = 0; i < 200; i++)
		data[i] = (unsigned char)i;
	// 200 bytes are cut to 125, which fills a 127-byte extension once its tag and length bytes are
	// counted; the last byte kept is 124.
	pkg.SetExtHeader(9, 200, data);
	EXPECT_EQ(pkg.m_ExtHeader.DataLength, 125);
	EXPECT_EQ(pkg.m_ExtHeader.Data[124], 124);
}

TEST(CompressPackageTest, HeaderBothWays)
{
	Bytes bytes = {1, 3, 0x41, 0xE3};
	CCompressPackage pkg;
	pkg.SetData((char *)bytes.data(), 4);
	// The result covers the whole window, the id and method come from the two header bytes, and
	// the remaining 2 bytes are the body.
	EXPECT_EQ(pkg.ValidPackage(), 4);
	EXPECT_EQ(pkg.GetActiveID(), 1);
	EXPECT_EQ(pkg.m_Method, 3);
	EXPECT_EQ(pkg.Length(), 2);

	Bytes one = {1};
	CCompressPackage shortPkg;
	shortPkg.SetData((char *)one.data(), 1);
	EXPECT_EQ(shortPkg.ValidPackage(), -1);

	CCompressPackage out;
	out.ConstructAllocate(8, 2);
	out.AllocateMax();
	out.Truncate(1);
	out.m_pHead[0] = 'x';
	out.m_Id = 1;
	out.m_Method = 0;
	ASSERT_EQ(out.MakePackage(), 0);
	EXPECT_EQ(Wire(out), std::string("\x01\x00x", 3));
	// The first call used both bytes of head room, so a second header no longer fits.
	EXPECT_EQ(out.MakePackage(), -1);
}

}

/*
 * Checks CFTDCPackage against a hand-built 20-byte header. ValidPackage must give the right result
 * for each pair of announced and present content lengths. AllocField and MakePackage must build
 * the exact wire bytes, and those bytes must parse back to the same header. The file also covers a
 * fresh package's defaults, MakePackage without enough room ahead of the head, and the text
 * OutputHeader logs.
 */
#include "FTDCPackage.h"

#include "RecordingLogger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// The fields are written high byte first in this order: version 16, chain 'L', series, transaction
// id, sequence number, field count, content length and request id. That gives 2 + 2 + 4 + 4 + 2 +
// 2 + 4 = 20 bytes.
Bytes Header(unsigned short series, unsigned int tid, unsigned int seq, unsigned short fieldCount,
	unsigned short contentLength, unsigned int requestId)
{
	return {16, 'L', (unsigned char)(series >> 8), (unsigned char)series, (unsigned char)(tid >> 24),
		(unsigned char)(tid >> 16), (unsigned char)(tid >> 8), (unsigned char)tid, (unsigned char)(seq >> 24),
		(unsigned char)(seq >> 16), (unsigned char)(seq >> 8), (unsigned char)seq,
		(unsigned char)(fieldCount >> 8), (unsigned char)fieldCount, (unsigned char)(contentLength >> 8),
		(unsigned char)contentLength, (unsigned char)(requestId >> 24), (unsigned char)(requestId >> 16),
		(unsigned char)(requestId >> 8), (unsigned char)requestId};
}

// ValidPackage returns 20 plus the content length when the announced and present lengths match,
// for example 20 + 10 = 30. It returns -2 when they differ and -1 for fewer than 20 bytes.
TEST(FTDCPackageTest, ValidPackageChecksTheContentLength)
{
	struct Case {
		const char *name;
		int announced;
		int present;
		int result;
	} cases[] = {
		{"exact", 10, 10, 30},
		{"one short", 10, 9, -2},
		{"one over", 10, 11, -2},
		{"empty content", 0, 0, 20},
		{"announces the most", 65535, 10, -2},
	};
	for (const Case &c : cases) {
		// FieldCount is nonsense on purpose: nothing may rely on it.
		Bytes b = Header(3, 0x3001, 7, 9999, (unsigned short)c.announced, 0x01020304);
		b.resize(b.size() + c.present, 0x11);
		CFTDCPackage pkg;
		pkg.SetData((char *)b.data(), (int)b.size());
		EXPECT_EQ(pkg.ValidPackage(), c.result) << c.name;
		if (c.result < 0)
			continue;
		// After validation the window holds only the content, with the head just past the header.
		EXPECT_EQ(pkg.Length(), c.present) << c.name;
		EXPECT_EQ(pkg.m_pHead, (char *)b.data() + 20) << c.name;
		const TFTDCHeader &h = *pkg.GetFTDCHeader();
		EXPECT_EQ(h.Version, 16);
		EXPECT_EQ(h.Chain, 'L');
		EXPECT_EQ(pkg.GetActiveID(), 3);
		EXPECT_EQ(h.TransactionId, 0x3001u);
		EXPECT_EQ(h.SequenceNumber, 7u);
		EXPECT_EQ(h.RequestId, 0x01020304u);
	}
	Bytes shortOne(19, 0);
	CFTDCPackage pkg;
	pkg.SetData((char *)shortOne.data(), 19);
	EXPECT_EQ(pkg.ValidPackage(), -1);
}

TEST(FTDCPackageTest, PrepareAllocMakeGivesTheWireForm)
{
	std::unique_ptr<CFTDCPackage> pkg(CFTDCPackage::CreatePackage(155));
	// The buffer length of 4155 is the requested room of 155 bytes plus 4000.
	EXPECT_EQ(pkg->m_pPackageBuffer->m_nLength, 4155);
	pkg->PreparePackage(0x4401, 'L', 16);
	EXPECT_EQ(pkg->Length(), 0);
	EXPECT_EQ(pkg->m_pHead, pkg->m_pPackageBuffer->m_pData + 155);
	EXPECT_EQ(pkg->GetRequestId(), 0u);
	char *body = pkg->AllocField(0x2441, 3);
	ASSERT_NE(body, nullptr);
	memcpy(body, "abc", 3);
	ASSERT_NE(pkg->AllocField(0x1001, 0), nullptr);
	pkg->SetRequestId(77);
	pkg->GetFTDCHeader()->SequenceSeries = 4;
	pkg->GetFTDCHeader()->SequenceNumber = 0x0A0B0C0D;
	ASSERT_EQ(pkg->MakePackage(), 0);
	// The two fields take 4 + 3 and 4 + 0 bytes, giving a field count of 2 and a content length of
	// 11; parsed back, that yields 20 + 11 = 31.
	Bytes want = Header(4, 0x4401, 0x0A0B0C0D, 2, 11, 77);
	const char fields[] = "\x24\x41\x00\x03" "abc" "\x10\x01\x00\x00";
	want.insert(want.end(), fields, fields + 11);
	EXPECT_EQ(Bytes(pkg->m_pHead, pkg->m_pTail), want);

	// Parsed back, the same header.
	CFTDCPackage in;
	in.SetData(pkg->m_pHead, pkg->Length());
	EXPECT_EQ(in.ValidPackage(), 31);
	EXPECT_EQ(memcmp(in.GetFTDCHeader(), pkg->GetFTDCHeader(), sizeof(TFTDCHeader)), 0);

	// Prepared again, the header is new and the window empty behind the room.
	pkg->PreparePackage(0x3000, 'L', 16);
	EXPECT_EQ(pkg->Length(), 0);
	EXPECT_EQ(pkg->GetRequestId(), 0u);
	EXPECT_EQ(pkg->GetSequenceSeries(), 0);

	CFTDCPackage req;
	req.SetRequestId(41);
	// PrepareResponse takes the request id from the request and sets the given transaction id,
	// chain and version.
	pkg->PrepareResponse(&req, 0x3001, 'C', 15);
	EXPECT_EQ(pkg->GetRequestId(), 41u);
	EXPECT_EQ(pkg->GetTID(), 0x3001u);
	EXPECT_EQ(pkg->GetChain(), 'C');
	EXPECT_EQ(pkg->GetVersion(), 15);
}

TEST(FTDCPackageTest, NewPackageAndMakeWithoutRoom)
{
	CFTDCPackage fresh;
	EXPECT_EQ(fresh.GetVersion(), 0);
	EXPECT_EQ(fresh.GetChain(), 'L');
	EXPECT_EQ(fresh.GetTID(), 0u);

	// Only 19 bytes of room lie ahead of the head, one short of the 20-byte header, so MakePackage
	// fails with -1.
	std::unique_ptr<CFTDCPackage> pkg(CFTDCPackage::CreatePackage(19));
	pkg->PreparePackage(1, 'L', 16);
	EXPECT_EQ(pkg->MakePackage(), -1);
}

TEST(FTDCPackageTest, OutputHeaderFormat)
{
	CFTDCPackage pkg;
	pkg.ConstructAllocate(100, 20);
	pkg.PreparePackage(0x3001, 'L', 16);
	pkg.SetRequestId(5);
	CRecordingLogger logger;
	pkg.OutputHeader(&logger);
	// OutputHeader logs four calls, all at level 7, which together make up the three lines below.
	ASSERT_EQ(logger.m_calls.size(), 4u);
	for (const auto &c : logger.m_calls)
		EXPECT_EQ(c.first, 7);
	EXPECT_EQ(logger.Text(),
		"\tFTDC PACKAGE HEADER\n"
		"\tVersion[0X10],Chain[0X4C],SequenceSeries[0],TransactionId[0X00003001],SequenceNumber[0]\n"
		"\tFieldCount[0],FTDCContentLength[0],RequestId[5]\n");
}

}

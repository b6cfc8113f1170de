/*
 * Tests how packages encode fields: each field is a 4-byte header holding a big-endian field id
 * and body length, followed by the body. CArea builds such byte areas by hand, and
 * CFieldSet::AllocField writes them. The two iterators walk them: CNamedFieldIterator stops only
 * at fields with its descriptor's id, and CFieldTypeIterator stops at every field. Each descriptor
 * is a CFieldDescribe that holds an id, a structure size and names, plus a function that registers
 * each member's type, offset and size. The last tests check FIELD_DEBUG's text member by member,
 * first through a recording logger and then through the standard logger on stdout.
 */
#include "FieldSet.h"
#include "RecordingLogger.h"
#include "StdoutCapture.h"

#include "TestFields.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// More field types described by hand.
struct CTestValueField
{
	int Value;
	char Tag;
	static CFieldDescribe m_Describe;
};

void DescribeTestValue()
{
	CFieldDescribe &d = CTestValueField::m_Describe;
	d.AddMember(MT_INT, offsetof(CTestValueField, Value), 4, "Value");
	d.AddMember(MT_STRING, offsetof(CTestValueField, Tag), 1, "Tag");
}

// Registered as field id 0x2002; the member stream sizes 4 and 1 make up the 5 bytes that Retrieve
// returns for this field below.
CFieldDescribe CTestValueField::m_Describe(0x2002, sizeof(CTestValueField),
	"CTestValueField", "value", DescribeTestValue);

// Has one member of each described type, including a Code string with no room for a terminator, so
// that FIELD_DEBUG meets every case.
struct CTestDumpField
{
	char Direction;
	char InstrumentID[6];
	short Series;
	int Volume;
	float Ratio;
	double LastPrice;
	double OpenPrice;
	char Code[4];
	static CFieldDescribe m_Describe;
};

void DescribeTestDump()
{
	CFieldDescribe &d = CTestDumpField::m_Describe;
	// The number FIELD_DEBUG prints after each member name is the member type, 0 for MT_STRING up
	// to 4 for MT_DOUBLE, as the expected text below shows.
	d.AddMember(MT_STRING, offsetof(CTestDumpField, Direction), 1, "Direction");
	d.AddMember(MT_STRING, offsetof(CTestDumpField, InstrumentID), 6, "InstrumentID");
	d.AddMember(MT_SHORT, offsetof(CTestDumpField, Series), 2, "Series");
	d.AddMember(MT_INT, offsetof(CTestDumpField, Volume), 4, "Volume");
	d.AddMember(MT_FLOAT, offsetof(CTestDumpField, Ratio), 4, "Ratio");
	d.AddMember(MT_DOUBLE, offsetof(CTestDumpField, LastPrice), 8, "LastPrice");
	d.AddMember(MT_DOUBLE, offsetof(CTestDumpField, OpenPrice), 8, "OpenPrice");
	d.AddMember(MT_STRING, offsetof(CTestDumpField, Code), 4, "Code");
}

// Field id 0x3003; no area in the FiltersAndOrder test holds a field with this id, so a named
// iterator for it visits nothing there.
CFieldDescribe CTestDumpField::m_Describe(0x3003, sizeof(CTestDumpField),
	"CTestDumpField", "dump", DescribeTestDump);

// A field area in a heap block of exactly its size, so that a byte read past
// its end is caught by the address sanitizer.
class CArea
{
public:
	// Writes a header whose length matches the body, then the body, so Field(0x2002, {0, 0, 0, 9,
	// 'b'}) appends 20 02 00 05 00 00 00 09 62.
	CArea &Field(unsigned short id, std::vector<unsigned char> body)
	{
		return Header(id, (unsigned short)body.size()).Bytes(body);
	}
	// Writes the id and then the length, each high byte first. Used alone, it can announce a
	// length that differs from the bytes that follow, which is how the tests make truncated and
	// overlong fields.
	CArea &Header(unsigned short id, unsigned short length)
	{
		return Bytes({(unsigned char)(id >> 8), (unsigned char)id, (unsigned char)(length >> 8),
			(unsigned char)length});
	}
	CArea &Bytes(std::vector<unsigned char> bytes)
	{
		m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
		return *this;
	}
	// Both return nullptr for an empty area, so an empty case hands the iterators a null range.
	char *Begin() { return Build() ? (char *)m_block.data() : nullptr; }
	char *End() { return Build() ? (char *)m_block.data() + m_block.size() : nullptr; }

private:
	std::vector<unsigned char> m_bytes;
	std::vector<unsigned char> m_block;
	bool m_built = false;

	// Copies m_bytes only on the first call, so bytes appended after the first Begin or End never
	// reach the block; an area must be complete before it is read.
	bool Build()
	{
		if (!m_built) {
			m_block.assign(m_bytes.begin(), m_bytes.end());
			m_block.shrink_to_fit();
			m_built = true;
		}
		return !m_block.empty();
	}
};

// The 6-byte body of a CTestDisseminationField with SequenceSeries 1 and SequenceNo 5: a
// big-endian short followed by a big-endian int.
const std::vector<unsigned char> kSeries1No5 = {0x00, 0x01, 0x00, 0x00, 0x00, 0x05};

// Takes the iterator by value and records the id of the field it stands on, then the id of each
// field Next reaches, until m_pCurrData is null.
std::vector<unsigned short> VisitedIds(CFieldIteratorBase it)
{
	std::vector<unsigned short> ids;
	for (; it.m_pCurrData != nullptr; it.Next())
		ids.push_back(it.m_CurrFieldID);
	return ids;
}

TEST(FieldSet, AllocFieldAppendsHeaderAndBodyAtTheTail)
{
	CFieldSet set;
	// A 100-byte buffer; AllocateMax followed by Truncate(0) leaves an empty window at the
	// buffer's head, so fields are written from there.
	set.ConstructAllocate(100, 16);
	set.AllocateMax();
	set.Truncate(0);
	char *head = set.m_pHead;

	CTestDisseminationField f;
	f.SequenceSeries = 1;
	f.SequenceNo = 5;
	char *body = set.AllocField(CTestDisseminationField::m_Describe.m_FieldID,
		CTestDisseminationField::m_Describe.m_StreamSize);
	// The returned body pointer lies just past the 4-byte header that AllocField wrote.
	ASSERT_EQ(body, head + 4);
	CTestDisseminationField::m_Describe.StructToStream((char *)&f, body);
	EXPECT_EQ(set.m_pHead, head);
	ASSERT_EQ(set.Length(), 10);
	// Header 10 01 00 06 for id 0x1001 with a 6-byte body, then the body from kSeries1No5.
	const unsigned char want[] = {0x10, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
	EXPECT_EQ(memcmp(set.m_pHead, want, 10), 0);

	// A second field follows without a gap; the round trip finds the first.
	f.SequenceSeries = 4;
	CTestDisseminationField::m_Describe.StructToStream((char *)&f, set.AllocField(0x1001, 6));
	CTestDisseminationField out;
	memset(&out, 0x77, sizeof(out));
	// Both fields have id 0x1001; GetSingleField returns the body length of the first one, series
	// 1, and not the later series 4. Two 10-byte fields make the length 20.
	EXPECT_EQ(set.GetSingleField(&CTestDisseminationField::m_Describe, &out), 6);
	EXPECT_EQ(out.SequenceSeries, 1);
	EXPECT_EQ(out.SequenceNo, 5);
	EXPECT_EQ(set.Length(), 20);
}

TEST(FieldSet, AllocFieldKeepsOneByteOfTheBufferFree)
{
	const int n = 6;
	struct Case {
		int left; // bytes between the tail and the buffer's end
		bool fits;
	} cases[] = {{4 + n - 1, false}, {4 + n, false}, {4 + n + 1, true}, {4 + n + 20, true}};
	for (const Case &c : cases) {
		CFieldSet set;
		set.ConstructAllocate(c.left, 0);
		set.AllocateMax();
		set.Truncate(0);
		char *tail = set.m_pTail;
		char *body = set.AllocField(0x1001, n);
		if (!c.fits) {
			EXPECT_EQ(body, nullptr) << c.left;
			// A refused field leaves the tail where it was.
			EXPECT_EQ(set.m_pTail, tail) << c.left;
		} else {
			EXPECT_EQ(body, tail + 4) << c.left;
			EXPECT_EQ(set.m_pTail, tail + 4 + n) << c.left;
		}
	}
	// The check is against the buffer, not the window: the empty window
	// grows with every field until one byte of the buffer is left.
	CFieldSet set;
	set.ConstructAllocate(64, 0);
	set.AllocateMax();
	set.Truncate(0);
	// 4 + 50 = 54 bytes leave 10. The 9-byte field fits because 9 < 10 and leaves 1 byte, after
	// which even a bare 4-byte header is refused.
	EXPECT_NE(set.AllocField(0x2002, 50), nullptr);
	EXPECT_NE(set.AllocField(0x2002, 5), nullptr);
	EXPECT_EQ(set.Length(), 63);
	EXPECT_EQ(set.AllocField(0x2002, 0), nullptr);
	EXPECT_EQ(set.Length(), 63);
}

TEST(FieldIterator, FiltersAndOrder)
{
	CArea area;
	// Three fields: 0x1001 with series 1 and no 5, a 0x2002 value field with Value 9 and Tag 'b',
	// and 0x1001 with series 2 and no 7.
	area.Field(0x1001, kSeries1No5).Field(0x2002, {0, 0, 0, 9, 'b'}).Field(0x1001, {0, 2, 0, 0, 0, 7});
	char *b = area.Begin();
	char *e = area.End();
	EXPECT_EQ(VisitedIds(CNamedFieldIterator(b, e, &CTestDisseminationField::m_Describe)),
		(std::vector<unsigned short>{0x1001, 0x1001}));
	EXPECT_EQ(VisitedIds(CNamedFieldIterator(b, e, &CTestValueField::m_Describe)),
		(std::vector<unsigned short>{0x2002}));
	EXPECT_EQ(VisitedIds(CFieldTypeIterator(b, e)), (std::vector<unsigned short>{0x1001, 0x2002, 0x1001}));
	EXPECT_EQ(VisitedIds(CNamedFieldIterator(b, e, &CTestDumpField::m_Describe)),
		(std::vector<unsigned short>{}));

	// Reading an answer: Retrieve then Next, until there is no current field.
	CNamedFieldIterator it(b, e, &CTestDisseminationField::m_Describe);
	std::vector<int> series;
	CTestDisseminationField rec;
	// Retrieve returns the descriptor's stream size, 6, while a field is current and 0 once none
	// is. Each record gives series * 100 + no, hence 105 and 207.
	while (it.Retrieve(&rec) == 6) {
		series.push_back(rec.SequenceSeries * 100 + rec.SequenceNo);
		it.Next();
	}
	EXPECT_EQ(series, (std::vector<int>{105, 207}));

	CFieldTypeIterator any(b, e);
	// A type iterator starts on the first field, so one Next moves it to the 0x2002 field; its
	// Retrieve takes the descriptor as an argument and returns 5.
	any.Next();
	CTestValueField v;
	ASSERT_EQ(any.m_CurrFieldID, 0x2002);
	EXPECT_EQ(any.Retrieve(&CTestValueField::m_Describe, &v), 5);
	EXPECT_EQ(v.Value, 9);
	EXPECT_EQ(v.Tag, 'b');
}

TEST(FieldIterator, WalkEndsAtTruncatedHeadersAndOverlongFields)
{
	struct Case {
		const char *what;
		CArea area;
		std::vector<unsigned short> visited;
	};
	std::vector<Case> cases;
	cases.push_back({"empty", CArea(), {}});
	for (int n = 1; n <= 3; n++) {
		// One to three bytes are too few for a header, so nothing is visited; after a full field,
		// the same few bytes are ignored.
		cases.push_back({"short area", CArea().Bytes(std::vector<unsigned char>(n, 0x10)), {}});
		cases.push_back({"trailing bytes",
			CArea().Field(0x1001, kSeries1No5).Bytes(std::vector<unsigned char>(n, 0x20)), {0x1001}});
	}
	// The header announces 7 bytes but only 6 follow, so not even this field is visited.
	cases.push_back({"body one byte past the end", CArea().Header(0x1001, 7).Bytes(kSeries1No5), {}});
	// The overlong field's announced body would cover the field behind it;
	// nothing behind it is visited, also not by a later Next.
	cases.push_back({"overlong in the middle",
		CArea().Field(0x2002, {0, 0, 0, 1, 'a'}).Header(0x1001, 200).Field(0x2002, {0, 0, 0, 2, 'b'}),
		{0x2002}});
	// A zero-length body that ends exactly at the area's end is a complete field and is visited.
	cases.push_back({"header of an empty body at the end", CArea().Field(0x1001, kSeries1No5).Header(0x2002, 0),
		{0x1001, 0x2002}});

	for (Case &c : cases) {
		char *b = c.area.Begin();
		char *e = c.area.End();
		CFieldTypeIterator it(b, e);
		std::vector<unsigned short> ids;
		for (; it.m_pCurrData != nullptr; it.Next())
			ids.push_back(it.m_CurrFieldID);
		EXPECT_EQ(ids, c.visited) << c.what;
		// A further Next after the end keeps the iterator ended.
		it.Next();
		EXPECT_EQ(it.m_pCurrData, nullptr) << c.what;
	}

	// After the walk has ended the last header read is still there.
	CArea bad;
	bad.Field(0x1001, kSeries1No5).Header(0x2002, 99);
	// The named iterator for 0x2002 skips the first field and meets the overlong header; it ends
	// there but keeps that header's id and length.
	CNamedFieldIterator it(bad.Begin(), bad.End(), &CTestValueField::m_Describe);
	EXPECT_EQ(it.m_pCurrData, nullptr);
	EXPECT_EQ(it.m_CurrFieldID, 0x2002);
	EXPECT_EQ(it.m_CurrLength, 99);
}

TEST(FieldSet, GetSingleFieldStopsWhereTheWalkStops)
{
	CArea area;
	// A 0x3003 header announcing 500 bytes sits between the first field and the last, so any walk
	// ends at it.
	area.Field(0x1001, kSeries1No5).Header(0x3003, 500).Field(0x2002, {0, 0, 0, 3, 'c'});
	std::vector<unsigned char> block(area.Begin(), area.End());
	CFieldSet set;
	CPackageBuffer *buffer = new CPackageBuffer((char *)block.data(), (int)block.size());
	set.AttachBuffer(buffer);
	buffer->Release();

	CTestDisseminationField d;
	// The field in front of the overlong header is found as usual.
	EXPECT_EQ(set.GetSingleField(&CTestDisseminationField::m_Describe, &d), 6);
	EXPECT_EQ(d.SequenceNo, 5);

	// Only behind the overlong field: not found, the structure untouched.
	CTestValueField v;
	memset(&v, 0x5A, sizeof(v));
	EXPECT_EQ(set.GetSingleField(&CTestValueField::m_Describe, &v), 0);
	EXPECT_EQ(v.Value, 0x5A5A5A5A);

	// A package without a buffer has an empty window.
	CFieldSet none;
	EXPECT_EQ(none.GetSingleField(&CTestValueField::m_Describe, &v), 0);
}

TEST(FieldIterator, ShortAndEmptyBodiesDecodeWithTheirOwnLength)
{
	CArea area;
	// Bodies of 0, 2 and 8 bytes under the same id, read with a descriptor for 6 bytes.
	area.Header(0x1001, 0).Field(0x1001, {0x00, 0x03}).Field(0x1001, {0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0xEE, 0xEE});
	CNamedFieldIterator it(area.Begin(), area.End(), &CTestDisseminationField::m_Describe);

	CTestDisseminationField f;
	memset(&f, 0x5A, sizeof(f));
	ASSERT_NE(it.m_pCurrData, nullptr);
	EXPECT_EQ(it.m_CurrLength, 0);
	// A body shorter than the descriptor still returns the full 6, with the missing bytes zeroed.
	EXPECT_EQ(it.Retrieve(&f), 6);
	EXPECT_EQ(f.SequenceSeries, 0);
	EXPECT_EQ(f.SequenceNo, 0);
	EXPECT_EQ(((unsigned char *)&f)[2], 0); // the gap too

	it.Next();
	memset(&f, 0x5A, sizeof(f));
	EXPECT_EQ(it.Retrieve(&f), 6);
	// The two bytes present fill SequenceSeries; SequenceNo has no bytes and reads as 0.
	EXPECT_EQ(f.SequenceSeries, 3);
	EXPECT_EQ(f.SequenceNo, 0);

	// A body longer than the descriptor knows: the extra bytes are ignored.
	it.Next();
	EXPECT_EQ(it.m_CurrLength, 8);
	EXPECT_EQ(it.Retrieve(&f), 6);
	EXPECT_EQ(f.SequenceSeries, 4);
	// Bytes 00 00 01 00 give SequenceNo 256, and the trailing EE EE are not read.
	EXPECT_EQ(f.SequenceNo, 256);

	it.Next();
	memset(&f, 0x5A, sizeof(f));
	// Past the last field, Retrieve returns 0 and leaves the structure as it was.
	EXPECT_EQ(it.Retrieve(&f), 0);
	EXPECT_EQ(f.SequenceNo, 0x5A5A5A5A);
	// A null range gives an iterator that has no current field.
	CFieldTypeIterator none(nullptr, nullptr);
	EXPECT_EQ(none.Retrieve(&CTestDisseminationField::m_Describe, &f), 0);
	EXPECT_EQ(f.SequenceNo, 0x5A5A5A5A);
}

CTestDumpField DumpSample()
{
	CTestDumpField f;
	// Zeroing first fixes the padding bytes, so the sample is the same on every call.
	memset(&f, 0, sizeof(f));
	f.Direction = '0';
	memcpy(f.InstrumentID, "ab\0zzz", 6);
	f.Series = -1;
	f.Volume = -42;
	f.Ratio = 0.5f;
	f.LastPrice = DBL_MAX;
	f.OpenPrice = 2.25;
	memcpy(f.Code, "WXYZ", 4); // no terminator inside the member
	return f;
}

TEST(FieldDebug, WritesEveryMemberAtLevelSeven)
{
	CTestDumpField f = DumpSample();
	CRecordingLogger log;
	FIELD_DEBUG((char *)&f, &CTestDumpField::m_Describe, &log);
	// A string member prints up to its first terminator or its length, so InstrumentID gives ab
	// and Code gives all four bytes. Direction, a 1-byte string, prints as its character code 48,
	// and the short -1 prints as 65535. Floats print with six decimals, and DBL_MAX prints as an
	// empty value.
	EXPECT_EQ(log.Text(),
		"\tFIELD [CTestDumpField] START\n"
		"\t\t\t[Direction][0][48]\n"
		"\t\t\t[InstrumentID][0][ab]\n"
		"\t\t\t[Series][1][65535]\n"
		"\t\t\t[Volume][2][-42]\n"
		"\t\t\t[Ratio][3][0.500000]\n"
		"\t\t\t[LastPrice][4][]\n"
		"\t\t\t[OpenPrice][4][2.250000]\n"
		"\t\t\t[Code][0][WXYZ]\n"
		"\tFIELD [CTestDumpField] END\n");
	// Two calls frame the field and each of the 8 members takes two calls, 18 in all. Call index 2
	// is the second part of the Direction line and carries its value.
	ASSERT_EQ(log.m_calls.size(), 2u + 2 * 8);
	for (const auto &c : log.m_calls)
		EXPECT_EQ(c.first, 7);
	EXPECT_EQ(log.m_calls[2].second, "[48]\n");

	// A NaN and the largest negative double are values.
	f.LastPrice = std::nan("");
	f.OpenPrice = -DBL_MAX;
	CRecordingLogger again;
	FIELD_DEBUG((char *)&f, &CTestDumpField::m_Describe, &again);
	EXPECT_NE(again.Text().find("[LastPrice][4][nan]\n"), std::string::npos) << again.Text();
	EXPECT_NE(again.Text().find("[OpenPrice][4][-1797693134862315708145274237317043567980"), std::string::npos);
}

TEST(FieldDebug, ThroughTheStandardLoggerEachMemberIsOneLine)
{
	CTestDisseminationField f;
	f.SequenceSeries = 1;
	f.SequenceNo = 5;
	CStdoutCapture capture;
	// The standard logger's output goes to stdout, which CStdoutCapture collects until Finish; the
	// two parts of each member arrive on one line.
	FIELD_DEBUG((char *)&f, &CTestDisseminationField::m_Describe, CLogger::GetInstance());
	std::string out = capture.Finish();
	EXPECT_EQ(out,
		"\tFIELD [CTestDisseminationField] START\n"
		"\t\t\t[SequenceSeries][1][1]\n"
		"\t\t\t[SequenceNo][2][5]\n"
		"\tFIELD [CTestDisseminationField] END\n");
}

}

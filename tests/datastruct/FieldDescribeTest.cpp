/*
 * Tests CFieldDescribe, which holds a table of a structure's members filled by the describing
 * function passed to its constructor. It converts between the in-memory structure and a packed
 * big-endian stream. StructToStream writes the members back to back without gaps. StreamToStruct
 * reads a body of a given length and zeroes everything from the first member it cannot read whole.
 * Straight-line routines installed with SetStraightLine take over whole bodies, and their results
 * are checked against the reference codec.
 */
#include "FieldDescribe.h"
#include "ReferenceCodec.h"

#include "TestFields.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {


// Every kind of member, with gaps between them and after the last one.
struct CTestMixedField
{
	char Flag;
	double Price;
	char Date[9];
	int Volume;
	float Ratio;
	short Series;
	char Tail[3];
	static CFieldDescribe m_Describe;
};

void DescribeTestMixed()
{
	CFieldDescribe &d = CTestMixedField::m_Describe;
	d.AddMember(MT_STRING, offsetof(CTestMixedField, Flag), 1, "Flag");
	d.AddMember(MT_DOUBLE, offsetof(CTestMixedField, Price), 8, "Price");
	d.AddMember(MT_STRING, offsetof(CTestMixedField, Date), 9, "Date");
	d.AddMember(MT_INT, offsetof(CTestMixedField, Volume), 4, "Volume");
	d.AddMember(MT_FLOAT, offsetof(CTestMixedField, Ratio), 4, "Ratio");
	d.AddMember(MT_SHORT, offsetof(CTestMixedField, Series), 2, "Series");
	d.AddMember(MT_STRING, offsetof(CTestMixedField, Tail), 3, "Tail");
}

// The registration test reads a filled member table without calling DescribeTestMixed itself, so
// the constructor must run the describing function.
CFieldDescribe CTestMixedField::m_Describe(0x7777, sizeof(CTestMixedField),
	"CTestMixedField", "mixed", DescribeTestMixed);

std::vector<unsigned char> Encode(CFieldDescribe &d, void *s)
{
	// The body is sized to m_StreamSize, the packed length of all members.
	std::vector<unsigned char> body(d.m_StreamSize);
	d.StructToStream((char *)s, (char *)body.data());
	return body;
}

TEST(FieldDescribe, RegistrationFillsTheMemberTable)
{
	CFieldDescribe &d = CTestMixedField::m_Describe;
	EXPECT_EQ(d.m_FieldID, 0x7777);
	EXPECT_STREQ(d.m_FieldName, "CTestMixedField");
	EXPECT_STREQ(d.m_Description, "mixed");
	EXPECT_EQ(d.m_StructSize, (int)sizeof(CTestMixedField));
	EXPECT_EQ(d.m_MemberCount, 7);
	// The stream size is the sum of the member sizes, 31, while Price still sits at struct offset
	// 8 after the padding behind Flag.
	EXPECT_EQ(d.m_StreamSize, 1 + 8 + 9 + 4 + 4 + 2 + 3);
	int stream = 0;
	for (int i = 0; i < d.m_MemberCount; i++) {
		EXPECT_EQ(d.m_Members[i].m_StreamOffset, stream);
		stream += d.m_Members[i].m_Size;
	}
	EXPECT_STREQ(d.m_Members[2].m_Name, "Date");
	EXPECT_EQ(d.m_Members[1].m_StructOffset, 8);
}

TEST(FieldDescribe, EncodesBigEndianWithoutGaps)
{
	CTestDisseminationField f;
	memset(&f, 0xAB, sizeof(f));
	f.SequenceSeries = 1;
	f.SequenceNo = 5;
	// Only the described members are written: two bytes holding 1, then four bytes holding 5, most
	// significant first, and none of the 0xAB fill.
	std::vector<unsigned char> expect = {0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
	EXPECT_EQ(Encode(CTestDisseminationField::m_Describe, &f), expect);

	CTestMixedField m;
	memset(&m, 0, sizeof(m));
	m.Flag = '0';
	m.Price = 1.5;
	// String members are copied as raw bytes, including those after the terminator, such as "wxyz"
	// after "2022".
	memcpy(m.Date, "2022\0wxyz", 9);
	m.Volume = -1;
	m.Ratio = 1.0f;
	m.Series = -2;
	memcpy(m.Tail, "abc", 3);
	std::vector<unsigned char> body = Encode(CTestMixedField::m_Describe, &m);
	// 1.5 as a double is 0x3FF8000000000000 and 1.0f is 0x3F800000; -1 and -2 show as two's
	// complement in four and two bytes.
	std::vector<unsigned char> want = {
		'0',
		0x3F, 0xF8, 0, 0, 0, 0, 0, 0,
		'2', '0', '2', '2', 0, 'w', 'x', 'y', 'z',
		0xFF, 0xFF, 0xFF, 0xFF,
		0x3F, 0x80, 0x00, 0x00,
		0xFF, 0xFE,
		'a', 'b', 'c'};
	EXPECT_EQ(body, want);
}

TEST(FieldDescribe, DecodeOfShortBodiesZeroesTheRest)
{
	CFieldDescribe &d = CTestMixedField::m_Describe;
	CTestMixedField src;
	memset(&src, 0, sizeof(src));
	src.Flag = 'F';
	src.Price = 2.25;
	memcpy(src.Date, "20220302", 9);
	src.Volume = 77;
	src.Ratio = 0.5f;
	src.Series = 3;
	memcpy(src.Tail, "xyz", 3);
	std::vector<unsigned char> body = Encode(d, &src);

	// Body lengths: 0, ending at a member boundary, inside a member, exact,
	// and longer than the body.
	for (int len : {0, 9, 18, 12, 20, 29, d.m_StreamSize - 1, d.m_StreamSize, d.m_StreamSize + 10}) {
		std::vector<unsigned char> wire(body);
		// For lengths past the stream size, the extra bytes are 0xEE and must be ignored.
		wire.resize(std::max(len, 0), 0xEE);
		// Only the announced bytes exist: anything past them would be read
		// out of the vector's bounds under the address sanitizer.
		std::vector<unsigned char> exact(wire.begin(), wire.begin() + len);
		CTestMixedField out;
		memset(&out, 0x5A, sizeof(out));
		d.StreamToStruct((char *)&out, (char *)exact.data(), len);

		bool stopped = false;
		for (int i = 0; i < d.m_MemberCount; i++) {
			const CMemberDescribe &m = d.m_Members[i];
			// Stream offsets are Flag 0, Price 1, Date 9, Volume 18, Ratio 22, Series 26 and Tail
			// 28. With len 12, Date needs bytes 9 to 17, so only Flag and Price are copied and
			// every byte from Date's struct offset to the end must be zero.
			if (!stopped && m.m_StreamOffset + m.m_Size > len)
				stopped = true;
			const unsigned char *got = (const unsigned char *)&out + m.m_StructOffset;
			if (stopped) {
				for (int b = m.m_StructOffset; b < d.m_StructSize; b++)
					ASSERT_EQ(((unsigned char *)&out)[b], 0) << "len " << len << " byte " << b;
				break;
			}
			ASSERT_EQ(memcmp(got, (const unsigned char *)&src + m.m_StructOffset, m.m_Size), 0)
				<< "len " << len << " member " << m.m_Name;
		}
		if (!stopped) {
			// Gap bytes keep what the caller's structure held.
			EXPECT_EQ(((unsigned char *)&out)[1], 0x5A);
			EXPECT_EQ(((unsigned char *)&out)[sizeof(out) - 1], 0x5A);
		}
	}
}

TEST(FieldDescribe, DoublesTravelBitForBit)
{
	CFieldDescribe &d = CTestMixedField::m_Describe;
	const unsigned long long patterns[] = {
		0x7FF0000000000000ull, // +inf
		0xFFF0000000000000ull, // -inf
		0x7FF8000000000001ull, // quiet NaN with payload
		0x7FF0000000000123ull, // signalling NaN with payload
		0x7FEFFFFFFFFFFFFFull, // largest finite
		0x8000000000000000ull, // -0
		0x0000000000000001ull, // smallest subnormal
	};
	for (unsigned long long bits : patterns) {
		CTestMixedField in;
		memset(&in, 0, sizeof(in));
		memcpy(&in.Price, &bits, 8);
		std::vector<unsigned char> body = Encode(d, &in);
		CTestMixedField out;
		memset(&out, 0, sizeof(out));
		d.StreamToStruct((char *)&out, (char *)body.data(), (int)body.size());
		unsigned long long got;
		memcpy(&got, &out.Price, 8);
		// All 64 bits must match, NaN payloads and -0 included, which rules out any conversion
		// through floating-point values.
		EXPECT_EQ(got, bits);
	}
}

// A field type with straight-line routines, as the catalogue generator
// emits them, that count their calls.
struct CTestStraightField
{
	char Code[3];
	char Flag;
	int Volume;
	double Price;
	static CFieldDescribe m_Describe;
};

int g_nEncodes = 0;
int g_nDecodes = 0;

void StraightEncode(char *pStruct, char *pStream)
{
	g_nEncodes++;
	// Code and Flag sit side by side at offsets 0 to 3, so one four-byte copy covers both. Volume
	// and Price are byte-swapped into stream offsets 4 and 8.
	memcpy(pStream, pStruct + offsetof(CTestStraightField, Code), 4);
	ChangeEndianCopy4(pStream + 4, pStruct + offsetof(CTestStraightField, Volume));
	ChangeEndianCopy8(pStream + 8, pStruct + offsetof(CTestStraightField, Price));
}

void StraightDecode(char *pStruct, char *pStream)
{
	g_nDecodes++;
	memcpy(pStruct + offsetof(CTestStraightField, Code), pStream, 4);
	ChangeEndianCopy4(pStruct + offsetof(CTestStraightField, Volume), pStream + 4);
	ChangeEndianCopy8(pStruct + offsetof(CTestStraightField, Price), pStream + 8);
}

void DescribeTestStraight()
{
	CFieldDescribe &d = CTestStraightField::m_Describe;
	d.AddMember(MT_STRING, offsetof(CTestStraightField, Code), 3, "Code");
	d.AddMember(MT_STRING, offsetof(CTestStraightField, Flag), 1, "Flag");
	d.AddMember(MT_INT, offsetof(CTestStraightField, Volume), 4, "Volume");
	d.AddMember(MT_DOUBLE, offsetof(CTestStraightField, Price), 8, "Price");
	// The body size 16 equals 3 + 1 + 4 + 8, the stream size of the four members.
	d.SetStraightLine(StraightEncode, StraightDecode, 16);
}

CFieldDescribe CTestStraightField::m_Describe(0x7778, sizeof(CTestStraightField),
	"CTestStraightField", "straight", DescribeTestStraight);

// Whole and overlong bodies take the routines, shorter ones the member-table
// walk with its zero rule; both give the walk's bytes.
TEST(FieldDescribe, StraightLineRoutinesTakeWholeBodiesOnly)
{
	CFieldDescribe &d = CTestStraightField::m_Describe;
	ASSERT_EQ(d.m_StreamSize, 16);
	CTestStraightField src;
	memset(&src, 0x11, sizeof(src));
	memcpy(src.Code, "AB", 3);
	src.Flag = '1';
	src.Volume = 300;
	src.Price = -2.5;

	g_nEncodes = 0;
	std::vector<unsigned char> body = Encode(d, &src);
	EXPECT_EQ(g_nEncodes, 1);
	std::vector<unsigned char> want(16);
	ReferenceStructToStream(d, (const char *)&src, (char *)want.data());
	EXPECT_EQ(body, want);
	body.resize(26, 0xEE);

	struct Case {
		int length;
		bool straight;
	};
	// Lengths 16 and 26 call the routine once, and every shorter length goes through the member
	// walk. Either way the structure must match ReferenceStreamToStruct byte for byte.
	const Case cases[] = {{16, true}, {26, true}, {15, false}, {8, false}, {6, false}, {0, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.length);
		std::vector<unsigned char> exact(body.begin(), body.begin() + c.length);
		CTestStraightField got, ref;
		memset(&got, 0x5A, sizeof(got));
		memset(&ref, 0x5A, sizeof(ref));
		g_nDecodes = 0;
		d.StreamToStruct((char *)&got, (char *)exact.data(), c.length);
		EXPECT_EQ(g_nDecodes, c.straight ? 1 : 0);
		ReferenceStreamToStruct(d, (char *)&ref, (const char *)exact.data(), c.length);
		EXPECT_EQ(memcmp(&got, &ref, sizeof(got)), 0);
	}
}

// Members added after the routines were installed are not in them: the
// table is walked again.
struct CTestGrownField
{
	int A;
	int B;
	static CFieldDescribe m_Describe;
};

int g_nGrownCalls = 0;

void GrownRoutine(char *, char *)
{
	g_nGrownCalls++;
}

void DescribeTestGrown()
{
	CFieldDescribe &d = CTestGrownField::m_Describe;
	d.AddMember(MT_INT, offsetof(CTestGrownField, A), 4, "A");
	// The routines are installed for the four-byte body of A alone.
	d.SetStraightLine(GrownRoutine, GrownRoutine, 4);
}

CFieldDescribe CTestGrownField::m_Describe(0x7779, sizeof(CTestGrownField),
	"CTestGrownField", "grown", DescribeTestGrown);

TEST(FieldDescribe, AddMemberDropsTheStraightLineRoutines)
{
	CFieldDescribe &d = CTestGrownField::m_Describe;
	// Adding B grows the body to eight bytes, so the member walk encodes both values big-endian
	// and GrownRoutine is never called.
	d.AddMember(MT_INT, offsetof(CTestGrownField, B), 4, "B");
	CTestGrownField f;
	f.A = 1;
	f.B = 2;
	g_nGrownCalls = 0;
	std::vector<unsigned char> body = Encode(d, &f);
	std::vector<unsigned char> want = {0, 0, 0, 1, 0, 0, 0, 2};
	EXPECT_EQ(body, want);
	CTestGrownField out = {};
	d.StreamToStruct((char *)&out, (char *)body.data(), 8);
	EXPECT_EQ(out.B, 2);
	EXPECT_EQ(g_nGrownCalls, 0);
}

TEST(FieldDescribeDeathTest, StraightLineRoutinesForAnotherBodySizeAreRefused)
{
	// 5 matches neither the four-byte nor the eight-byte body, so SetStraightLine reports a design
	// error and ends the process with SIGILL.
	EXPECT_EXIT(
		{
			fflush(stdout);
			dup2(2, 1);
			CTestGrownField::m_Describe.SetStraightLine(GrownRoutine, GrownRoutine, 5);
		},
		::testing::KilledBySignal(SIGILL),
		"DesignError:straight-line routines built for another body size in line [0-9]+ of file .*FieldDescribe.cpp");
}

TEST(FieldDescribe, ChangeEndianCopies)
{
	char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	char dst[8] = {};
	// Each copy writes the source bytes in reverse order: 2 bytes, then 4, then 8.
	ChangeEndianCopy2(dst, src);
	EXPECT_EQ(dst[0], 2);
	EXPECT_EQ(dst[1], 1);
	ChangeEndianCopy4(dst, src);
	EXPECT_EQ(memcmp(dst, "\x04\x03\x02\x01", 4), 0);
	ChangeEndianCopy8(dst, src);
	EXPECT_EQ(memcmp(dst, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
}

}

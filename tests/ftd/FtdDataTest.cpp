/*
 * Checks the field catalogue: the CFieldDescribe tables that give each field's id, name, size and
 * members, and the routines that move a structure to and from its packed stream body. A few
 * descriptors are checked against fixed expected values. AllFields lists every field type once
 * through the catalogue's X-macro, and CheckTable, RoundTrip and MatchesTheTableWalk each check
 * one entry of that list. The last tests check that the public structures line up byte for byte
 * with their internal twins, and how CFTDDepthMarketDataField's copy constructor treats text and
 * doubles.
 */
#include "FtdData.h"
#include "FtdCatalogueList.h"
#include "PelkoFtdcUserApiStruct.h"
#include "ReferenceCodec.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Copies a NUL-terminated string's bytes, without the NUL, as unsigned values. This lets
// descriptions be compared with byte arrays whatever the signedness of char.
std::vector<unsigned char> Bytes(const char *text)
{
	return std::vector<unsigned char>(text, text + strlen(text));
}

// A linear search by name over the first m_MemberCount entries. It returns null when no member has
// that name.
const CMemberDescribe *FindMember(const CFieldDescribe &d, const char *name)
{
	for (int i = 0; i < d.m_MemberCount; i++) {
		if (strcmp(d.m_Members[i].m_Name, name) == 0)
			return &d.m_Members[i];
	}
	return nullptr;
}

TEST(FtdCatalogue, DescriptorContents)
{
	struct Case {
		const CFieldDescribe *describe;
		unsigned short id;
		const char *name;
		int members;
		int body;
	};
	// Each row gives the expected field id, name, member count and stream body size.
	const Case cases[] = {
		{&CFTDDisseminationField::m_Describe, 0x1001, "CFTDDisseminationField", 2, 6},
		{&CFTDRspInfoField::m_Describe, 0x0000, "CFTDRspInfoField", 2, 85},
		{&CFTDReqUserLoginField::m_Describe, 0x1002, "CFTDReqUserLoginField", 13, 261},
		{&CFTDErrorConditionalOrderField::m_Describe, 0x248A, "CFTDErrorConditionalOrderField", 68, 915},
		{&CFTDRspGenUserCaptchaField::m_Describe, 0x4026, "CFTDRspGenUserCaptchaField", 4, 2592},
		{&CFTDQrySecAgentTradeInfoField::m_Describe, 0x4022, "CFTDQrySecAgentTradeInfoField", 2, 24},
		{&CFTDUserSystemInfoField::m_Describe, 0x4022, "CFTDUserSystemInfoField", 10, 550},
		{&CFTDMulticastGroupInfoField::m_Describe, 0x4017, "CFTDMulticastGroupInfoField", 3, 36},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.describe->m_FieldID, c.id);
		EXPECT_STREQ(c.describe->m_FieldName, c.name);
		EXPECT_EQ(c.describe->m_MemberCount, c.members);
		EXPECT_EQ(c.describe->m_StreamSize, c.body);
	}

	const CFieldDescribe &dis = CFTDDisseminationField::m_Describe;
	EXPECT_EQ(dis.m_StructSize, (int)sizeof(CFTDDisseminationField));
	EXPECT_STREQ(dis.m_Members[0].m_Name, "SequenceSeries");
	EXPECT_EQ(dis.m_Members[0].m_Type, MT_SHORT);
	// The stream packs members end to end, while the structure aligns members. SequenceNo is at
	// stream offset 2 but structure offset 4, and 2 + 4 = 6 is the whole body.
	EXPECT_EQ(dis.m_Members[0].m_StreamOffset, 0);
	EXPECT_EQ(dis.m_Members[0].m_Size, 2);
	EXPECT_STREQ(dis.m_Members[1].m_Name, "SequenceNo");
	EXPECT_EQ(dis.m_Members[1].m_Type, MT_INT);
	EXPECT_EQ(dis.m_Members[1].m_StreamOffset, 2);
	EXPECT_EQ(dis.m_Members[1].m_StructOffset, 4);
	EXPECT_EQ(dis.m_Members[1].m_Size, 4);

	const CMemberDescribe *msg = FindMember(CFTDRspInfoField::m_Describe, "ErrorMsg");
	ASSERT_NE(msg, nullptr);
	// ErrorMsg follows a 4-byte member, and 4 + 81 = 85 is the body size given above.
	EXPECT_EQ(msg->m_StreamOffset, 4);
	EXPECT_EQ(msg->m_Size, 81);

	const CFieldDescribe &login = CFTDReqUserLoginField::m_Describe;
	const CMemberDescribe *old = FindMember(login, "OldClientIPAddress");
	ASSERT_NE(old, nullptr);
	// The pointer difference gives the member's index in the table, here 9.
	EXPECT_EQ(old - login.m_Members, 9);
	EXPECT_EQ(old->m_StreamOffset, 172);
	EXPECT_EQ(old->m_Size, 16);
	EXPECT_EQ(old->m_Type, MT_STRING);
	EXPECT_STREQ(login.m_Members[12].m_Name, "ClientIPAddress");
	EXPECT_EQ(login.m_Members[12].m_StreamOffset, 228);
}

// Text arrays are flagged as text; single chars and the arrays the tables
// mark binary are not, and a binary array filled to its last byte is
// received as it came.
TEST(FtdCatalogue, TextAndBinaryMembers)
{
	struct Case {
		const CFieldDescribe *describe;
		const char *member;
		int flags;
	} cases[] = {
		{&CFTDRspInfoField::m_Describe, "ErrorMsg", MEMBER_TEXT},
		{&CFTDRspUserLoginField::m_Describe, "TradingDay", MEMBER_TEXT},
		{&CFTDMulticastGroupInfoField::m_Describe, "GroupIP", MEMBER_TEXT},
		{&CFTDDepartmentUserField::m_Describe, "InvestorRange", 0},
		{&CFTDRspApiHandshakeField::m_Describe, "FrontHandshakeData", 0},
		{&CFTDReqVerifyApiKeyField::m_Describe, "ApiHandshakeData", 0},
		{&CFTDUserSystemInfoField::m_Describe, "ClientSystemInfo", 0},
		{&CFTDRspGenUserCaptchaField::m_Describe, "CaptchaInfo", 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.member);
		const CMemberDescribe *m = FindMember(*c.describe, c.member);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->m_Flags, c.flags);
	}
	// Every body byte is set, so the binary member is full to its last byte with no NUL in it.
	std::vector<char> body(CFTDRspApiHandshakeField::m_Describe.m_StreamSize, '\x7f');
	CFTDRspApiHandshakeField answer;
	CFTDRspApiHandshakeField::m_Describe.StreamToStruct((char *)&answer, body.data(), (int)body.size());
	// All bytes are kept, including the last, which RoundTrip shows a text member would lose to a
	// NUL.
	EXPECT_EQ(std::string(answer.FrontHandshakeData, sizeof(answer.FrontHandshakeData)),
		std::string(sizeof(answer.FrontHandshakeData), '\x7f'));
}

TEST(FtdCatalogue, DescriptionsAreGb18030)
{
	// Each multi-byte character is followed here by a byte that would be read
	// as part of a hexadecimal escape: 'd' in the first, '2' in the second.
	const unsigned char dissemination[] = {0xD0, 0xC5, 0xCF, 0xA2, 0xB7, 0xD6, 0xB7, 0xA2};
	const unsigned char delta[] = {0xC6, 0xDA, 0xC8, 0xA8, 0xBA, 0xCF, 0xD4, 0xBC,
		'd', 'e', 'l', 't', 'a', 0xD6, 0xB5};
	const unsigned char login2[] = {0xD3, 0xC3, 0xBB, 0xA7, 0xB5, 0xC7, 0xC2, 0xBC,
		0xD3, 0xA6, 0xB4, 0xF0, '2'};
	// Descriptions are compared as raw bytes, so a change in their encoding shows here.
	EXPECT_EQ(Bytes(CFTDDisseminationField::m_Describe.m_Description),
		std::vector<unsigned char>(std::begin(dissemination), std::end(dissemination)));
	EXPECT_EQ(Bytes(CFTDOptionInstrDeltaField::m_Describe.m_Description),
		std::vector<unsigned char>(std::begin(delta), std::end(delta)));
	EXPECT_EQ(Bytes(CFTDRspUserLogin2Field::m_Describe.m_Description),
		std::vector<unsigned char>(std::begin(login2), std::end(login2)));
	EXPECT_STREQ(CFTDMulticastInstrumentField::m_Describe.m_Description, "MulticastInstrument");
}

TEST(FtdCatalogue, SharedDescriptionIsCopiedIntoEachDescriptor)
{
	const CFieldDescribe &a = CFTDLoginInfoField::m_Describe;
	const CFieldDescribe &b = CFTDLogoutAllField::m_Describe;
	EXPECT_STREQ(a.m_Description, b.m_Description);
	// m_Description is an array held in each descriptor (CheckTable takes its sizeof). Equal text
	// must therefore sit at two different addresses.
	EXPECT_NE(a.m_Description, b.m_Description);
	const std::vector<unsigned char> loginInfo = {0xB5, 0xC7, 0xC2, 0xBC, 0xD0, 0xC5, 0xCF, 0xA2};
	EXPECT_EQ(Bytes(b.m_Description), loginInfo);
	EXPECT_STREQ(CFTDReqUserAuthMethodField::m_Describe.m_Description,
		CFTDReqGenUserTextField::m_Describe.m_Description);
}

// Every field type of the catalogue with the size of its structure.
struct FieldEntry {
	// The descriptor pointer is non-const because RoundTrip and MatchesTheTableWalk call its
	// encode and decode routines.
	CFieldDescribe *describe;
	int size;
	const char *name;
};

const std::vector<FieldEntry> &AllFields()
{
// Each field type gives its descriptor, its sizeof and its name as a string. The static list is
// built on the first call only.
#define PELKO_FIELD_ENTRY(T) {&T::m_Describe, (int)sizeof(T), #T},
	static const std::vector<FieldEntry> fields = {PELKO_FTD_FOR_EACH_FIELD(PELKO_FIELD_ENTRY)};
#undef PELKO_FIELD_ENTRY
	return fields;
}

// The table of one descriptor is well formed for the structure it describes:
// members in declaration order without overlap, stream offsets as running
// sums, names and limits, and an all-zero table after the last member.
void CheckTable(const FieldEntry &f, std::set<std::string> &names)
{
	SCOPED_TRACE(f.name);
	const CFieldDescribe &d = *f.describe;
	// The set is shared across all descriptors, so a field name used twice fails here.
	EXPECT_TRUE(names.insert(d.m_FieldName).second);
	EXPECT_STREQ(d.m_FieldName, f.name);
	EXPECT_EQ(d.m_StructSize, f.size);
	// The description must end with a NUL inside its array and must not be empty.
	EXPECT_LT(strnlen(d.m_Description, sizeof(d.m_Description)), sizeof(d.m_Description));
	EXPECT_GT(strlen(d.m_Description), 0u);
	ASSERT_GT(d.m_MemberCount, 0);
	ASSERT_LE(d.m_MemberCount, MAX_MEMBER_COUNT);
	EXPECT_LT(d.m_StreamSize, 65536);
	// stream is the sum of the previous members' sizes, and structEnd is where the previous member
	// ends in the structure. For the dissemination field, SequenceNo must have stream offset 2 and
	// a structure offset of at least 2.
	int stream = 0;
	int structEnd = 0;
	std::set<std::string> members;
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		SCOPED_TRACE(m.m_Name);
		EXPECT_TRUE(members.insert(m.m_Name).second);
		EXPECT_EQ(m.m_StreamOffset, stream);
		EXPECT_GE(m.m_StructOffset, structEnd);
		switch (m.m_Type) {
		case MT_STRING:
			EXPECT_GE(m.m_Size, 1);
			break;
		case MT_SHORT:
			EXPECT_EQ(m.m_Size, 2);
			break;
		case MT_INT:
			EXPECT_EQ(m.m_Size, 4);
			break;
		case MT_DOUBLE:
			EXPECT_EQ(m.m_Size, 8);
			break;
		default:
			ADD_FAILURE() << "type code " << m.m_Type;
		}
		// Numeric members must be naturally aligned in the structure. Strings may start at any
		// offset.
		if (m.m_Type != MT_STRING) {
			EXPECT_EQ(m.m_StructOffset % m.m_Size, 0);
		}
		stream += m.m_Size;
		structEnd = m.m_StructOffset + m.m_Size;
	}
	EXPECT_EQ(d.m_StreamSize, stream);
	EXPECT_LE(structEnd, d.m_StructSize);
	// m_Members has MAX_MEMBER_COUNT entries. Every byte of the entries after the last used one
	// must be zero.
	const unsigned char *rest = (const unsigned char *)&d.m_Members[d.m_MemberCount];
	const unsigned char *end = (const unsigned char *)&d.m_Members[MAX_MEMBER_COUNT];
	for (const unsigned char *p = rest; p < end; p++) {
		if (*p != 0) {
			ADD_FAILURE() << "entries past m_MemberCount are not zero";
			break;
		}
	}
}

TEST(FtdCatalogue, EveryDescriptorIsWellFormed)
{
	std::set<std::string> names;
	for (const FieldEntry &f : AllFields())
		CheckTable(f, names);
	// Every listed type has a distinct name, and the list length matches the catalogue's count.
	EXPECT_EQ(names.size(), (size_t)PELKO_FTD_FIELD_COUNT);
	EXPECT_EQ(PELKO_FTD_FIELD_COUNT, 388);
	EXPECT_EQ(PELKO_FTD_PUBLIC_COUNT, 387);
}

// Random bytes in every member (doubles of any bit pattern, NaNs included)
// encode and decode back to the same bytes, member by member; the decoded
// structure's alignment gaps keep what they held.
void RoundTrip(const FieldEntry &f, std::mt19937 &rng)
{
	SCOPED_TRACE(f.name);
	const int size = f.size;
	CFieldDescribe &d = *f.describe;
	// Buffers aligned as the structures are.
	std::vector<double> in((size + 7) / 8), out((size + 7) / 8);
	unsigned char *src = (unsigned char *)in.data();
	unsigned char *dst = (unsigned char *)out.data();
	for (int i = 0; i < size; i++)
		src[i] = (unsigned char)rng();
	// 0xA5 marks the destination, so any byte the decoder leaves alone can be recognised.
	memset(dst, 0xA5, size);

	const int guard = 8;
	// Eight 0x5A guard bytes after the body catch any write by the encoder past m_StreamSize.
	std::vector<unsigned char> body(d.m_StreamSize + guard, 0x5A);
	d.StructToStream((char *)src, (char *)body.data());
	for (int i = 0; i < guard; i++)
		ASSERT_EQ(body[d.m_StreamSize + i], 0x5A) << "encoding wrote past the body";
	d.StreamToStruct((char *)dst, (char *)body.data(), d.m_StreamSize);

	std::vector<bool> covered(size, false);
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		// A text member keeps all but its last byte, which is NUL.
		bool text = (m.m_Flags & MEMBER_TEXT) != 0;
		EXPECT_EQ(memcmp(src + m.m_StructOffset, dst + m.m_StructOffset, m.m_Size - (text ? 1 : 0)), 0)
			<< "member " << m.m_Name;
		if (text) {
			EXPECT_EQ(dst[m.m_StructOffset + m.m_Size - 1], 0) << "member " << m.m_Name;
		}
		if (m.m_Type != MT_STRING) {
			// Numbers go most significant byte first.
			for (int k = 0; k < m.m_Size; k++)
				EXPECT_EQ(body[m.m_StreamOffset + k], src[m.m_StructOffset + m.m_Size - 1 - k])
					<< "member " << m.m_Name;
		}
		for (int k = 0; k < m.m_Size; k++)
			covered[m.m_StructOffset + k] = true;
	}
	// Bytes covered by no member are alignment gaps. The decoder must leave them at 0xA5.
	for (int i = 0; i < size; i++) {
		if (!covered[i]) {
			EXPECT_EQ(dst[i], 0xA5) << "gap byte " << i;
		}
	}
}

TEST(FtdCatalogue, EveryDescriptorRoundTripsRandomValues)
{
	// A fixed seed makes a failure repeat with the same bytes. Three passes give each descriptor
	// three sets of values.
	std::mt19937 rng(20240611);
	for (int pass = 0; pass < 3; pass++) {
		for (const FieldEntry &f : AllFields())
			RoundTrip(f, rng);
	}
}

// The catalogue's descriptors encode and decode with straight-line routines;
// every result must be the member-table walk's, byte for byte: encodings, and
// decodes of whole, overlong and partial bodies (at each member's start and
// inside it) over a structure that already holds other bytes. Each body
// buffer is exactly as long as announced, so a read past it shows under the
// address sanitizer.
void MatchesTheTableWalk(const FieldEntry &f, std::mt19937 &rng)
{
	SCOPED_TRACE(f.name);
	CFieldDescribe &d = *f.describe;
	const int size = f.size;
	std::vector<double> in((size + 7) / 8);
	char *src = (char *)in.data();
	for (int i = 0; i < size; i++)
		src[i] = (char)rng();

	// Both buffers are exactly the body size, so the encoder must fit it.
	std::vector<char> body(d.m_StreamSize), want(d.m_StreamSize);
	d.StructToStream(src, body.data());
	ReferenceStructToStream(d, src, want.data());
	ASSERT_EQ(body, want) << "encoding";

	// The lengths tried are the whole body, 10 bytes too long and one byte short. For each member
	// they also include its start and its middle: a 4-byte int at stream offset 2 gives 2 and 4.
	std::vector<int> lengths = {d.m_StreamSize, d.m_StreamSize + 10, d.m_StreamSize - 1};
	for (int i = 0; i < d.m_MemberCount; i++) {
		lengths.push_back(d.m_Members[i].m_StreamOffset);
		lengths.push_back(d.m_Members[i].m_StreamOffset + d.m_Members[i].m_Size / 2);
	}
	std::vector<char> wire(d.m_StreamSize + 10);
	for (char &c : wire)
		c = (char)rng();
	for (int len : lengths) {
		// A fresh buffer of exactly len bytes, so reading past len goes outside the allocation.
		std::vector<char> exact(wire.begin(), wire.begin() + len);
		std::vector<double> got((size + 7) / 8), ref((size + 7) / 8);
		// Both structures start with the same filler. Bytes a decoder does not write then match
		// only if the reference leaves them too.
		memset(got.data(), 0xA5, size);
		memset(ref.data(), 0xA5, size);
		d.StreamToStruct((char *)got.data(), exact.data(), len);
		ReferenceStreamToStruct(d, (char *)ref.data(), exact.data(), len);
		ASSERT_EQ(memcmp(got.data(), ref.data(), size), 0) << "decoding a body of " << len;
	}
}

TEST(FtdCatalogue, EveryDescriptorMatchesTheMemberTableWalk)
{
	std::mt19937 rng(8);
	for (const FieldEntry &f : AllFields())
		MatchesTheTableWalk(f, rng);
}

TEST(FtdPublicStructures, RecordsMoveBetweenTwinsAsBytes)
{
	// The public and internal structures must have the same size for a byte copy between them to
	// carry whole records.
	static_assert(sizeof(CPelkoFtdcDepthMarketDataField) == sizeof(CFTDDepthMarketDataField), "twin size");
	CPelkoFtdcDepthMarketDataField pub;
	memset(&pub, 0, sizeof(pub));
	strcpy(pub.InstrumentID, "IF2406");
	// reserve1 lands where the internal structure has OldInstrumentID, as checked below.
	strcpy(pub.reserve1, "IF2406");
	pub.LastPrice = 3521.4;
	pub.Volume = 12345;
	pub.BandingLowerPrice = -1.5;

	CFTDDepthMarketDataField internal;
	memcpy(static_cast<void *>(&internal), &pub, sizeof(pub));
	EXPECT_STREQ(internal.InstrumentID, "IF2406");
	EXPECT_STREQ(internal.OldInstrumentID, "IF2406");
	EXPECT_EQ(internal.LastPrice, 3521.4);
	EXPECT_EQ(internal.Volume, 12345);
	EXPECT_EQ(internal.BandingLowerPrice, -1.5);
}

TEST(FtdDepthMarketData, CopyBoundsTextAndNormalisesDoubles)
{
	// A source whose every byte is set: no text member holds a NUL.
	CFTDDepthMarketDataField src;
	// Filling with 'A' leaves no NUL inside any text member, so the copy must bound them itself.
	memset(static_cast<void *>(&src), 'A', sizeof(src));
	strcpy(src.ExchangeID, "SHFE");
	src.LastPrice = 5e-10;
	src.PreSettlementPrice = -5e-10;
	src.PreClosePrice = 1e-9;
	src.OpenPrice = -1e-9;
	src.HighestPrice = DBL_MAX;
	src.LowestPrice = -0.0;
	src.Turnover = std::numeric_limits<double>::infinity();
	src.ClosePrice = std::numeric_limits<double>::quiet_NaN();
	src.AveragePrice = 3521.4;
	src.Volume = 12345;
	src.UpdateMillisec = 500;
	src.BidVolume5 = -7;

	// The copy constructor under test.
	const CFTDDepthMarketDataField copy(src);
	struct Text {
		const char *copied;
		size_t width;
	};
	const Text texts[] = {
		{copy.TradingDay, sizeof(copy.TradingDay)},
		{copy.OldInstrumentID, sizeof(copy.OldInstrumentID)},
		{copy.OldExchangeInstID, sizeof(copy.OldExchangeInstID)},
		{copy.UpdateTime, sizeof(copy.UpdateTime)},
		{copy.ActionDay, sizeof(copy.ActionDay)},
		{copy.InstrumentID, sizeof(copy.InstrumentID)},
		{copy.ExchangeInstID, sizeof(copy.ExchangeInstID)},
	};
	for (const Text &t : texts) {
		// Each text member comes out as width - 1 copied bytes followed by a NUL.
		EXPECT_EQ(std::string(t.copied), std::string(t.width - 1, 'A'));
		EXPECT_EQ(t.copied[t.width - 1], '\0');
	}
	// A shorter text is copied up to its NUL; the rest of the member is NUL.
	EXPECT_STREQ(copy.ExchangeID, "SHFE");
	for (size_t i = 4; i < sizeof(copy.ExchangeID); i++)
		EXPECT_EQ(copy.ExchangeID[i], '\0') << i;

	// Magnitudes of 5e-10 come out as 0, while 1e-9 and -1e-9 are kept. DBL_MAX, infinity and NaN
	// pass through unchanged.
	EXPECT_EQ(copy.LastPrice, 0.0);
	EXPECT_EQ(copy.PreSettlementPrice, 0.0);
	EXPECT_EQ(copy.PreClosePrice, 1e-9);
	EXPECT_EQ(copy.OpenPrice, -1e-9);
	EXPECT_EQ(copy.HighestPrice, DBL_MAX);
	EXPECT_EQ(copy.LowestPrice, 0.0);
	EXPECT_EQ(copy.Turnover, std::numeric_limits<double>::infinity());
	EXPECT_TRUE(std::isnan(copy.ClosePrice));
	EXPECT_EQ(copy.AveragePrice, 3521.4);
	EXPECT_EQ(copy.Volume, 12345);
	EXPECT_EQ(copy.UpdateMillisec, 500);
	EXPECT_EQ(copy.BidVolume5, -7);
	// Every other double and int comes over as it stood.
	double filler;
	// Built with the same memset as the source, so the copy must hold the source's unchanged bit
	// pattern.
	memset(&filler, 'A', sizeof(filler));
	EXPECT_EQ(copy.BandingUpperPrice, filler);
	int fillerInt;
	memset(&fillerInt, 'A', sizeof(fillerInt));
	EXPECT_EQ(copy.AskVolume1, fillerInt);
}

TEST(FtdPublicStructures, RetiredMembersHaveReserveNames)
{
	// The public reserve1 sits where the internal structure keeps OldClientIPAddress and has the
	// same 16 bytes.
	EXPECT_EQ(offsetof(CPelkoFtdcReqUserLoginField, reserve1), offsetof(CFTDReqUserLoginField, OldClientIPAddress));
	EXPECT_EQ(sizeof(CPelkoFtdcReqUserLoginField::reserve1), 16u);
	EXPECT_EQ(offsetof(CPelkoFtdcReqUserLoginField, reserve1), offsetof(CPelkoFtdcReqUserLoginField, OneTimePassword) + 41);
	EXPECT_EQ(offsetof(CPelkoFtdcReqUserLoginField, ClientIPAddress) + 33 + 3, sizeof(CPelkoFtdcReqUserLoginField));

	EXPECT_EQ(offsetof(CPelkoFtdcOrderField, reserve1), offsetof(CFTDOrderField, OldInstrumentID));
	EXPECT_EQ(offsetof(CPelkoFtdcOrderField, reserve2), offsetof(CFTDOrderField, OldExchangeInstID));
	EXPECT_EQ(offsetof(CPelkoFtdcOrderField, reserve3), offsetof(CFTDOrderField, OldIPAddress));

	// A name that begins with Old is not by itself retired.
	EXPECT_EQ(offsetof(CPelkoFtdcUserPasswordUpdateField, OldPassword), offsetof(CFTDUserPasswordUpdateField, OldPassword));
	// OldPassword is still a member of the descriptor's table.
	EXPECT_NE(FindMember(CFTDUserPasswordUpdateField::m_Describe, "OldPassword"), nullptr);

	// Typedefs that no member uses are declared too.
	EXPECT_EQ(sizeof(TPelkoFtdcIDBNameType), 100u);
	EXPECT_EQ(sizeof(TPelkoFtdcAMLSiteType), 10u);
	EXPECT_EQ(sizeof(TPelkoFtdcDirectionEnType), sizeof(char));
}

}

// The depth-market-data store on its own: keys, normalisation, the full-record
// step, the compact-record merge and clearing.
// test-label: threads
#include "PelkoTopicDepthMarketDataStorage.h"

#include "FieldSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef CPelkoTopicDepthMarketDataStorage CStore;

// Walks the descriptor's members in order and returns the first whose name matches, or nullptr;
// callers assert on the result, so a name the descriptor lacks stops the check instead of reading
// some other member's offset.
const CMemberDescribe *FindMember(const CFieldDescribe &d, const char *name)
{
	for (int i = 0; i < d.m_MemberCount; i++)
		if (strcmp(d.m_Members[i].m_Name, name) == 0)
			return &d.m_Members[i];
	return nullptr;
}

// Fills every member of a structure through its descriptor: doubles and ints
// get base plus the member's position, text the given text (cut to fit).
void FillAll(const CFieldDescribe &d, void *pStruct, double base, const char *text)
{
	char *p = static_cast<char *>(pStruct);
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		char *target = p + m.m_StructOffset;
		// Each member gets a value of its own. With base 1000, the member at position 3 becomes
		// 1003.0 as a double or 1003 as an int, so no two members match and a record filled from
		// another base differs in every number. Members of other types are not touched.
		if (m.m_Type == MT_DOUBLE) {
			double v = base + i;
			memcpy(target, &v, sizeof(v));
		} else if (m.m_Type == MT_INT) {
			int v = static_cast<int>(base) + i;
			memcpy(target, &v, sizeof(v));
		} else if (m.m_Type == MT_STRING) {
			// The member is zeroed first and the copy is limited to its size less one, so it
			// always ends in a NUL. With text "", the member ends up all zero.
			memset(target, 0, m.m_Size);
			strncpy(target, text, m.m_Size - 1);
		}
	}
}

template <class F>
void AddField(CFieldSet &package, F &field)
{
	// Reserves the field's stream size under its field id in the package, then writes the
	// structure into that space in stream form, which is how a part field reaches
	// MergeCompactRecord.
	char *body = package.AllocField(F::m_Describe.m_FieldID, F::m_Describe.m_StreamSize);
	ASSERT_NE(body, nullptr);
	F::m_Describe.StructToStream(reinterpret_cast<char *>(&field), body);
}

struct CCompactPackage : CFieldSet
{
	// Leaves an empty package with room already allocated, so the tests can append fields one
	// after another with AllocField.
	CCompactPackage()
	{
		ConstructAllocate(4000, 64);
		AllocateMax();
		Truncate(0);
	}
};

CFTDMarketDataUpdateTimeField UpdateTime(const char *instrument, int millisec)
{
	CFTDMarketDataUpdateTimeField f;
	memset(&f, 0, sizeof(f));
	// The retired id is filled on purpose: the merge tests expect only InstrumentID, UpdateTime,
	// UpdateMillisec and ActionDay to come from this field, so "retired" must never appear in a
	// stored record.
	strcpy(f.OldInstrumentID, "retired");
	strcpy(f.UpdateTime, "09:30:01");
	f.UpdateMillisec = millisec;
	strcpy(f.ActionDay, "20261215");
	strncpy(f.InstrumentID, instrument, sizeof(f.InstrumentID) - 1);
	return f;
}

CFTDDepthMarketDataField FullRecord(const char *instrument, const char *exchange, double base)
{
	CFTDDepthMarketDataField r;
	// Every number comes from base, so comparing LastPrice of FullRecord(..., 2) with a stored
	// record shows which record's values won. The text members all read "X" until the id and
	// exchange overwrite theirs.
	FillAll(CFTDDepthMarketDataField::m_Describe, &r, base, "X");
	strcpy(r.InstrumentID, instrument);
	strcpy(r.ExchangeID, exchange);
	return r;
}

double DoubleAt(const void *record, const CMemberDescribe &m)
{
	double v;
	// Reads the double through memcpy at the descriptor's offset, so the read does not depend on
	// the address being aligned for a double.
	memcpy(&v, static_cast<const char *>(record) + m.m_StructOffset, sizeof(v));
	return v;
}

// Ids are compared as strcmp does, up to the first NUL; bytes behind it do
// not count, and a member without a NUL is not read past its end.
TEST(DepthStorageCompare, ResultIsMinusOneZeroOrOne)
{
	struct Case {
		unsigned short seriesA;
		std::string idA;
		unsigned short seriesB;
		std::string idB;
		int expected;
	};
	// a80 leaves the id NUL-ended after 80 characters, while a81 fills 81 bytes. The cases with
	// a81 show that its 81st character still takes part: a81 sorts below a80 followed by "B".
	const std::string a80(80, 'A'), a81(81, 'A');
	// Bytes compare as unsigned, as strcmp does, so "\xff" and "\x80" sort above lower bytes. The
	// last two cases show that the series outranks the id: series 0 with "z" sorts below series 1
	// with "a".
	const std::vector<Case> cases = {
		{0, "a", 0, "a", 0},
		{0, "", 0, "", 0},
		{0, "a", 0, "z", -1},
		{0, "z", 0, "a", 1},
		{0, "", 0, "a", -1},
		{0, "IF2612", 0, "IF2612x", -1},
		{0, "\xff", 0, "\x01", 1},
		{0, "\x80", 0, "\x7f", 1},
		{0, "ABCDEFGH", 0, "ABCDEFGH", 0},
		{0, "ABCDEFGHIJ", 0, "ABCDEFGHIK", -1},
		{0, "ABCDEFGH", 0, "ABCDEFGHI", -1},
		{0, "ABCDEFGHJ", 0, "ABCDEFGHI", 1},
		{0, std::string("ab\0XYZ", 6), 0, std::string("ab\0QQQ", 6), 0},
		{0, std::string("ab\0XYZ", 6), 0, "abc", -1},
		{0, std::string("ABCDEFGHIJ\0x", 12), 0, std::string("ABCDEFGHIJ\0y", 12), 0},
		{0, a80, 0, a80, 0},
		{0, a80.substr(0, 79) + "B", 0, a80, 1},
		{0, a81, 0, a81, 0},
		{0, a81, 0, a80 + "B", -1},
		{0, a80, 0, a81, -1},
		{0, "z", 1, "a", -1},
		{2, "a", 1, "z", 1},
	};
	for (const Case &c : cases) {
		CPelkoTopicDepthMarketDataField a, b;
		// The whole structure is zeroed, so every id byte not copied from the case is a NUL.
		memset(static_cast<void *>(&a), 0, sizeof(a));
		memset(static_cast<void *>(&b), 0, sizeof(b));
		a.SequenceSeries = c.seriesA;
		b.SequenceSeries = c.seriesB;
		memcpy(a.InstrumentID, c.idA.data(), c.idA.size());
		memcpy(b.InstrumentID, c.idB.data(), c.idB.size());
		// Behind the id member: bytes that must never count.
		memset(a.ExchangeInstID, 'a', sizeof(a.ExchangeInstID));
		memset(b.ExchangeInstID, 'b', sizeof(b.ExchangeInstID));
		EXPECT_EQ(CStore::CompareFuncBySequenceSeriesInstrumentID(&a, &b), c.expected)
			<< c.seriesA << ":" << c.idA << " vs " << c.seriesB << ":" << c.idB;
		// The swapped call must give exactly the negated value. This holds only if the result is
		// -1, 0 or 1, not just any number of the right sign.
		EXPECT_EQ(CStore::CompareFuncBySequenceSeriesInstrumentID(&b, &a), -c.expected)
			<< c.seriesB << ":" << c.idB << " vs " << c.seriesA << ":" << c.idA;
	}
}

// Every double of a full record is normalised on its way into the store,
// while the record given keeps its value.
TEST(DepthStorageFull, NormalisesEveryDouble)
{
	struct Case {
		double in;
		double stored;
	};
	// Magnitudes of 5e-10 and below are stored as 0.0, while plus or minus 1e-9 and anything
	// larger stay as given. EXPECT_EQ finds -0.0 equal to 0.0, so the sign of that case is not
	// checked.
	const Case cases[] = {
		{5e-10, 0.0}, {-5e-10, 0.0}, {1e-10, 0.0}, {-0.0, 0.0},
		{1e-9, 1e-9}, {-1e-9, -1e-9}, {DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX},
		{1.5, 1.5}, {-3250.25, -3250.25},
	};
	const CFieldDescribe &d = CFTDDepthMarketDataField::m_Describe;
	for (const Case &c : cases) {
		CStore store;
		CFTDDepthMarketDataField r = FullRecord("IF2612", "CFFEX", 1);
		int doubles = 0;
		for (int i = 0; i < d.m_MemberCount; i++) {
			if (d.m_Members[i].m_Type == MT_DOUBLE) {
				memcpy(reinterpret_cast<char *>(&r) + d.m_Members[i].m_StructOffset, &c.in, sizeof(c.in));
				doubles++;
			}
		}
		// Pins the number of doubles in the descriptor, so a change in the record's layout shows
		// up here before any value is compared.
		ASSERT_EQ(doubles, 28);
		store.StoreFullRecordLocked(r);
		const CPelkoTopicDepthMarketDataField *s = store.Find("IF2612");
		ASSERT_NE(s, nullptr);
		for (int i = 0; i < d.m_MemberCount; i++) {
			const CMemberDescribe &m = d.m_Members[i];
			if (m.m_Type != MT_DOUBLE)
				continue;
			EXPECT_EQ(DoubleAt(s, m), c.stored) << m.m_Name << " in " << c.in;
			// The source record still holds the raw input, so normalising works on the store's
			// copy only.
			EXPECT_EQ(DoubleAt(&r, m), c.in) << m.m_Name;
		}
	}
}

TEST(DepthStorageFull, CopiesMembersAndKeepsRetiredOnes)
{
	CStore store;
	CFTDDepthMarketDataField r = FullRecord("IF2612", "CFFEX", 100);
	strcpy(r.OldInstrumentID, "old-id");
	strcpy(r.OldExchangeInstID, "old-exch");
	CPelkoTopicDepthMarketDataField *s = store.StoreFullRecord(r);
	ASSERT_EQ(s, store.Find("IF2612"));
	// A full record is stored under series 0, the series that Find's key uses.
	EXPECT_EQ(s->SequenceSeries, 0);
	const CFieldDescribe &d = CFTDDepthMarketDataField::m_Describe;
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		const char *stored = reinterpret_cast<const char *>(s) + m.m_StructOffset;
		const char *given = reinterpret_cast<const char *>(&r) + m.m_StructOffset;
		// Any member whose name starts with "Old" comes back empty even though the source filled
		// it. Every other member must match the source byte for byte.
		if (strncmp(m.m_Name, "Old", 3) == 0)
			EXPECT_STREQ(stored, "") << m.m_Name;
		else
			EXPECT_EQ(memcmp(stored, given, m.m_Size), 0) << m.m_Name;
	}
}

// The exchange is not part of the key; an id is cut to 80 characters, and an
// id member without a NUL is not read past its width.
TEST(DepthStorageFull, OneRecordPerInstrumentId)
{
	CStore store;
	CPelkoTopicDepthMarketDataField *a = store.StoreFullRecord(FullRecord("cu2701", "SHFE", 1));
	CPelkoTopicDepthMarketDataField *b = store.StoreFullRecord(FullRecord("cu2701", "INE", 2));
	// A second record for the same id overwrites the first in place: the same pointer comes back,
	// with the later exchange and prices.
	EXPECT_EQ(a, b);
	EXPECT_EQ(store.GetCount(), 1);
	EXPECT_STREQ(a->ExchangeID, "INE");
	EXPECT_EQ(a->LastPrice, FullRecord("cu2701", "INE", 2).LastPrice);

	CFTDDepthMarketDataField unended = FullRecord("", "SHFE", 3);
	// The id, the exchange id and the trading day are filled to their full width with no NUL. The
	// store cuts them to 80, 80 and 8 characters.
	memset(unended.InstrumentID, 'A', sizeof(unended.InstrumentID));
	memset(unended.ExchangeInstID, 'B', sizeof(unended.ExchangeInstID));
	memset(unended.TradingDay, '2', sizeof(unended.TradingDay));
	CPelkoTopicDepthMarketDataField *c = store.StoreFullRecord(unended);
	const std::string eighty(80, 'A');
	EXPECT_EQ(c, store.Find(eighty.c_str()));
	EXPECT_EQ(std::string(c->InstrumentID), eighty);
	EXPECT_EQ(std::string(c->ExchangeInstID), std::string(80, 'B'));
	EXPECT_EQ(std::string(c->TradingDay), "22222222");
	// The lookup key is cut to 80 characters as well, so an id with extra characters after those
	// 80 still finds the record. An id of 79 characters does not.
	EXPECT_EQ(c, store.Find((eighty + "tail").c_str()));
	EXPECT_EQ(store.Find(std::string(79, 'A').c_str()), nullptr);
	EXPECT_EQ(store.GetCount(), 2);
}

// A text member is copied up to its first NUL (at most its width less one
// bytes); everything behind that in the stored member is NUL, whatever the
// source held there.
TEST(DepthStorageFull, TextUpToFirstNulAndZeroBehind)
{
	// The lengths sit on both sides of the 8-character and 80-character limits. When len reaches a
	// member's width, no NUL is written, and the member stays unterminated.
	for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 79, 80, 81}) {
		SCOPED_TRACE(len);
		CStore store;
		CFTDDepthMarketDataField r = FullRecord("", "", 1);
		// Both members are first filled with '#', so any byte copied past the NUL, or left over
		// behind the cut, would show up in the loops below.
		memset(r.InstrumentID, '#', sizeof(r.InstrumentID));
		memset(r.ExchangeID, '#', sizeof(r.ExchangeID));
		for (size_t i = 0; i < len && i < sizeof(r.InstrumentID); i++)
			r.InstrumentID[i] = static_cast<char>('a' + i % 26);
		for (size_t i = 0; i < len && i < sizeof(r.ExchangeID); i++)
			r.ExchangeID[i] = static_cast<char>('A' + i);
		if (len < sizeof(r.InstrumentID))
			r.InstrumentID[len] = '\0';
		if (len < sizeof(r.ExchangeID))
			r.ExchangeID[len] = '\0';
		const CPelkoTopicDepthMarketDataField *s = store.StoreFullRecord(r);
		// For example, len 9 gives idLen 9 and exLen 8: the exchange id "ABCDEFGHI" is stored as
		// "ABCDEFGH", followed only by NULs.
		const size_t idLen = std::min<size_t>(len, 80), exLen = std::min<size_t>(len, 8);
		EXPECT_EQ(std::string(s->InstrumentID), std::string(r.InstrumentID, idLen));
		EXPECT_EQ(std::string(s->ExchangeID), std::string(r.ExchangeID, exLen));
		for (size_t i = idLen; i < sizeof(s->InstrumentID); i++)
			ASSERT_EQ(s->InstrumentID[i], '\0') << i;
		for (size_t i = exLen; i < sizeof(s->ExchangeID); i++)
			ASSERT_EQ(s->ExchangeID[i], '\0') << i;
		EXPECT_EQ(store.Find(std::string(r.InstrumentID, idLen).c_str()), s);
	}
}

TEST(DepthStorageFull, StoredRecordsNeverMove)
{
	CStore store;
	std::vector<CPelkoTopicDepthMarketDataField *> first;
	for (int i = 0; i < 100; i++)
		first.push_back(store.StoreFullRecord(FullRecord(("i" + std::to_string(i)).c_str(), "E", i)));
	for (int i = 100; i < 1000; i++)
		store.StoreFullRecord(FullRecord(("i" + std::to_string(i)).c_str(), "E", i));
	ASSERT_EQ(store.GetCount(), 1000);
	for (int i = 0; i < 100; i++) {
		EXPECT_EQ(store.Find(("i" + std::to_string(i)).c_str()), first[i]);
		EXPECT_STREQ(first[i]->InstrumentID, ("i" + std::to_string(i)).c_str());
	}
}

// The store's ordered index, for checking the lookup by key against it.
struct CIndexedStore : CStore
{
	// The first index is the ordered one that IndexFind searches.
	CIndex *Index() { return m_pIndexes[0]; }
	CPelkoTopicDepthMarketDataField *IndexFind(const char *id)
	{
		// The key holds only the id, cut to the member's width less one, with series 0, which
		// matches the records that FindOrAppend creates.
		CPelkoTopicDepthMarketDataField key;
		memset(static_cast<void *>(&key), 0, sizeof(key));
		strncpy(key.InstrumentID, id, sizeof(key.InstrumentID) - 1);
		CIndexNode *pNode = Index()->searchFirstEqual(&key);
		return pNode != nullptr ? static_cast<CPelkoTopicDepthMarketDataField *>(pNode->m_pObject) : nullptr;
	}
};

// Ids of every length up to 80 that share long prefixes, differ in their
// last character or in length by one, while the lookup grows several times:
// every lookup finds what the ordered index finds, for stored ids and for
// ids never stored; a second record of a key leaves the first found; Clear
// empties both.
TEST(DepthStorageFull, LookupAgreesWithTheOrderedIndex)
{
	CIndexedStore store;
	std::vector<std::string> ids, absent;
	for (int i = 0; i < 3000; i++) {
		// Each id is i%81 copies of 'p' followed by i's digits, keeping only the last 80
		// characters. For example, i=85 gives "pppp85", and i=80 gives 78 copies of 'p' followed
		// by "80".
		std::string id = std::string(i % 81, 'p') + std::to_string(i);
		id = id.substr(id.size() > 80 ? id.size() - 80 : 0);
		ids.push_back(id);
		// These ids may still hit a stored one; an 80-character id with "x" added is cut back by
		// Find, for one. The check only demands that both lookups agree.
		absent.push_back(id + "x");
		absent.push_back(id.substr(0, id.size() - 1));
	}
	std::vector<CPelkoTopicDepthMarketDataField *> stored;
	for (const std::string &id : ids)
		stored.push_back(store.FindOrAppend(id.c_str()));
	CPelkoTopicDepthMarketDataField twin = *stored[17];
	// Appending a copy puts a second record under key 17's id. The count becomes 3001, yet both
	// lookups below must still return the first record.
	CPelkoTopicDepthMarketDataField *pTwin = store.AppendData(twin);
	EXPECT_NE(pTwin, stored[17]);
	for (size_t i = 0; i < ids.size(); i++) {
		ASSERT_EQ(store.Find(ids[i].c_str()), stored[i]) << ids[i];
		ASSERT_EQ(store.IndexFind(ids[i].c_str()), stored[i]) << ids[i];
	}
	for (const std::string &id : absent)
		ASSERT_EQ(store.Find(id.c_str()), store.IndexFind(id.c_str())) << id;
	EXPECT_EQ(store.GetCount(), 3001);
	EXPECT_EQ(store.Index()->m_nCount, 3001);

	store.ClearLocked();
	EXPECT_EQ(store.Index()->m_nCount, 0);
	for (const std::string &id : ids)
		ASSERT_EQ(store.Find(id.c_str()), nullptr) << id;
	// After clearing, a new record takes the first slot again, so it gets the pointer stored[0]
	// held before.
	EXPECT_EQ(store.FindOrAppend(ids[5].c_str()), stored[0]);
	EXPECT_EQ(store.Find(ids[5].c_str()), stored[0]);
}

// Each part field of a compact record sets exactly the members of its row,
// besides the four members the update-time field sets; every other member
// keeps its stored value.
TEST(DepthStorageCompact, MergeTable)
{
	struct Row {
		unsigned short fieldID;
		CFieldDescribe *pDescribe;
		std::set<std::string> members;
	};
	const std::vector<Row> rows = {
		{0x2431, &CFTDMarketDataBaseField::m_Describe,
			{"TradingDay", "PreSettlementPrice", "PreClosePrice", "PreOpenInterest", "PreDelta"}},
		{0x2432, &CFTDMarketDataStaticField::m_Describe,
			{"OpenPrice", "HighestPrice", "LowestPrice", "ClosePrice", "UpperLimitPrice",
			 "LowerLimitPrice", "SettlementPrice", "CurrDelta"}},
		{0x2433, &CFTDMarketDataLastMatchField::m_Describe, {"LastPrice", "Volume", "Turnover", "OpenInterest"}},
		{0x2434, &CFTDMarketDataBestPriceField::m_Describe, {"BidPrice1", "BidVolume1", "AskPrice1", "AskVolume1"}},
		{0x2435, &CFTDMarketDataBid23Field::m_Describe, {"BidPrice2", "BidVolume2", "BidPrice3", "BidVolume3"}},
		{0x2436, &CFTDMarketDataAsk23Field::m_Describe, {"AskPrice2", "AskVolume2", "AskPrice3", "AskVolume3"}},
		{0x2437, &CFTDMarketDataBid45Field::m_Describe, {"BidPrice4", "BidVolume4", "BidPrice5", "BidVolume5"}},
		{0x2438, &CFTDMarketDataAsk45Field::m_Describe, {"AskPrice4", "AskVolume4", "AskPrice5", "AskVolume5"}},
		{0x243A, &CFTDMarketDataBandingPriceField::m_Describe, {"BandingUpperPrice", "BandingLowerPrice"}},
		{0x2440, &CFTDMarketDataExchangeField::m_Describe, {"ExchangeID"}},
		{0x2481, &CFTDMarketDataAveragePriceField::m_Describe, {"AveragePrice"}},
		// Not a part field: skipped.
		{0x0012, &CFTDDepthMarketDataField::m_Describe, {}},
	};
	const CFieldDescribe &d = CFTDDepthMarketDataField::m_Describe;
	const std::set<std::string> byUpdateTime = {"InstrumentID", "UpdateTime", "UpdateMillisec", "ActionDay"};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.pDescribe->m_FieldName);
		ASSERT_EQ(row.pDescribe->m_FieldID, row.fieldID);
		CStore store;
		CPelkoTopicDepthMarketDataField before;
		// A copy of the stored record taken before the merge, used to check that untouched members
		// keep their bytes.
		memcpy(static_cast<void *>(&before), store.StoreFullRecord(FullRecord("rb2705", "SHFE", 1000)), sizeof(before));

		// Part values differ from the stored ones; text fills its member
		// without a NUL.
		std::vector<char> part(row.pDescribe->m_StructSize);
		// The part's numbers use base 2000 against the stored record's base 1000, so each member
		// the merge sets is sure to differ from the old value.
		FillAll(*row.pDescribe, part.data(), 2000, "");
		for (int i = 0; i < row.pDescribe->m_MemberCount; i++) {
			const CMemberDescribe &m = row.pDescribe->m_Members[i];
			if (m.m_Type == MT_STRING)
				memset(part.data() + m.m_StructOffset, 'N', m.m_Size);
		}
		CCompactPackage package;
		CFTDMarketDataUpdateTimeField ut = UpdateTime("rb2705", 250);
		// The update-time field comes first and the part field second, so the part is merged into
		// the record that the update-time field names.
		AddField(package, ut);
		char *body = package.AllocField(row.fieldID, row.pDescribe->m_StreamSize);
		ASSERT_NE(body, nullptr);
		row.pDescribe->StructToStream(part.data(), body);

		CPelkoFtdcDepthMarketDataField *p = store.MergeCompactRecord(&package);
		ASSERT_EQ(static_cast<void *>(p), static_cast<void *>(store.Find("rb2705")));
		ASSERT_EQ(store.GetCount(), 1);
		std::set<std::string> seen;
		for (int i = 0; i < d.m_MemberCount; i++) {
			const CMemberDescribe &m = d.m_Members[i];
			const char *after = reinterpret_cast<const char *>(p) + m.m_StructOffset;
			const char *old = reinterpret_cast<const char *>(&before) + m.m_StructOffset;
			if (byUpdateTime.count(m.m_Name)) {
				const CMemberDescribe *um = FindMember(CFTDMarketDataUpdateTimeField::m_Describe, m.m_Name);
				ASSERT_NE(um, nullptr);
				EXPECT_EQ(memcmp(after, reinterpret_cast<const char *>(&ut) + um->m_StructOffset, m.m_Size), 0)
					<< m.m_Name;
			} else if (row.members.count(m.m_Name)) {
				seen.insert(m.m_Name);
				const CMemberDescribe *pm = FindMember(*row.pDescribe, m.m_Name);
				ASSERT_NE(pm, nullptr) << m.m_Name;
				const char *given = part.data() + pm->m_StructOffset;
				if (m.m_Type == MT_STRING)
					EXPECT_EQ(std::string(after), std::string(8, 'N')) << m.m_Name << " cut to 8 characters";
				else
					EXPECT_EQ(memcmp(after, given, m.m_Size), 0) << m.m_Name;
			} else {
				EXPECT_EQ(memcmp(after, old, m.m_Size), 0) << m.m_Name << " must keep its value";
			}
		}
		// Every member listed in the row must also appear in the full record's descriptor;
		// otherwise the row could name a member the merge never touches.
		EXPECT_EQ(seen, row.members);
	}
}

TEST(DepthStorageCompact, NewInstrumentStartsFromZeroedRecord)
{
	CStore store;
	CCompactPackage package;
	CFTDMarketDataUpdateTimeField ut = UpdateTime("ag2706", 500);
	AddField(package, ut);
	// The second value, 5e-10, lands in AskPrice1 and is normalised to 0.0, as in full records.
	CFTDMarketDataBestPriceField best = {7001.0, 3, 5e-10, 4};
	AddField(package, best);
	CPelkoFtdcDepthMarketDataField *p = store.MergeCompactRecord(&package);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p->InstrumentID, "ag2706");
	EXPECT_STREQ(p->UpdateTime, "09:30:01");
	EXPECT_STREQ(p->ActionDay, "20261215");
	EXPECT_EQ(p->UpdateMillisec, 500);
	EXPECT_EQ(p->BidPrice1, 7001.0);
	EXPECT_EQ(p->BidVolume1, 3);
	EXPECT_EQ(p->AskPrice1, 0.0) << "normalised";
	EXPECT_EQ(p->AskVolume1, 4);
	// Everything the two fields do not set must be zero, so a new instrument starts from a zeroed
	// record, not from leftover bytes.
	CPelkoFtdcDepthMarketDataField expected;
	memset(&expected, 0, sizeof(expected));
	strcpy(expected.InstrumentID, "ag2706");
	strcpy(expected.UpdateTime, "09:30:01");
	strcpy(expected.ActionDay, "20261215");
	expected.UpdateMillisec = 500;
	expected.BidPrice1 = 7001.0;
	expected.BidVolume1 = 3;
	expected.AskVolume1 = 4;
	const CFieldDescribe &d = CFTDDepthMarketDataField::m_Describe;
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		EXPECT_EQ(memcmp(reinterpret_cast<char *>(p) + m.m_StructOffset,
			reinterpret_cast<char *>(&expected) + m.m_StructOffset, m.m_Size), 0) << m.m_Name;
	}
}

TEST(DepthStorageCompact, UpdateTimeFieldNamesTheRecord)
{
	CStore store;
	store.StoreFullRecord(FullRecord("a1", "E", 1));

	// Without an update-time field the package is ignored.
	CCompactPackage none;
	CFTDMarketDataLastMatchField match = {1.0, 1, 1.0, 1.0};
	AddField(none, match);
	EXPECT_EQ(store.MergeCompactRecord(&none), nullptr);
	// A package without an update-time field, and a null package, both give nullptr and leave the
	// store as it was.
	EXPECT_EQ(store.MergeCompactRecord(nullptr), nullptr);
	EXPECT_EQ(store.GetCount(), 1);

	// The first update-time field counts; parts before it are merged too.
	CCompactPackage two;
	// The last-match part comes before a1's update-time field yet still reaches a1's record
	// (Volume 1). b2 is neither set nor created, so the count stays 1.
	AddField(two, match);
	CFTDMarketDataUpdateTimeField a1 = UpdateTime("a1", 1);
	CFTDMarketDataUpdateTimeField b2 = UpdateTime("b2", 2);
	AddField(two, a1);
	AddField(two, b2);
	CPelkoFtdcDepthMarketDataField *p = store.MergeCompactRecord(&two);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p->InstrumentID, "a1");
	EXPECT_EQ(p->UpdateMillisec, 1);
	EXPECT_EQ(p->Volume, 1);
	EXPECT_EQ(store.GetCount(), 1);

	// An update-time id without a NUL on the wire is cut to 80 characters.
	CCompactPackage unended;
	CFTDMarketDataUpdateTimeField ut = UpdateTime("", 3);
	memset(ut.InstrumentID, 'Q', sizeof(ut.InstrumentID));
	memset(ut.UpdateTime, '9', sizeof(ut.UpdateTime));
	AddField(unended, ut);
	p = store.MergeCompactRecord(&unended);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(p->InstrumentID), std::string(80, 'Q'));
	EXPECT_EQ(std::string(p->UpdateTime), "99999999");
	EXPECT_EQ(static_cast<void *>(store.Find(std::string(80, 'Q').c_str())), static_cast<void *>(p));

	// A truncated part field ends the walk; what came before is merged.
	CCompactPackage truncated;
	CFTDMarketDataUpdateTimeField a1again = UpdateTime("a1", 9);
	AddField(truncated, a1again);
	char *body = truncated.AllocField(0x2433, CFTDMarketDataLastMatchField::m_Describe.m_StreamSize);
	memset(body, 0x11, CFTDMarketDataLastMatchField::m_Describe.m_StreamSize);
	// Dropping the last byte cuts the last-match field short. The walk stops there, so Volume
	// keeps the 1 merged earlier instead of the 0x11 bytes.
	truncated.Truncate(truncated.Length() - 1);
	p = store.MergeCompactRecord(&truncated);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->UpdateMillisec, 9);
	EXPECT_EQ(p->Volume, 1);
}

TEST(DepthStorage, ClearEmptiesAndRecordsStartOver)
{
	CStore store;
	for (int i = 0; i < 40; i++)
		store.StoreFullRecord(FullRecord(("c" + std::to_string(i)).c_str(), "E", 10 + i));
	store.ClearLocked();
	EXPECT_EQ(store.GetCount(), 0);
	EXPECT_EQ(store.Find("c0"), nullptr);

	CCompactPackage package;
	CFTDMarketDataUpdateTimeField ut = UpdateTime("c5", 1);
	AddField(package, ut);
	// c5 held base-15 values before the clear. After it, the merge starts from a zeroed record,
	// and none of those values remain.
	CPelkoFtdcDepthMarketDataField *p = store.MergeCompactRecord(&package);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->LastPrice, 0.0);
	EXPECT_STREQ(p->ExchangeID, "");
	EXPECT_EQ(p->Volume, 0);
	EXPECT_EQ(store.GetCount(), 1);

	for (int i = 0; i < 40; i++)
		store.StoreFullRecord(FullRecord(("c" + std::to_string(i)).c_str(), "E", 10 + i));
	EXPECT_EQ(store.GetCount(), 40);
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(store.Find(("c" + std::to_string(i)).c_str())->LastPrice, FullRecord("", "", 10 + i).LastPrice);
}

// The locked operations on one thread, a compact merge under the mutex on
// another: the store stays whole.
TEST(DepthStorage, LockedOperationsAcrossThreads)
{
	CStore store;
	std::thread writer([&store] {
		for (int i = 0; i < 2000; i++) {
			// The writer uses only the Locked operations and clears at i equal to 0, 300 and so on
			// up to 1800. The reader below holds the store's mutex around every merge.
			store.StoreFullRecordLocked(FullRecord(("t" + std::to_string(i % 50)).c_str(), "E", i));
			if (i % 300 == 0)
				store.ClearLocked();
		}
	});
	CCompactPackage package;
	// t7 is one of the writer's 50 ids, so the merge and the writer keep working on the same
	// record, even across clears.
	CFTDMarketDataUpdateTimeField ut = UpdateTime("t7", 1);
	AddField(package, ut);
	for (int i = 0; i < 2000; i++) {
		CMutexGuard<CMutex> guard(store.GetMutex());
		CPelkoFtdcDepthMarketDataField *p = store.MergeCompactRecord(&package);
		ASSERT_NE(p, nullptr);
		ASSERT_STREQ(p->InstrumentID, "t7");
	}
	writer.join();
	CMutexGuard<CMutex> guard(store.GetMutex());
	EXPECT_LE(store.GetCount(), 51);
	// After the writer's last clear at i=1800, it stores t7 again, so t7 is present whichever side
	// ran last.
	EXPECT_NE(store.Find("t7"), nullptr);
}

}

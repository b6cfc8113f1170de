/*
 * Drives CCachedFlow, which hands out consecutive object ids, keeps recent objects in memory and
 * can sit on an under flow (CMemoryFlow here) that holds older ones. The tests cover eviction by
 * the cache's limit, refusal of oversized objects and ids, phase changes that empty the flow,
 * loading from and forwarding to the under flow, and truncation. Append returns the new id or -1,
 * Get returns the object's length or -1, and GetCount gives the number of ids handed out so far,
 * not the number cached.
 */
#include "CachedFlow.h"
#include "FlowReader.h"
#include "MemoryFlow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Opens the members a derived class may read.
class CTestFlow : public CCachedFlow
{
public:
	using CCachedFlow::CCachedFlow;
	int FirstId() { return m_nFirstId; }
	// Setting both the first id and the count to id makes the next append receive id, so the top
	// of the id range is reached without appending that many objects.
	void SkipTo(int id) { m_nFirstId = m_nCount = id; }
};

int Add(CFlow &flow, const std::string &object)
{
	return flow.Append(const_cast<char *>(object.data()), (int)object.size());
}

std::string Read(CReadOnlyFlow &flow, int id)
{
	char buffer[256];
	int length = flow.Get(id, buffer, sizeof(buffer));
	// Negative results of Get come back as "<n>", so failures compare as strings.
	return length < 0 ? "<" + std::to_string(length) + ">" : std::string(buffer, length);
}

std::string Obj(int i)
{
	return "object-" + std::to_string(i);
}

TEST(CachedFlow, LimitDropsTheOldestObjects)
{
	// A second argument of 3 keeps only the three newest objects. After five appends, ids 2 to 4
	// remain, 0 and 1 read as -1, and GetCount stays 5.
	CTestFlow flow(false, 3, 100);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(Add(flow, Obj(i)), i);
	}
	EXPECT_EQ(flow.GetCount(), 5);
	EXPECT_EQ(flow.FirstId(), 2);
	EXPECT_EQ(flow.Get(1, nullptr, 0), -1);
	EXPECT_EQ(Read(flow, 2), Obj(2));
	EXPECT_EQ(Read(flow, 4), Obj(4));
	EXPECT_EQ(Read(flow, 5), "<-1>");
	EXPECT_EQ(Read(flow, -1), "<-1>");

	EXPECT_TRUE(flow.PopFront());
	EXPECT_TRUE(flow.PopFrontNoLock());
	EXPECT_EQ(Read(flow, 4), Obj(4));
	EXPECT_TRUE(flow.PopFront());
	EXPECT_FALSE(flow.PopFront());
	// Popping past the last cached object fails. The first id then equals the count, and the next
	// append still gets id 5.
	EXPECT_EQ(flow.FirstId(), 5);
	EXPECT_EQ(flow.GetCount(), 5);
	EXPECT_EQ(Add(flow, Obj(5)), 5);
	EXPECT_EQ(Read(flow, 5), Obj(5));
}

TEST(CachedFlow, ObjectsAcrossAnIndexBlockBoundary)
{
	// A limit of 0 keeps every object, so all 65538 stay readable, including the ids on both sides
	// of 65536.
	CTestFlow flow(false, 0, 4096);
	for (int i = 0; i <= 65537; i++) {
		ASSERT_EQ(flow.Append(&i, sizeof(i)), i);
	}
	for (int id : {0, 65534, 65535, 65536, 65537}) {
		int value = -1;
		EXPECT_EQ(flow.Get(id, &value, sizeof(value)), (int)sizeof(value)) << id;
		EXPECT_EQ(value, id);
	}
	// Evicting far past the boundary keeps later ids where they were.
	for (int i = 0; i < 65536; i++) {
		ASSERT_TRUE(flow.PopFront());
	}
	EXPECT_EQ(flow.Get(65535, nullptr, 0), -1);
	int value = -1;
	EXPECT_EQ(flow.Get(65536, &value, sizeof(value)), (int)sizeof(value));
	EXPECT_EQ(value, 65536);
}

TEST(CachedFlow, NewPhaseEmptiesSamePhaseKeeps)
{
	CCachedFlow flow(false, 0, 100);
	Add(flow, "a");
	Add(flow, "b");
	// Setting the phase it already has (0) keeps the objects; a different number empties the flow
	// and restarts ids at 0.
	flow.SetCommPhaseNo(0);
	EXPECT_EQ(flow.GetCount(), 2);
	EXPECT_EQ(Read(flow, 1), "b");

	flow.SetCommPhaseNo(9);
	EXPECT_EQ(flow.GetCommPhaseNo(), 9);
	EXPECT_EQ(flow.GetCount(), 0);
	EXPECT_EQ(Read(flow, 0), "<-1>");
	EXPECT_EQ(Add(flow, "c"), 0);
	EXPECT_EQ(Read(flow, 0), "c");

	// Clear empties the flow but keeps the phase number.
	flow.Clear();
	EXPECT_EQ(flow.GetCount(), 0);
	EXPECT_EQ(flow.GetCommPhaseNo(), 9);
	EXPECT_EQ(Add(flow, "d"), 0);
}

TEST(CachedFlow, RefusesWhatItCannotHoldAndWritesNothing)
{
	CTestFlow flow(false, 0, 16);
	char big[17] = "0123456789abcdef";
	// With 16-byte blocks, a 17-byte or negative-length object is refused without using an id. An
	// empty object is accepted and reads back as an empty string.
	EXPECT_EQ(flow.Append(big, 17), -1);
	EXPECT_EQ(flow.Append(big, -1), -1);
	EXPECT_EQ(flow.GetCount(), 0);
	EXPECT_EQ(flow.Append(big, 16), 0);
	EXPECT_EQ(flow.Append(big, 0), 1);
	EXPECT_EQ(flow.AppendNoLock(big, 17), -1);
	EXPECT_EQ(flow.GetCount(), 2);
	EXPECT_EQ(Read(flow, 0), std::string(big, 16));
	EXPECT_EQ(Read(flow, 1), "");

	// The last id the index table holds is handed out, the next is refused.
	flow.SkipTo(FLOW_MAX_OBJECT_ID - 1);
	EXPECT_EQ(Add(flow, "last"), FLOW_MAX_OBJECT_ID - 1);
	EXPECT_EQ(Read(flow, FLOW_MAX_OBJECT_ID - 1), "last");
	// The refused append leaves the count at FLOW_MAX_OBJECT_ID and the last object still
	// readable.
	EXPECT_EQ(Add(flow, "beyond"), -1);
	EXPECT_EQ(flow.GetCount(), FLOW_MAX_OBJECT_ID);
	EXPECT_EQ(Read(flow, FLOW_MAX_OBJECT_ID - 1), "last");
}

TEST(CachedFlow, ReadsIntoABufferOfExactlyTheObjectsLength)
{
	CCachedFlow flow(false, 0, 100);
	Add(flow, "twelve bytes");
	char buffer[12];
	EXPECT_EQ(flow.Get(0, buffer, 12), 12);
	EXPECT_EQ(std::string(buffer, 12), "twelve bytes");
}

TEST(CachedFlowDeathTest, ShortBufferIsARuntimeError)
{
	CCachedFlow flow(false, 0, 100);
	Add(flow, "twelve bytes");
	// The report goes to standard output, so it is redirected to standard error, which the death
	// test matches. An 11-byte buffer for a 12-byte object ends the process with SIGILL.
	EXPECT_EXIT(
		{
			fflush(stdout);
			dup2(2, 1);
			char buffer[12];
			flow.Get(0, buffer, 11);
		},
		::testing::KilledBySignal(SIGILL),
		"^RuntimeError:Insufficient buffer length while reading CFlow in line [0-9]+ of file "
		".*source/datastruct/CachedFlow.cpp\n$");
}

TEST(CachedFlow, UnderFlowAnswersEvictedIdsAndIsAdopted)
{
	CMemoryFlow *under = new CMemoryFlow;
	under->m_nCommPhaseNo = 7;
	for (int i = 0; i < 10; i++) {
		under->Add(Obj(i));
	}
	CTestFlow flow(false, 5, 100);
	Add(flow, "replaced");
	// Attaching replaces the flow's own object with the under flow's ten and adopts its phase 7.
	// Only the five newest, ids 5 to 9, are cached, and the count pointer then points at the under
	// flow's count.
	EXPECT_EQ(flow.AttachUnderFlow(under), 0);
	EXPECT_EQ(flow.GetCount(), 10);
	EXPECT_EQ(flow.FirstId(), 5);
	EXPECT_EQ(flow.GetCommPhaseNo(), 7);
	EXPECT_EQ(flow.GetUnderCount(), 10);
	EXPECT_EQ(flow.GetCountPtr(), &under->m_nCount);

	int gets = under->m_nGets;
	// Id 3 is below the first cached id, so it is fetched from the under flow (one more Get
	// there); id 7 is answered from the cache.
	EXPECT_EQ(Read(flow, 3), Obj(3));
	EXPECT_EQ(under->m_nGets, gets + 1);
	EXPECT_EQ(Read(flow, 7), Obj(7));
	EXPECT_EQ(under->m_nGets, gets + 1);

	// A new phase reaches the under flow too.
	flow.SetCommPhaseNo(8);
	EXPECT_EQ(under->GetCommPhaseNo(), 8);
	EXPECT_EQ(under->GetCount(), 0);
	EXPECT_EQ(flow.GetCount(), 0);
}

TEST(CachedFlow, LoadStopsAtAnObjectTheUnderFlowCannotGive)
{
	CMemoryFlow *under = new CMemoryFlow;
	under->Add("a");
	under->Add(std::string(50, 'x'));  // longer than a block
	under->Add("c");
	CCachedFlow flow(false, 0, 10);
	flow.AttachUnderFlow(under);
	// The 50-byte object cannot fit a 10-byte block, so loading stops before it and only "a" is
	// cached.
	EXPECT_EQ(flow.GetCount(), 1);
	EXPECT_EQ(Read(flow, 0), "a");
}

TEST(CachedFlow, ForwardingKeepsTheUnderFlowInStep)
{
	CMemoryFlow *under = new CMemoryFlow;
	// With the first argument true, each append is also appended to the under flow, so ids evicted
	// by the limit of 2 are still readable from it.
	CCachedFlow flow(true, 2, 100);
	flow.AttachUnderFlow(under);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(Add(flow, Obj(i)), i);
	}
	EXPECT_EQ(under->GetCount(), 6);
	EXPECT_EQ(under->m_objects[5], Obj(5));
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(Read(flow, i), Obj(i)) << i;
	}

	// An under flow out of step is left alone.
	under->Add("extra");
	// The under flow now holds seven objects while the flow hands out id 6, so this append is not
	// forwarded.
	EXPECT_EQ(Add(flow, Obj(6)), 6);
	EXPECT_EQ(under->GetCount(), 7);
	EXPECT_EQ(under->m_objects[6], "extra");
}

TEST(CachedFlow, WithoutForwardingAFullCacheWaitsForSyncUnderFlow)
{
	CMemoryFlow *under = new CMemoryFlow;
	CTestFlow flow(false, 2, 100);
	EXPECT_EQ(flow.GetUnderCount(), -1);
	EXPECT_EQ(flow.SyncUnderFlow(0), -1);
	flow.AttachUnderFlow(under);
	EXPECT_EQ(Add(flow, Obj(0)), 0);
	EXPECT_EQ(Add(flow, Obj(1)), 1);
	// Without forwarding, a full cache refuses to evict an object the under flow does not yet
	// hold.
	EXPECT_EQ(Add(flow, Obj(2)), -1);
	EXPECT_EQ(flow.GetCount(), 2);
	EXPECT_EQ(under->GetCount(), 0);

	// SyncUnderFlow only accepts the under flow's current count, here 0, and copies that object
	// down. Id 0 may then be evicted, so the next append succeeds and id 0 is read from the under
	// flow.
	EXPECT_EQ(flow.SyncUnderFlow(1), -1);  // not the under flow's count
	EXPECT_EQ(flow.SyncUnderFlow(flow.GetUnderCount()), 0);
	EXPECT_EQ(under->m_objects[0], Obj(0));
	EXPECT_EQ(Add(flow, Obj(2)), 2);
	EXPECT_EQ(flow.FirstId(), 1);
	EXPECT_EQ(Read(flow, 0), Obj(0));

	EXPECT_EQ(flow.SyncUnderFlowNoLock(1), 0);
	EXPECT_EQ(flow.SyncUnderFlowNoLock(2), 0);
	EXPECT_EQ(flow.SyncUnderFlowNoLock(3), -1);  // not yet appended
	EXPECT_EQ(flow.GetUnderCountNoLock(), 3);
}

TEST(CachedFlow, TruncateReloadsFromTheUnderFlow)
{
	CMemoryFlow *under = new CMemoryFlow;
	for (int i = 0; i < 6; i++) {
		under->Add(Obj(i));
	}
	CTestFlow flow(false, 0, 100);
	flow.AttachUnderFlow(under);
	EXPECT_TRUE(flow.Truncate(4));
	EXPECT_EQ(flow.GetCount(), 4);
	EXPECT_EQ(Read(flow, 3), Obj(3));
	EXPECT_EQ(Read(flow, 4), "<-1>");

	under->m_bTruncateWorks = false;
	// When the under flow's truncate fails, Truncate returns false and the count stays 4.
	EXPECT_FALSE(flow.Truncate(2));
	EXPECT_EQ(flow.GetCount(), 4);

	CCachedFlow alone(false, 0, 100);
	Add(alone, "a");
	Add(alone, "b");
	// Without an under flow, Truncate(1) returns true yet keeps both objects.
	EXPECT_TRUE(alone.Truncate(1));
	EXPECT_EQ(alone.GetCount(), 2);
	EXPECT_EQ(alone.GetCountPtr(), nullptr);
}

}

/*
 * Exercises CCacheList, a queue of byte runs kept in fixed-size blocks whose size is the
 * constructor argument. PushBack copies a run into the newest block and returns where it landed,
 * GetData exposes the oldest unread bytes of the oldest block, and PopFront consumes them. The
 * tests check where runs land, when a new block starts, and that GetData and PopFront never cross
 * a block boundary.
 */
#include "CacheList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A global constructor sets g_bytes[i] to i before any test runs, so memcmp against g_bytes + from
// shows which source bytes a push copied.
char g_bytes[256];

struct Fill {
	Fill()
	{
		for (int i = 0; i < (int)sizeof(g_bytes); i++) {
			g_bytes[i] = (char)i;
		}
	}
} g_fill;

// Pushes length bytes taken from g_bytes at offset from; from + length must stay within 256.
char *Push(CCacheList &list, int length, int from = 0)
{
	return static_cast<char *>(list.PushBack(g_bytes + from, length));
}

// On an empty list GetData returns null and leaves its length argument as it was, and PopFront
// consumes nothing.
TEST(CacheList, NewListIsEmpty)
{
	CCacheList list(10);
	EXPECT_TRUE(list.IsEmpty());
	int length = 77;
	EXPECT_EQ(list.GetData(length), nullptr);
	EXPECT_EQ(length, 77);
	EXPECT_EQ(list.PopFront(5), 0);
}

TEST(CacheList, FullBlockMakesTheNextPushStartANewBlock)
{
	CCacheList list(10);
	char *a = Push(list, 6);
	// 6 + 4 fills the ten-byte block exactly, so this run still lands right behind the first one.
	EXPECT_EQ(Push(list, 4, 6), a + 6);
	char *b = Push(list, 1, 10);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(b, a + 10);
	// b is the new block's start: nine more bytes still fit behind it.
	EXPECT_EQ(Push(list, 9, 11), b + 1);

	int length = 100;
	EXPECT_EQ(list.GetData(length), a);
	EXPECT_EQ(length, 10);
	EXPECT_EQ(memcmp(a, g_bytes, 10), 0);
	EXPECT_EQ(list.PopFront(10), 10);
	length = 100;
	EXPECT_EQ(list.GetData(length), b);
	EXPECT_EQ(length, 10);
	EXPECT_EQ(memcmp(b, g_bytes + 10, 10), 0);
}

TEST(CacheList, EmptyNewestBlockAppendsBehindTheReadPositionOrRewinds)
{
	{
		CCacheList list(10);
		char *a = Push(list, 6);
		EXPECT_EQ(list.PopFront(6), 6);
		EXPECT_TRUE(list.IsEmpty());
		// Once the six bytes are consumed, three more still fit behind them in the same block (6 +
		// 3 <= 10), so they are appended rather than rewound.
		EXPECT_EQ(Push(list, 3), a + 6);
		char *c = Push(list, 2);
		// The one remaining byte cannot hold two, and the block still has unread data, so a new
		// block is started.
		EXPECT_NE(c, a + 9);
		EXPECT_NE(c, a);
		int length = 10;
		EXPECT_EQ(list.GetData(length), a + 6);
		EXPECT_EQ(length, 3);
	}
	{
		CCacheList list(10);
		char *a = Push(list, 6);
		list.PopFront(6);
		// Here 6 + 5 exceeds 10 and the block is empty, so the push rewinds to the block's start.
		EXPECT_EQ(Push(list, 5, 20), a);
		int length = 10;
		EXPECT_EQ(list.GetData(length), a);
		EXPECT_EQ(length, 5);
		EXPECT_EQ(memcmp(a, g_bytes + 20, 5), 0);
	}
}

TEST(CacheList, GetDataAndPopFrontStayInsideTheOldestBlock)
{
	// GetData reports at most the requested length and never more than the oldest block holds;
	// PopFront(1000) likewise stops at 70, the rest of that block.
	CCacheList list(200);
	char *a = Push(list, 100);
	char *b = Push(list, 150);
	int length = 8192;
	EXPECT_EQ(list.GetData(length), a);
	EXPECT_EQ(length, 100);
	length = 30;
	EXPECT_EQ(list.GetData(length), a);
	EXPECT_EQ(length, 30);

	EXPECT_EQ(list.PopFront(30), 30);
	length = 8192;
	EXPECT_EQ(list.GetData(length), a + 30);
	EXPECT_EQ(length, 70);
	EXPECT_EQ(list.PopFront(1000), 70);
	length = 8192;
	EXPECT_EQ(list.GetData(length), b);
	EXPECT_EQ(length, 150);
	EXPECT_EQ(list.PopFront(1000), 150);
	EXPECT_TRUE(list.IsEmpty());
}

TEST(CacheList, PushedBytesStayPutUntilConsumed)
{
	CCacheList list(64);
	std::vector<std::pair<char *, int>> pushed;
	for (int i = 0; i < 200; i++) {
		// Lengths run from 1 to 40 (i = 1 gives 8), so runs fill 64-byte blocks only partly and
		// force new blocks; every pointer must still hold its bytes when it is read back.
		int length = 1 + (i * 7) % 40;
		char *p = Push(list, length, i % 64);
		ASSERT_NE(p, nullptr);
		pushed.push_back({p, i});
	}
	for (size_t k = 0; k < pushed.size(); k++) {
		int i = pushed[k].second;
		int length = 1 + (i * 7) % 40;
		EXPECT_EQ(memcmp(pushed[k].first, g_bytes + i % 64, length), 0) << k;
		int have = 1000;
		ASSERT_EQ(list.GetData(have), pushed[k].first) << k;
		EXPECT_EQ(list.PopFront(length), length);
	}
	EXPECT_TRUE(list.IsEmpty());
}

TEST(CacheList, ClearLeavesOneEmptyBlock)
{
	CCacheList list(10);
	Push(list, 8);
	Push(list, 8);
	Push(list, 8);
	EXPECT_FALSE(list.IsEmpty());
	list.Clear();
	EXPECT_TRUE(list.IsEmpty());
	int length = 5;
	EXPECT_EQ(list.GetData(length), nullptr);
	EXPECT_EQ(length, 5);
	char *p = Push(list, 10);
	ASSERT_NE(p, nullptr);
	length = 100;
	EXPECT_EQ(list.GetData(length), p);
	EXPECT_EQ(length, 10);
}

TEST(CacheList, RefusesWhatCannotLieInOneBlock)
{
	CCacheList list(10);
	char *a = Push(list, 4);
	// 11 exceeds the block size and -1 is negative, so both pushes return null and leave a's bytes
	// untouched.
	EXPECT_EQ(Push(list, 11), nullptr);
	EXPECT_EQ(Push(list, -1), nullptr);
	EXPECT_NE(Push(list, 10), nullptr);  // exactly a block still fits

	// A negative pop consumes nothing.
	EXPECT_EQ(list.PopFront(-3), 0);
	int length = 100;
	EXPECT_EQ(list.GetData(length), a);
	EXPECT_EQ(length, 4);
	EXPECT_EQ(memcmp(a, g_bytes, 4), 0);
}

}

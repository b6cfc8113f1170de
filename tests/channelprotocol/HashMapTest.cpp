/*
 * Tests a hash map whose bucket is the key modulo 53, taken unsigned, with each chain holding the
 * newest entry first. A duplicate key becomes a second entry that hides the older one until it is
 * erased. Erased nodes go to a pool that later inserts reuse, and Clear empties both the map and
 * the pool.
 */
#include "HashMap.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The values serve only as distinct addresses to store.
int g_values[8];

TEST(HashMapTest, KeysSharingABucketAreFoundAndErasedApart)
{
	CHashMap<unsigned int, int *, HashInt> map;
	// 1 and 54 differ by 53, so they share a bucket; 107 does too but is never inserted.
	EXPECT_EQ(map.GetBucket(1), map.GetBucket(54));
	map.Insert(1, &g_values[1]);
	map.Insert(54, &g_values[2]);
	EXPECT_EQ(map.Find(1), &g_values[1]);
	EXPECT_EQ(map.Find(54), &g_values[2]);
	EXPECT_EQ(map.Find(107), nullptr);
	EXPECT_TRUE(map.Erase(54));
	// Erasing a key that is gone returns false.
	EXPECT_FALSE(map.Erase(54));
	EXPECT_EQ(map.Find(54), nullptr);
	EXPECT_EQ(map.Find(1), &g_values[1]);
	EXPECT_EQ(map.GetCount(), 1);
}

TEST(HashMapTest, ADuplicateKeyShadowsTheOlderEntryUntilErased)
{
	CHashMap<unsigned int, int *, HashInt> map;
	map.Insert(7, &g_values[1]);
	map.Insert(7, &g_values[2]);
	EXPECT_EQ(map.GetCount(), 2);
	EXPECT_EQ(map.Find(7), &g_values[2]);
	map.Erase(7);
	EXPECT_EQ(map.Find(7), &g_values[1]);
	EXPECT_EQ(map.GetCount(), 1);
}

TEST(HashMapTest, ShortKeysHashUnsigned)
{
	CHashMap<unsigned short, int *, HashInt> map;
	// 65535 is 1236 × 53 + 27.
	EXPECT_EQ(map.GetBucket(65535), 27);
	map.Insert(65535, &g_values[3]);
	EXPECT_EQ(map.Find(65535), &g_values[3]);
	CHashMap<unsigned int, int *, HashInt> wide;
	EXPECT_EQ(wide.GetBucket(0xFFFFFFFFu), static_cast<int>(0xFFFFFFFFu % 53));
}

TEST(HashMapTest, ErasedNodesAreReusedSoThePoolStopsGrowing)
{
	CHashMap<unsigned int, int *, HashInt> map;
	map.Insert(3, &g_values[0]);
	map.Insert(4, &g_values[1]);
	EXPECT_EQ(map.GetPoolSize(), 2);
	for (unsigned int key = 100; key < 200; key++) {
		// Each step erases the key inserted before it, so the freed node is taken again and the
		// pool stays at 2.
		map.Erase(key == 100 ? 3 : key - 1);
		map.Insert(key, &g_values[2]);
		EXPECT_EQ(map.GetPoolSize(), 2);
	}
	EXPECT_EQ(map.GetCount(), 2);
	map.Clear();
	EXPECT_EQ(map.GetCount(), 0);
	// Clear also releases the pool, and the map works again afterwards.
	EXPECT_EQ(map.GetPoolSize(), 0);
	EXPECT_EQ(map.First(), nullptr);
	map.Insert(5, &g_values[0]);
	EXPECT_EQ(map.Find(5), &g_values[0]);
}

TEST(HashMapTest, IteratesBucketsInOrderEachChainFromItsHead)
{
	CHashMap<unsigned int, int *, HashInt> map;
	for (unsigned int key : {60u, 7u, 2u, 55u})
		map.Insert(key, &g_values[0]);
	// Buckets: 2 holds 55 then 2; 7 holds 7 then 60 (the newest first).
	std::vector<unsigned int> keys;
	for (auto &node : map)
		keys.push_back(node.key);
	// Bucket 2 (55, then 2) comes before bucket 7 (7, then 60), since 55 and 60 reduce modulo 53
	// to 2 and 7.
	EXPECT_EQ(keys, (std::vector<unsigned int>{55, 2, 7, 60}));
	EXPECT_EQ(map.First()->key, 55u);

	// Taking the first entry until the map is empty visits every entry.
	int taken = 0;
	// Each pass erases the current first entry until First returns null.
	while (map.First() != nullptr) {
		map.Erase(map.First()->key);
		taken++;
	}
	EXPECT_EQ(taken, 4);
}

}

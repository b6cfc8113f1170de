/*
 * Tests CIndex, a balanced tree of object pointers ordered by a caller's compare function, in
 * which equal objects stay in the order they were added. CheckSubtree and CheckIndex compare the
 * tree's parent links, stored heights, balance, count and both in-order walks against an expected
 * list. The tests cover the six bounded searches around a key, lookup and removal by object
 * identity, node reuse through the free list, and a long random run checked against a sorted
 * vector. A compare function that returns anything but -1, 0 or 1 makes searches stop the process
 * with SIGILL after a DesignError report.
 */
#include "Index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Item
{
	int key;
	char tag;
};

// Returns exactly -1, 0 or 1, as the index's searches require.
int CompareItem(const void *a, const void *b)
{
	int ka = static_cast<const Item *>(a)->key;
	int kb = static_cast<const Item *>(b)->key;
	return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// A broken compare function: the raw difference of the keys.
int CompareItemByDifference(const void *a, const void *b)
{
	// Keys 30 and 10 give 20: the sign is right but the value is out of range.
	return static_cast<const Item *>(a)->key - static_cast<const Item *>(b)->key;
}

const Item *ItemOf(const CIndexNode *pNode)
{
	// Accepts NULL, so a search that finds nothing compares equal to a NULL expected result.
	return pNode == NULL ? NULL : static_cast<const Item *>(pNode->m_pObject);
}

// Checks parent links, stored heights and balance below pNode; returns the
// subtree's height and appends its objects in order.
int CheckSubtree(const CIndexNode *pNode, const CIndexNode *pParent, std::vector<const Item *> &order)
{
	// An empty subtree has height 0, so a leaf's stored height must be 1.
	if (pNode == NULL) {
		return 0;
	}
	EXPECT_EQ(pNode->m_pParent, pParent);
	int hl = CheckSubtree(pNode->m_pLeft, pNode, order);
	order.push_back(ItemOf(pNode));
	int hr = CheckSubtree(pNode->m_pRight, pNode, order);
	EXPECT_LE(std::abs(hl - hr), 1) << "unbalanced at key " << ItemOf(pNode)->key;
	int height = std::max(hl, hr) + 1;
	EXPECT_EQ(pNode->m_nHeight, height) << "at key " << ItemOf(pNode)->key;
	return height;
}

// Checks the whole index against the expected order of objects: structure,
// count, and both walks from end to end.
void CheckIndex(CIndex &index, const std::vector<const Item *> &expected)
{
	std::vector<const Item *> order;
	CheckSubtree(index.m_pRoot, NULL, order);
	ASSERT_EQ(order, expected);
	ASSERT_EQ(index.m_nCount, (int)expected.size());

	std::vector<const Item *> forward, backward;
	// Walking forward by getNextNode and backward by getPrevNode must both give the expected
	// order.
	for (CIndexNode *p = index.getSmallest(); p != NULL; p = index.getNextNode(p)) {
		forward.push_back(ItemOf(p));
	}
	for (CIndexNode *p = index.getLargest(); p != NULL; p = index.getPrevNode(p)) {
		backward.push_back(ItemOf(p));
	}
	std::reverse(backward.begin(), backward.end());
	ASSERT_EQ(forward, expected);
	ASSERT_EQ(backward, expected);
}

TEST(Index, AscendingKeysBuildABalancedTree)
{
	std::vector<Item> items;
	for (int k = 1; k <= 7; k++) {
		items.push_back({k, 'a'});
	}
	CIndex index(CompareItem);
	std::vector<const Item *> expected;
	for (Item &it : items) {
		CIndexNode *pNode = index.addObject(&it);
		EXPECT_EQ(pNode->m_pObject, &it);
		expected.push_back(&it);
	}
	CheckIndex(index, expected);
	// Seven ascending keys fill a perfect tree of 3 levels with key 4 at the root, because
	// rebalancing runs after each add.
	EXPECT_EQ(index.m_pRoot->m_nHeight, 3);
	EXPECT_EQ(ItemOf(index.m_pRoot)->key, 4);
}

class IndexWithDuplicates : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// b20 is added before c20, so it comes first among the equal keys.
		for (Item *p : {&a10, &b20, &c20, &d30}) {
			m_Index.addObject(p);
		}
	}
	Item a10{10, 'a'}, b20{20, 'b'}, c20{20, 'c'}, d30{30, 'd'};
	CIndex m_Index{CompareItem};
};

TEST_F(IndexWithDuplicates, SixSearches)
{
	typedef CIndexNode *(CIndex::*Search)(void *);
	struct Case {
		const char *name;
		Search search;
		int key;
		const Item *result;
	} cases[] = {
		{"FirstGreatEqual", &CIndex::searchFirstGreatEqual, 20, &b20},
		{"FirstGreat", &CIndex::searchFirstGreat, 20, &d30},
		{"LastLessEqual", &CIndex::searchLastLessEqual, 20, &c20},
		{"LastLess", &CIndex::searchLastLess, 20, &a10},
		{"FirstEqual", &CIndex::searchFirstEqual, 20, &b20},
		{"LastEqual", &CIndex::searchLastEqual, 20, &c20},
		{"LastLess", &CIndex::searchLastLess, 10, NULL},
		{"FirstGreat", &CIndex::searchFirstGreat, 30, NULL},
		{"FirstGreatEqual", &CIndex::searchFirstGreatEqual, 15, &b20},
		{"LastLessEqual", &CIndex::searchLastLessEqual, 25, &c20},
		{"LastLessEqual", &CIndex::searchLastLessEqual, 5, NULL},
		{"FirstGreatEqual", &CIndex::searchFirstGreatEqual, 35, NULL},
		{"FirstEqual", &CIndex::searchFirstEqual, 25, NULL},
		{"LastEqual", &CIndex::searchLastEqual, 30, &d30},
	};
	// With keys 10, 20, 20, 30: FirstGreatEqual and FirstEqual of 20 give b20, the two Last
	// searches give c20, FirstGreat gives d30 and LastLess gives a10. Keys past either end give
	// NULL, and 15 or 25 land on the nearest object in the search's direction.
	for (const Case &c : cases) {
		Item key{c.key, '?'};
		EXPECT_EQ(ItemOf((m_Index.*c.search)(&key)), c.result) << c.name << "(" << c.key << ")";
	}

	CIndex empty(CompareItem);
	Item key{20, '?'};
	EXPECT_EQ(empty.searchFirstGreatEqual(&key), nullptr);
	EXPECT_EQ(empty.searchLastLessEqual(&key), nullptr);
	EXPECT_EQ(empty.getSmallest(), nullptr);
	EXPECT_EQ(empty.getLargest(), nullptr);
}

TEST_F(IndexWithDuplicates, FindObjectIsByIdentityAndRemoveOfAbsentChangesNothing)
{
	// findObject matches the pointer and not just the key, so another object with key 20 is not
	// found.
	EXPECT_EQ(ItemOf(m_Index.findObject(&c20)), &c20);
	EXPECT_EQ(ItemOf(m_Index.findObject(&b20)), &b20);
	Item other20{20, 'x'}, other25{25, 'y'};
	EXPECT_EQ(m_Index.findObject(&other20), nullptr);
	EXPECT_EQ(m_Index.findObject(&other25), nullptr);

	// Removing objects that are not held leaves the tree and the count as they were.
	m_Index.removeObject(&other20);
	m_Index.removeObject(&other25);
	CheckIndex(m_Index, {&a10, &b20, &c20, &d30});

	// Removing the first of the equal pair keeps the rest in order.
	m_Index.removeObject(&b20);
	CheckIndex(m_Index, {&a10, &c20, &d30});
	Item key{20, '?'};
	EXPECT_EQ(ItemOf(m_Index.searchFirstEqual(&key)), &c20);
}

TEST(Index, RemovingTheRootMovesTheSuccessorIntoIt)
{
	Item one{1, 'a'}, two{2, 'b'}, three{3, 'c'};
	CIndex index(CompareItem);
	index.addObject(&two);
	index.addObject(&one);
	index.addObject(&three);
	CIndexNode *pRoot = index.m_pRoot;
	ASSERT_EQ(ItemOf(pRoot), &two);

	index.removeObject(&two);
	// The root node stays in place and takes its successor's object, so the successor's leaf node
	// is the one freed.
	EXPECT_EQ(index.m_pRoot, pRoot);
	EXPECT_EQ(ItemOf(pRoot), &three);
	EXPECT_EQ(pRoot->m_nHeight, 2);
	CheckIndex(index, {&one, &three});
	// The freed leaf is the next node handed out.
	ASSERT_NE(index.m_pFreeList, nullptr);
	CIndexNode *pFreed = index.m_pFreeList;
	// addObject takes a node from the free list before taking one from the pool.
	EXPECT_EQ(index.addObject(&two), pFreed);
	EXPECT_EQ(index.m_pFreeList, nullptr);
	CheckIndex(index, {&one, &two, &three});
}

TEST(Index, CountAndClear)
{
	std::vector<Item> items;
	for (int k = 0; k < 5; k++) {
		items.push_back({k, char('a' + k)});
	}
	CIndex index(CompareItem);
	for (Item &it : items) {
		index.addObject(&it);
	}
	index.removeObject(&items[1]);
	index.removeObject(&items[3]);
	// The second removal of the same object finds nothing, so the count is 5 - 2 = 3.
	index.removeObject(&items[3]);
	EXPECT_EQ(index.m_nCount, 3);

	// clear empties the tree and the free list but leaves the objects themselves untouched.
	index.clear();
	EXPECT_EQ(index.m_pRoot, nullptr);
	EXPECT_EQ(index.m_pFreeList, nullptr);
	EXPECT_EQ(index.m_nCount, 0);
	EXPECT_EQ(index.getSmallest(), nullptr);

	CIndexNode *pNode = index.addObject(&items[4]);
	EXPECT_EQ(index.m_pRoot, pNode);
	EXPECT_EQ(pNode->m_nHeight, 1);
	EXPECT_EQ(pNode->m_pParent, nullptr);
	CheckIndex(index, {&items[4]});
	for (int k = 0; k < 5; k++) {
		EXPECT_EQ(items[k].key, k);
		EXPECT_EQ(items[k].tag, 'a' + k);
	}
}

// Random adds and removals over few distinct keys, checked against a plain
// ordered list after every step. The pool must not grow past the largest
// number of objects held at once, and its nodes must not move.
TEST(Index, RandomAddsAndRemovalsKeepBalanceOrderAndPool)
{
	const int kObjects = 400;
	const int kSteps = 6000;
	// A deque keeps each Item's address when more are pushed, which matters because the index
	// holds pointers to them.
	std::deque<Item> items;
	std::vector<const Item *> model;
	std::vector<Item *> held;
	// A fixed seed makes every run take the same steps.
	std::mt19937 rng(20220302);
	CIndex index(CompareItem);
	size_t peak = 0;
	const CIndexNode *pFirstNode = NULL;

	for (int step = 0; step < kSteps; step++) {
		// Adds when nothing is held; otherwise adds with a 55 percent chance while fewer than 400
		// objects are held.
		bool add = held.empty() || (held.size() < (size_t)kObjects && rng() % 100 < 55);
		if (add) {
			// Keys 0 to 39 make long runs of equal keys.
			items.push_back({int(rng() % 40), char('a' + step % 26)});
			Item *p = &items.back();
			index.addObject(p);
			// An equal object goes after the ones already there.
			auto at = std::upper_bound(model.begin(), model.end(), p,
				[](const Item *x, const Item *y) { return x->key < y->key; });
			model.insert(at, p);
			held.push_back(p);
		} else {
			size_t i = rng() % held.size();
			Item *p = held[i];
			held[i] = held.back();
			held.pop_back();
			// One removal in four goes through findObject and removeNode; the rest go through
			// removeObject.
			if (rng() % 4 == 0) {
				CIndexNode *pNode = index.findObject(p);
				ASSERT_NE(pNode, nullptr);
				index.removeNode(pNode);
			} else {
				index.removeObject(p);
			}
			model.erase(std::find(model.begin(), model.end(), p));
		}
		peak = std::max(peak, model.size());
		CheckIndex(index, model);
		ASSERT_FALSE(::testing::Test::HasFailure()) << "first failure at step " << step;
		// Freed nodes are reused, so the pool never holds more nodes than the most objects held at
		// once.
		ASSERT_LE(index.m_Nodes.size(), peak) << "step " << step;
		if (pFirstNode == NULL) {
			pFirstNode = &index.m_Nodes.front();
		}
		// The first pool node must keep its address, since nodes are handed out by pointer.
		ASSERT_EQ(&index.m_Nodes.front(), pFirstNode);
		// For 400 objects log2(402) is about 8.65, so the height must stay below 12.5.
		if (index.m_pRoot != NULL) {
			// An AVL tree of n nodes is below 1.45 log2(n + 2) high.
			ASSERT_LT(index.m_pRoot->m_nHeight, 1.45 * std::log2(model.size() + 2.0));
		}
	}
	// Makes sure the run reached a sizable tree, so the height bound was checked on more than a
	// hundred objects.
	EXPECT_GT(peak, 100u);

	// Every held object is found by identity, and a key's run of equals is
	// bounded by the first and last searches.
	for (Item *p : held) {
		EXPECT_EQ(ItemOf(index.findObject(p)), p);
	}
	for (int k = 0; k < 40; k++) {
		Item key{k, '?'};
		auto lo = std::lower_bound(model.begin(), model.end(), &key,
			[](const Item *x, const Item *y) { return x->key < y->key; });
		auto hi = std::upper_bound(model.begin(), model.end(), &key,
			[](const Item *x, const Item *y) { return x->key < y->key; });
		// lo and hi bound the run of key k in the model. An empty run means there is no equal
		// object, while FirstGreat and LastLess still give the neighbours.
		EXPECT_EQ(ItemOf(index.searchFirstEqual(&key)), lo == hi ? NULL : *lo) << k;
		EXPECT_EQ(ItemOf(index.searchLastEqual(&key)), lo == hi ? NULL : *(hi - 1)) << k;
		EXPECT_EQ(ItemOf(index.searchFirstGreat(&key)), hi == model.end() ? NULL : *hi) << k;
		EXPECT_EQ(ItemOf(index.searchLastLess(&key)), lo == model.begin() ? NULL : *(lo - 1)) << k;
	}
}

void StdoutToStderr()
{
	// Flushes pending output first, then points stdout at stderr, whose text EXPECT_EXIT matches
	// against kCompareReport.
	fflush(stdout);
	dup2(2, 1);
}

// Matches the DesignError line that names Index.cpp, with any line number.
const char *kCompareReport =
	"^DesignError:Invalid return value of compare function in line [0-9]+ of file [^\n]*source/datastruct/Index.cpp\n$";

TEST(IndexDeathTest, CompareResultOtherThanMinusOneZeroOneStops)
{
	Item a{10, 'a'}, b{30, 'b'}, c{30, 'c'};
	CIndex index(CompareItemByDifference);
	// Adding tests only the sign.
	index.addObject(&b);
	index.addObject(&a);
	index.addObject(&c);
	EXPECT_EQ(ItemOf(index.getSmallest()), &a);
	EXPECT_EQ(ItemOf(index.getLargest()), &c);

	Item key{20, '?'};
	// Comparing key 20 with 10 returns 10, on which a search stops with SIGILL; findObject
	// compares as well and stops the same way.
	EXPECT_EXIT({ StdoutToStderr(); index.searchFirstGreat(&key); },
		::testing::KilledBySignal(SIGILL), kCompareReport);
	EXPECT_EXIT({ StdoutToStderr(); index.findObject(&a); },
		::testing::KilledBySignal(SIGILL), kCompareReport);
}

}

// Index.h: an ordered index over caller-owned objects, kept as a
// height-balanced binary tree whose nodes come from a pool and never move.
#ifndef PELKO_INDEX_H
#define PELKO_INDEX_H

#include <deque>

// One indexed object.
struct CIndexNode
{
	void *m_pObject;
	CIndexNode *m_pParent;
	// Objects before this one: they sort before it, or are equal to it and
	// were added earlier.
	CIndexNode *m_pLeft;
	// Objects after this one: they sort after it, or are equal to it and were
	// added later.
	CIndexNode *m_pRight;
	// Height of the subtree rooted here: 1 for a leaf, 0 for no subtree.
	int m_nHeight;
};

// The compare function returns -1 when a sorts before b, 0 when they are equal
// and 1 when a sorts after b; no other result is allowed.
typedef int (*IndexCompareFunc)(const void *a, const void *b);

// The index never copies, inspects or frees an object. A search key is an
// object of the same kind with only the fields the compare function reads
// filled in. The index takes no lock: its user serialises every call.
class CIndex
{
public:
	explicit CIndex(IndexCompareFunc compare);
	virtual ~CIndex();
	CIndex(const CIndex &) = delete;
	CIndex &operator=(const CIndex &) = delete;

	// Adds the object after every object equal to it, returns its node.
	CIndexNode *addObject(void *pObject);
	// Removes that very object (found by identity) if it is in the index.
	void removeObject(void *pObject);
	// Removes the node's object from the tree and takes one off the count, so
	// that the count stays right also when a caller removes a node it holds.
	// The node freed may be another one, whose object moved into the given
	// node: nodes obtained before a removal must not be relied on afterwards.
	void removeNode(CIndexNode *pNode);
	// The node that holds that very object, or null.
	CIndexNode *findObject(void *pObject);

	CIndexNode *searchFirstGreatEqual(void *pKey);
	CIndexNode *searchFirstGreat(void *pKey);
	CIndexNode *searchLastLessEqual(void *pKey);
	CIndexNode *searchLastLess(void *pKey);
	CIndexNode *searchFirstEqual(void *pKey);
	CIndexNode *searchLastEqual(void *pKey);

	CIndexNode *getSmallest();
	CIndexNode *getLargest();
	CIndexNode *getNextNode(CIndexNode *pNode);
	CIndexNode *getPrevNode(CIndexNode *pNode);

	// Removes all nodes and empties the pool; the objects are untouched.
	void clear();

	// Restores the balance and the heights from the node up to the root.
	void alterTree(CIndexNode *pNode);
	// A node for a new object: from the free list, else a new zeroed node at
	// the back of the pool.
	CIndexNode *alloc();
	// Puts the node at the head of the free list.
	void free(CIndexNode *pNode);

	std::deque<CIndexNode> m_Nodes;
	IndexCompareFunc m_pCompare;
	CIndexNode *m_pRoot;
	int m_nCount;
	// Nodes given back by removals, chained through m_pRight.
	CIndexNode *m_pFreeList;

private:
	// What a search does for each result of the compare function (node's
	// object against the key): remember the node, and go left or right.
	struct SearchRule
	{
		bool remember[3];
		bool goLeft[3];
	};
	CIndexNode *search(void *pKey, const SearchRule &rule);
	void replaceChild(CIndexNode *pParent, CIndexNode *pOld, CIndexNode *pNew);
};

#endif

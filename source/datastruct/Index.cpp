/*
 * Keeps objects in compare order in an AVL tree whose nodes come from m_Nodes or from a free list
 * chained through m_pRight. Insertion walks down by the compare sign, then rebalances upward in
 * alterTree. Removal moves neighbouring objects up until a leaf can be cut, then rebalances from
 * that leaf's parent. All searches share one walk, steered by rule tables indexed by the compare
 * result. Equal objects keep insertion order, and findObject scans that run for the exact pointer.
 */
#include "Index.h"
#include "DesignError.h"

#include <cstddef>

namespace {

// An empty subtree has height 0 and a leaf has height 1.
inline int HeightOf(const CIndexNode *pNode)
{
	return pNode == NULL ? 0 : pNode->m_nHeight;
}

inline void FixHeight(CIndexNode *pNode)
{
	int hl = HeightOf(pNode->m_pLeft);
	int hr = HeightOf(pNode->m_pRight);
	pNode->m_nHeight = (hl > hr ? hl : hr) + 1;
}

// The first and the last node of the subtree rooted at the node.
inline CIndexNode *Leftmost(CIndexNode *pNode)
{
	while (pNode->m_pLeft != NULL) {
		pNode = pNode->m_pLeft;
	}
	return pNode;
}

inline CIndexNode *Rightmost(CIndexNode *pNode)
{
	while (pNode->m_pRight != NULL) {
		pNode = pNode->m_pRight;
	}
	return pNode;
}

inline void SetLeft(CIndexNode *pNode, CIndexNode *pChild)
{
	pNode->m_pLeft = pChild;
	if (pChild != NULL) {
		pChild->m_pParent = pNode;
	}
}

inline void SetRight(CIndexNode *pNode, CIndexNode *pChild)
{
	pNode->m_pRight = pChild;
	if (pChild != NULL) {
		pChild->m_pParent = pNode;
	}
}

}

CIndex::CIndex(IndexCompareFunc compare)
	: m_pCompare(compare), m_pRoot(NULL), m_nCount(0), m_pFreeList(NULL)
{
}

CIndex::~CIndex()
{
}

CIndexNode *CIndex::alloc()
{
	if (m_pFreeList != NULL) {
		CIndexNode *pNode = m_pFreeList;
		m_pFreeList = pNode->m_pRight;
		pNode->m_pRight = NULL;
		return pNode;
	}
	m_Nodes.emplace_back();
	return &m_Nodes.back();
}

void CIndex::free(CIndexNode *pNode)
{
	pNode->m_pObject = NULL;
	pNode->m_pParent = NULL;
	pNode->m_pLeft = NULL;
	pNode->m_nHeight = 0;
	pNode->m_pRight = m_pFreeList;
	m_pFreeList = pNode;
}

void CIndex::replaceChild(CIndexNode *pParent, CIndexNode *pOld, CIndexNode *pNew)
{
	// Hangs pNew where pOld hung, under the parent or as the root; pOld's own parent pointer is
	// left for the caller to reset.
	pNew->m_pParent = pParent;
	if (pParent == NULL) {
		m_pRoot = pNew;
	} else if (pParent->m_pLeft == pOld) {
		pParent->m_pLeft = pNew;
	} else {
		pParent->m_pRight = pNew;
	}
}

CIndexNode *CIndex::addObject(void *pObject)
{
	CIndexNode *pNew = alloc();
	pNew->m_pObject = pObject;
	pNew->m_pLeft = NULL;
	pNew->m_pRight = NULL;
	pNew->m_nHeight = 1;
	if (m_pRoot == NULL) {
		pNew->m_pParent = NULL;
		m_pRoot = pNew;
	} else {
		// Only the sign counts here: an equal object goes after the ones
		// already there.
		CIndexNode *pNode = m_pRoot;
		for (;;) {
			if (m_pCompare(pObject, pNode->m_pObject) < 0) {
				if (pNode->m_pLeft == NULL) {
					SetLeft(pNode, pNew);
					break;
				}
				pNode = pNode->m_pLeft;
			} else {
				if (pNode->m_pRight == NULL) {
					SetRight(pNode, pNew);
					break;
				}
				pNode = pNode->m_pRight;
			}
		}
		// The climb starts at the new leaf's parent, since the leaf itself is balanced with height
		// 1.
		alterTree(pNode);
	}
	m_nCount++;
	return pNew;
}

void CIndex::alterTree(CIndexNode *pNode)
{
	while (pNode != NULL) {
		CIndexNode *pParent = pNode->m_pParent;
		int hl = HeightOf(pNode->m_pLeft);
		int hr = HeightOf(pNode->m_pRight);
		// When the left side is two or more higher, a single right rotation is used if the left
		// child leans left or is even. Otherwise a double rotation lifts the left child's right
		// child.
		if (hl - hr >= 2) {
			CIndexNode *pL = pNode->m_pLeft;
			if (HeightOf(pL->m_pLeft) >= HeightOf(pL->m_pRight)) {
				replaceChild(pParent, pNode, pL);
				SetLeft(pNode, pL->m_pRight);
				SetRight(pL, pNode);
				FixHeight(pNode);
				FixHeight(pL);
			} else {
				CIndexNode *pLR = pL->m_pRight;
				replaceChild(pParent, pNode, pLR);
				SetRight(pL, pLR->m_pLeft);
				SetLeft(pNode, pLR->m_pRight);
				SetLeft(pLR, pL);
				SetRight(pLR, pNode);
				FixHeight(pNode);
				FixHeight(pL);
				FixHeight(pLR);
			}
		} else if (hr - hl >= 2) {
			CIndexNode *pR = pNode->m_pRight;
			if (HeightOf(pR->m_pRight) >= HeightOf(pR->m_pLeft)) {
				replaceChild(pParent, pNode, pR);
				SetRight(pNode, pR->m_pLeft);
				SetLeft(pR, pNode);
				FixHeight(pNode);
				FixHeight(pR);
			} else {
				CIndexNode *pRL = pR->m_pLeft;
				replaceChild(pParent, pNode, pRL);
				SetLeft(pR, pRL->m_pRight);
				SetRight(pNode, pRL->m_pLeft);
				SetRight(pRL, pR);
				SetLeft(pRL, pNode);
				FixHeight(pNode);
				FixHeight(pR);
				FixHeight(pRL);
			}
		} else {
			int height = (hl > hr ? hl : hr) + 1;
			if (height == pNode->m_nHeight) {
				// Nothing above can change.
				return;
			}
			pNode->m_nHeight = height;
		}
		// After a rotation the climb goes on from the old parent, since the subtree under it may
		// have changed height.
		pNode = pParent;
	}
}

void CIndex::removeNode(CIndexNode *pNode)
{
	// Walk down to a leaf, moving each successor's (or predecessor's) object
	// up into the node above: the order of the objects left stays the same.
	while (pNode->m_nHeight != 1) {
		// The neighbour comes from the taller side. For example, with left height 2 and right
		// height 1, the rightmost node of the left subtree moves up.
		CIndexNode *pNext = HeightOf(pNode->m_pLeft) > HeightOf(pNode->m_pRight)
			? Rightmost(pNode->m_pLeft) : Leftmost(pNode->m_pRight);
		pNode->m_pObject = pNext->m_pObject;
		pNode = pNext;
	}
	CIndexNode *pParent = pNode->m_pParent;
	if (pParent == NULL) {
		m_pRoot = NULL;
	} else if (pParent->m_pLeft == pNode) {
		pParent->m_pLeft = NULL;
	} else {
		pParent->m_pRight = NULL;
	}
	// Rebalancing starts at the cut leaf's parent. That parent is null when the tree held one
	// node, and then alterTree does nothing.
	alterTree(pParent);
	free(pNode);
	m_nCount--;
}

void CIndex::removeObject(void *pObject)
{
	CIndexNode *pNode = findObject(pObject);
	if (pNode != NULL) {
		removeNode(pNode);
	}
}

CIndexNode *CIndex::findObject(void *pObject)
{
	CIndexNode *pNode = searchFirstEqual(pObject);
	// Equal objects lie in order from the first equal one. The scan walks them until the pointer
	// matches or the compare leaves the equal run.
	while (pNode != NULL && pNode->m_pObject != pObject) {
		if (m_pCompare(pNode->m_pObject, pObject) != 0) {
			return NULL;
		}
		pNode = getNextNode(pNode);
	}
	return pNode;
}

CIndexNode *CIndex::search(void *pKey, const SearchRule &rule)
{
	CIndexNode *pFound = NULL;
	CIndexNode *pNode = m_pRoot;
	while (pNode != NULL) {
		// The result indexes the rule tables at result + 1, so here the compare must return
		// exactly -1, 0 or 1; addObject uses only the sign.
		int result = m_pCompare(pNode->m_pObject, pKey);
		if (result < -1 || result > 1) {
			DESIGN_ERROR("Invalid return value of compare function");
		}
		// The last node remembered on the path is the answer, because each later remembered node
		// lies closer to the key in order.
		if (rule.remember[result + 1]) {
			pFound = pNode;
		}
		pNode = rule.goLeft[result + 1] ? pNode->m_pLeft : pNode->m_pRight;
	}
	return pFound;
}

// Each rule lists its actions for the node's object before, equal to and
// after the key.
CIndexNode *CIndex::searchFirstGreatEqual(void *pKey)
{
	// For the first node at or after the key, such a node is remembered and the walk goes left to
	// look for an earlier one. A node before the key sends the walk right.
	static const SearchRule rule = {{false, true, true}, {false, true, true}};
	return search(pKey, rule);
}

CIndexNode *CIndex::searchFirstGreat(void *pKey)
{
	static const SearchRule rule = {{false, false, true}, {false, false, true}};
	return search(pKey, rule);
}

CIndexNode *CIndex::searchLastLessEqual(void *pKey)
{
	// For the last node at or before the key, such a node is remembered and the walk goes right to
	// look for a later one. A node after the key sends the walk left.
	static const SearchRule rule = {{true, true, false}, {false, false, true}};
	return search(pKey, rule);
}

CIndexNode *CIndex::searchLastLess(void *pKey)
{
	static const SearchRule rule = {{true, false, false}, {false, true, true}};
	return search(pKey, rule);
}

CIndexNode *CIndex::searchFirstEqual(void *pKey)
{
	static const SearchRule rule = {{false, true, false}, {false, true, true}};
	return search(pKey, rule);
}

CIndexNode *CIndex::searchLastEqual(void *pKey)
{
	static const SearchRule rule = {{false, true, false}, {false, false, true}};
	return search(pKey, rule);
}

CIndexNode *CIndex::getSmallest()
{
	return m_pRoot == NULL ? NULL : Leftmost(m_pRoot);
}

CIndexNode *CIndex::getLargest()
{
	return m_pRoot == NULL ? NULL : Rightmost(m_pRoot);
}

CIndexNode *CIndex::getNextNode(CIndexNode *pNode)
{
	if (pNode->m_pRight != NULL) {
		return Leftmost(pNode->m_pRight);
	}
	while (pNode->m_pParent != NULL && pNode->m_pParent->m_pRight == pNode) {
		pNode = pNode->m_pParent;
	}
	return pNode->m_pParent;
}

CIndexNode *CIndex::getPrevNode(CIndexNode *pNode)
{
	if (pNode->m_pLeft != NULL) {
		return Rightmost(pNode->m_pLeft);
	}
	while (pNode->m_pParent != NULL && pNode->m_pParent->m_pLeft == pNode) {
		pNode = pNode->m_pParent;
	}
	return pNode->m_pParent;
}

void CIndex::clear()
{
	// Every node is dropped at once, free ones included, so the free list is reset along with the
	// store.
	m_Nodes.clear();
	m_pRoot = NULL;
	m_pFreeList = NULL;
	m_nCount = 0;
}

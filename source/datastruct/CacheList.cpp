// CacheList.cpp: the byte cache list.
#include "CacheList.h"

#include <cstring>

CCacheList::CCacheList(int nBlockSize)
	: m_pFirst(nullptr), m_pLast(nullptr), m_nBlockSize(nBlockSize)
{
	m_pFirst = m_pLast = NewNode();
}

CCacheList::~CCacheList()
{
	CCacheNode *pNode = m_pFirst;
	while (pNode != nullptr) {
		CCacheNode *pNext = pNode->m_pNext;
		delete[] pNode->m_pBuffer;
		delete pNode;
		pNode = pNext;
	}
}

CCacheNode *CCacheList::NewNode()
{
	// The buffer first: when it cannot be had, nothing has been allocated.
	char *pBuffer = new char[m_nBlockSize];
	CCacheNode *pNode;
	try {
		pNode = new CCacheNode;
	} catch (...) {
		delete[] pBuffer;
		throw;
	}
	pNode->m_nCapacity = m_nBlockSize;
	pNode->m_pBuffer = pBuffer;
	pNode->m_nDataLength = 0;
	pNode->m_pReadPos = pBuffer;
	pNode->m_pNext = nullptr;
	return pNode;
}

void *CCacheList::PushBack(void *pData, int nLength)
{
	if (nLength < 0 || nLength > m_nBlockSize) {
		return nullptr;
	}

	CCacheNode *pNode = m_pLast;
	char *pEnd = pNode->m_pReadPos + pNode->m_nDataLength;
	char *pTarget;
	// There are three cases. The bytes fit after the newest block's data; or the newest block is
	// empty, so its read position rewinds to the buffer start; or a new block is chained on.
	// Example: with a block size of 100 and 70 bytes stored, 40 more go into a new block.
	if (nLength <= pNode->m_pBuffer + pNode->m_nCapacity - pEnd) {
		pTarget = pEnd;
	} else if (pNode->m_nDataLength == 0) {
		pNode->m_pReadPos = pNode->m_pBuffer;
		pTarget = pNode->m_pBuffer;
	} else {
		pNode = NewNode();
		m_pLast->m_pNext = pNode;
		m_pLast = pNode;
		pTarget = pNode->m_pBuffer;
	}

	if (nLength > 0) {
		memcpy(pTarget, pData, nLength);
	}
	pNode->m_nDataLength += nLength;
	return pTarget;
}

int CCacheList::PopFront(int nLength)
{
	CCacheNode *pNode = m_pFirst;
	int nCount = nLength;
	// Only the oldest block is touched: asking for 50 when it holds 30 consumes 30, even if newer
	// blocks hold more.
	if (nCount > pNode->m_nDataLength) {
		nCount = pNode->m_nDataLength;
	}
	if (nCount < 0) {
		// Consuming a negative count would hand consumed bytes back.
		nCount = 0;
	}
	pNode->m_pReadPos += nCount;
	pNode->m_nDataLength -= nCount;

	// An emptied oldest block is freed only when a newer one exists, so the list always keeps one
	// block and m_pLast stays valid.
	if (pNode->m_nDataLength == 0 && pNode->m_pNext != nullptr) {
		m_pFirst = pNode->m_pNext;
		delete[] pNode->m_pBuffer;
		delete pNode;
	}
	return nCount;
}

void *CCacheList::GetData(int &nLength)
{
	if (IsEmpty()) {
		return nullptr;
	}
	if (m_pFirst->m_nDataLength < nLength) {
		nLength = m_pFirst->m_nDataLength;
	}
	return m_pFirst->m_pReadPos;
}

bool CCacheList::IsEmpty()
{
	return m_pFirst->m_nDataLength == 0;
}

void CCacheList::Clear()
{
	// Each round consumes the whole oldest block, which frees it while a newer one follows, until
	// only the last block remains, empty.
	while (!IsEmpty()) {
		PopFront(m_pFirst->m_nDataLength);
	}
}

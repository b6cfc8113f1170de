// CacheList.h: a first-in, first-out byte store kept in blocks of one fixed
// size. Each call's bytes lie contiguously in one block and are never moved
// until they are consumed.
#ifndef PELKO_CACHELIST_H
#define PELKO_CACHELIST_H

// One block of the list.
class CCacheNode
{
public:
	int m_nCapacity;      // size of the block in bytes
	char *m_pBuffer;      // the block's bytes
	int m_nDataLength;    // bytes written and not yet consumed
	char *m_pReadPos;     // first of those bytes
	CCacheNode *m_pNext;  // next newer block, null for the newest
};

class CCacheList
{
public:
	// Creates the list with one empty block of the given size.
	explicit CCacheList(int nBlockSize);
	virtual ~CCacheList();

	CCacheList(const CCacheList &) = delete;
	CCacheList &operator=(const CCacheList &) = delete;

	// Appends the bytes contiguously and returns the address at which they now
	// lie. A length above the block size, or a negative one, cannot be stored
	// in one block: the call is refused with null and the list is unchanged.
	void *PushBack(void *pData, int nLength);

	// Consumes up to nLength bytes from the front of the oldest block only and
	// returns the number consumed.
	int PopFront(int nLength);

	// Returns the address of the oldest unread bytes, lowering nLength to the
	// number the oldest block holds when that is smaller; null with nLength
	// unchanged when the list is empty.
	void *GetData(int &nLength);

	bool IsEmpty();

	// Consumes everything; one empty block stays.
	void Clear();

private:
	CCacheNode *NewNode();

	CCacheNode *m_pFirst;  // oldest block, where bytes are consumed
	CCacheNode *m_pLast;   // newest block, where bytes are appended
	int m_nBlockSize;
};

#endif

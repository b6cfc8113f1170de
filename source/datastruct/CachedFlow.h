// CachedFlow.h: the in-memory flow. Appended objects are copied into a byte
// cache list and found by id through a two-level table of positions. The
// flow may limit how many objects it keeps, dropping the oldest; it may sit
// on an under flow that it owns, which holds the objects no longer cached;
// and it may name a notify thread, signalled when objects arrive through the
// no-lock append.
#ifndef PELKO_CACHEDFLOW_H
#define PELKO_CACHEDFLOW_H

#include "CacheList.h"
#include "Flow.h"
#include "Thread.h"

#include <pthread.h>

// Ids per index block, and index blocks per flow.
const int FLOW_INDEX_BLOCK_SIZE = 65536;
const int FLOW_INDEX_BLOCK_COUNT = 20480;
// The ids one phase can hand out: 1342177280.
const int FLOW_MAX_OBJECT_ID = FLOW_INDEX_BLOCK_COUNT * FLOW_INDEX_BLOCK_SIZE;

class CCachedFlow : public CFlow
{
public:
	// Forwarding flag, object limit (0 or less: none) and block size, which
	// is also the greatest object length.
	CCachedFlow(bool bSyncUnderFlow, int nMaxObjects, int nBlockSize);
	virtual ~CCachedFlow();

	CCachedFlow(const CCachedFlow &) = delete;
	CCachedFlow &operator=(const CCachedFlow &) = delete;

	virtual int GetCount();
	virtual unsigned short GetCommPhaseNo();
	virtual int Get(int id, void *pObject, int nLength);
	virtual void SetCommPhaseNo(unsigned short nCommPhaseNo);
	virtual bool Truncate(int nCount);
	// The new object's id, or -1 when refused: an object longer than a block
	// or of negative length, a phase that has used every id the table holds,
	// or a full cache whose under flow does not yet hold the oldest object.
	virtual int Append(void *pObject, int nLength);
	virtual int *GetCountPtr();

	// Replace the content by the under flow's objects and adopt its phase.
	virtual int AttachUnderFlow(CFlow *pFlow);
	virtual int AttachUnderFlowNoLock(CFlow *pFlow);
	// As Append, without the lock; a successful append signals the notify
	// thread.
	virtual int AppendNoLock(void *pObject, int nLength);

	bool PopFront();
	bool PopFrontNoLock();
	int SyncUnderFlow(int id);
	int SyncUnderFlowNoLock(int id);
	int GetUnderCount();
	int GetUnderCountNoLock();

	void SetNotifyThread(CThread *pThread);
	// The id the notify thread recorded for itself; THREAD_ID_NONE when no
	// notify thread is set or it has not started.
	THREAD_ID GetNotifyThreadID();

	// Empties the flow (no lock).
	void Clear();

protected:
	struct TIndexEntry
	{
		char *pObject;  // null once the object is dropped
		int nLength;
	};

	CThread *m_pNotifyThread;
	pthread_mutex_t m_lock;
	bool m_bSyncUnderFlow;
	CFlow *m_pUnderFlow;
	int m_nFirstId;
	int m_nMaxObjects;
	int m_nBlockSize;
	CCacheList m_CacheList;
	int m_nCount;
	TIndexEntry *m_IndexBlocks[FLOW_INDEX_BLOCK_COUNT];
	unsigned short m_nCommPhaseNo;

private:
	void Empty();
	void DropOldest();
	int AppendUnsignalled(void *pObject, int nLength);
	TIndexEntry &Entry(int id) { return m_IndexBlocks[id / FLOW_INDEX_BLOCK_SIZE][id % FLOW_INDEX_BLOCK_SIZE]; }
};

#endif

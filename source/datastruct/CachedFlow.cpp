// CachedFlow.cpp: the cached flow.
#include "CachedFlow.h"

#include "DesignError.h"

#include <csignal>
#include <cstring>

CCachedFlow::CCachedFlow(bool bSyncUnderFlow, int nMaxObjects, int nBlockSize)
	: m_pNotifyThread(nullptr), m_bSyncUnderFlow(bSyncUnderFlow), m_pUnderFlow(nullptr),
	  m_nFirstId(0), m_nMaxObjects(nMaxObjects), m_nBlockSize(nBlockSize),
	  m_CacheList(nBlockSize), m_nCount(0), m_nCommPhaseNo(0)
{
	pthread_mutex_init(&m_lock, nullptr);
	for (int i = 0; i < FLOW_INDEX_BLOCK_COUNT; i++) {
		m_IndexBlocks[i] = nullptr;
	}
}

CCachedFlow::~CCachedFlow()
{
	delete m_pUnderFlow;
	Empty();
	pthread_mutex_destroy(&m_lock);
}

void CCachedFlow::Empty()
{
	m_nFirstId = 0;
	m_nCount = 0;
	for (int i = 0; i < FLOW_INDEX_BLOCK_COUNT; i++) {
		delete[] m_IndexBlocks[i];
		m_IndexBlocks[i] = nullptr;
	}
	m_CacheList.Clear();
}

void CCachedFlow::DropOldest()
{
	// Objects are appended and dropped in id order, so the oldest object's bytes sit at the front
	// of the byte cache list.
	TIndexEntry &entry = Entry(m_nFirstId);
	m_CacheList.PopFront(entry.nLength);
	entry.pObject = nullptr;
	m_nFirstId++;
}

int CCachedFlow::AppendUnsignalled(void *pObject, int nLength)
{
	int id = m_nCount;
	// What the byte cache list or the index table cannot hold is refused
	// before anything changes.
	if (nLength < 0 || nLength > m_nBlockSize || id >= FLOW_MAX_OBJECT_ID) {
		return -1;
	}
	// Example: with a limit of 3 and ids 0 to 2 kept, appending id 3 first drops id 0. If an under
	// flow exists and has not yet stored id 0, the object is refused instead, so id 0 is not lost.
	if (m_nMaxObjects > 0 && m_nCount - m_nFirstId >= m_nMaxObjects) {
		if (m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() <= m_nFirstId) {
			return -1;
		}
		DropOldest();
	}

	// Example: id 70000 uses index block 1, slot 4464. A block of 65536 entries is allocated the
	// first time one of its ids is used.
	TIndexEntry *&pBlock = m_IndexBlocks[id / FLOW_INDEX_BLOCK_SIZE];
	if (pBlock == nullptr) {
		pBlock = new TIndexEntry[FLOW_INDEX_BLOCK_SIZE];
	}
	char *pCopy = static_cast<char *>(m_CacheList.PushBack(pObject, nLength));
	TIndexEntry &entry = pBlock[id % FLOW_INDEX_BLOCK_SIZE];
	entry.pObject = pCopy;
	entry.nLength = nLength;
	m_nCount++;

	// Forwarding happens only when the under flow holds exactly the ids before this one, so it
	// receives objects in order without gaps.
	if (m_bSyncUnderFlow && m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() == id) {
		m_pUnderFlow->Append(entry.pObject, entry.nLength);
	}
	return id;
}

int CCachedFlow::GetCount()
{
	pthread_mutex_lock(&m_lock);
	int nCount = m_nCount;
	pthread_mutex_unlock(&m_lock);
	return nCount;
}

unsigned short CCachedFlow::GetCommPhaseNo()
{
	pthread_mutex_lock(&m_lock);
	unsigned short nCommPhaseNo = m_nCommPhaseNo;
	pthread_mutex_unlock(&m_lock);
	return nCommPhaseNo;
}

int CCachedFlow::Get(int id, void *pObject, int nLength)
{
	pthread_mutex_lock(&m_lock);
	int nResult;
	// Ids below the first cached one are answered by the under flow; without an under flow they
	// are gone and -1 is returned.
	if (id < m_nFirstId) {
		nResult = m_pUnderFlow != nullptr ? m_pUnderFlow->Get(id, pObject, nLength) : -1;
	} else if (id >= m_nCount) {
		nResult = -1;
	} else {
		TIndexEntry &entry = Entry(id);
		if (entry.nLength > nLength) {
			RUNTIME_ERROR("Insufficient buffer length while reading CFlow");
		}
		if (entry.nLength > 0) {
			memcpy(pObject, entry.pObject, entry.nLength);
		}
		nResult = entry.nLength;
	}
	pthread_mutex_unlock(&m_lock);
	return nResult;
}

void CCachedFlow::SetCommPhaseNo(unsigned short nCommPhaseNo)
{
	pthread_mutex_lock(&m_lock);
	// A new phase discards every cached object and restarts ids at 0. The under flow is told the
	// phase even when it has not changed.
	if (nCommPhaseNo != m_nCommPhaseNo) {
		Empty();
		m_nCommPhaseNo = nCommPhaseNo;
	}
	if (m_pUnderFlow != nullptr) {
		m_pUnderFlow->SetCommPhaseNo(nCommPhaseNo);
	}
	pthread_mutex_unlock(&m_lock);
}

bool CCachedFlow::Truncate(int nCount)
{
	pthread_mutex_lock(&m_lock);
	bool bResult = true;
	if (m_pUnderFlow != nullptr) {
		bResult = m_pUnderFlow->Truncate(nCount);
		if (bResult) {
			// Passing the current under flow keeps it from being deleted, and the cache is
			// reloaded from it after the truncation.
			AttachUnderFlowNoLock(m_pUnderFlow);
		}
	}
	pthread_mutex_unlock(&m_lock);
	return bResult;
}

int CCachedFlow::Append(void *pObject, int nLength)
{
	pthread_mutex_lock(&m_lock);
	int id = AppendUnsignalled(pObject, nLength);
	pthread_mutex_unlock(&m_lock);
	return id;
}

int *CCachedFlow::GetCountPtr()
{
	pthread_mutex_lock(&m_lock);
	// The count pointer comes from the under flow, or is null when there is none.
	int *pCount = m_pUnderFlow != nullptr ? m_pUnderFlow->GetCountPtr() : nullptr;
	pthread_mutex_unlock(&m_lock);
	return pCount;
}

int CCachedFlow::AttachUnderFlow(CFlow *pFlow)
{
	pthread_mutex_lock(&m_lock);
	int nResult = AttachUnderFlowNoLock(pFlow);
	pthread_mutex_unlock(&m_lock);
	return nResult;
}

int CCachedFlow::AttachUnderFlowNoLock(CFlow *pFlow)
{
	if (pFlow != m_pUnderFlow) {
		// The flow owns its under flow; one it is given in place of another
		// leaves nobody else to free the former.
		delete m_pUnderFlow;
	}
	m_pUnderFlow = pFlow;
	Empty();
	if (pFlow == nullptr) {
		return 0;
	}
	m_nCommPhaseNo = pFlow->GetCommPhaseNo();

	// A block size of 0 or less still gets a one-byte buffer. Each object is read with the block
	// size as the room it may fill.
	char *pBuffer = new char[m_nBlockSize > 0 ? m_nBlockSize : 1];
	for (int id = 0; id < pFlow->GetCount(); id++) {
		int nLength = pFlow->Get(id, pBuffer, m_nBlockSize);
		// An object that cannot be read or kept ends the load: the ids of
		// the cache must stay those of the under flow.
		if (nLength < 0 || AppendNoLock(pBuffer, nLength) != id) {
			break;
		}
	}
	delete[] pBuffer;
	return 0;
}

int CCachedFlow::AppendNoLock(void *pObject, int nLength)
{
	int id = AppendUnsignalled(pObject, nLength);
	// The notify thread is signalled with SIGUSR1 only after a successful append and only once it
	// has recorded its id.
	if (id >= 0 && m_pNotifyThread != nullptr) {
		THREAD_ID thread = GetNotifyThreadID();
		if (!pthread_equal(thread, THREAD_ID_NONE)) {
			pthread_kill(thread, SIGUSR1);
		}
	}
	return id;
}

bool CCachedFlow::PopFront()
{
	pthread_mutex_lock(&m_lock);
	bool bResult = PopFrontNoLock();
	pthread_mutex_unlock(&m_lock);
	return bResult;
}

bool CCachedFlow::PopFrontNoLock()
{
	if (m_nCount <= m_nFirstId) {
		return false;
	}
	DropOldest();
	return true;
}

int CCachedFlow::SyncUnderFlow(int id)
{
	pthread_mutex_lock(&m_lock);
	int nResult = SyncUnderFlowNoLock(id);
	pthread_mutex_unlock(&m_lock);
	return nResult;
}

int CCachedFlow::SyncUnderFlowNoLock(int id)
{
	// Forwards one cached object only when it is the next id the under flow lacks and is still
	// cached; returns 0 on success and -1 otherwise.
	if (m_pUnderFlow == nullptr || m_pUnderFlow->GetCount() != id || id < m_nFirstId || id >= m_nCount) {
		return -1;
	}
	TIndexEntry &entry = Entry(id);
	m_pUnderFlow->Append(entry.pObject, entry.nLength);
	return 0;
}

int CCachedFlow::GetUnderCount()
{
	pthread_mutex_lock(&m_lock);
	int nCount = GetUnderCountNoLock();
	pthread_mutex_unlock(&m_lock);
	return nCount;
}

int CCachedFlow::GetUnderCountNoLock()
{
	return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCount() : -1;
}

void CCachedFlow::SetNotifyThread(CThread *pThread)
{
	m_pNotifyThread = pThread;
}

THREAD_ID CCachedFlow::GetNotifyThreadID()
{
	if (m_pNotifyThread == nullptr) {
		return THREAD_ID_NONE;
	}
	return m_pNotifyThread->GetThreadID();
}

void CCachedFlow::Clear()
{
	Empty();
}

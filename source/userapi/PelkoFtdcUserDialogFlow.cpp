// PelkoFtdcUserDialogFlow.cpp: the request queue.
#include "PelkoFtdcUserDialogFlow.h"

#include <openssl/crypto.h>

CPelkoFtdcUserDialogFlow::CPelkoFtdcUserDialogFlow()
	: CCachedFlow(false, REQUEST_QUEUE_CAPACITY, REQUEST_QUEUE_CAPACITY), m_nStoredCount(0)
{
}

CPelkoFtdcUserDialogFlow::~CPelkoFtdcUserDialogFlow()
{
	// Requests may carry password fields: their copies do not outlive the
	// queue.
	CMutexGuard<CMutex> guard(m_queueLock);
	// m_queueLock is taken before the flow's m_lock here and in every other method of this class,
	// so the two locks are always acquired in the same order.
	pthread_mutex_lock(&m_lock);
	// Only entries from m_nFirstId up to m_nCount are still held; each entry that Get removed was
	// wiped before it left.
	for (int id = m_nFirstId; id < m_nCount; id++)
		WipeObject(id);
	pthread_mutex_unlock(&m_lock);
}

void CPelkoFtdcUserDialogFlow::WipeObject(int id)
{
	// The entry for an id sits in block id / FLOW_INDEX_BLOCK_SIZE at offset id %
	// FLOW_INDEX_BLOCK_SIZE; a block that was never allocated has nothing to wipe.
	TIndexEntry *pBlock = m_IndexBlocks[id / FLOW_INDEX_BLOCK_SIZE];
	if (pBlock == nullptr)
		return;
	TIndexEntry &entry = pBlock[id % FLOW_INDEX_BLOCK_SIZE];
	if (entry.pObject != nullptr && entry.nLength > 0)
		OPENSSL_cleanse(entry.pObject, static_cast<size_t>(entry.nLength));
}

void CPelkoFtdcUserDialogFlow::Refresh()
{
	// The release store pairs with the acquire load in GetCount, which reads the count without
	// taking either lock.
	m_nStoredCount.store(CCachedFlow::GetCount(), std::memory_order_release);
}

int CPelkoFtdcUserDialogFlow::GetCount()
{
	return m_nStoredCount.load(std::memory_order_acquire);
}

int CPelkoFtdcUserDialogFlow::GetPendingCount()
{
	CMutexGuard<CMutex> guard(m_queueLock);
	pthread_mutex_lock(&m_lock);
	// Appended minus already removed: with a count of 5 and a first id of 3, two requests are
	// waiting.
	int pending = m_nCount - m_nFirstId;
	pthread_mutex_unlock(&m_lock);
	return pending;
}

int CPelkoFtdcUserDialogFlow::Append(void *pObject, int nLength)
{
	CMutexGuard<CMutex> guard(m_queueLock);
	if (m_nMaxObjects > 0) {
		pthread_mutex_lock(&m_lock);
		int pending = m_nCount - m_nFirstId;
		pthread_mutex_unlock(&m_lock);
		// A full queue stores nothing: with 10000 requests waiting, the next Append returns -1
		// until a Get removes one.
		if (pending >= m_nMaxObjects)
			return -1;
	}
	int id = CCachedFlow::Append(pObject, nLength);
	Refresh();
	return id;
}

int CPelkoFtdcUserDialogFlow::Get(int id, void *pObject, int nLength)
{
	CMutexGuard<CMutex> guard(m_queueLock);
	int length = CCachedFlow::Get(id, pObject, nLength);
	Refresh();
	pthread_mutex_lock(&m_lock);
	// The entry removed is always the front one, m_nFirstId, whatever id was asked for. Its bytes
	// are overwritten before PopFrontNoLock drops it.
	if (m_nFirstId < m_nCount)
		WipeObject(m_nFirstId);
	PopFrontNoLock();
	pthread_mutex_unlock(&m_lock);
	return length;
}

bool CPelkoFtdcUserDialogFlow::Truncate(int nCount)
{
	CMutexGuard<CMutex> guard(m_queueLock);
	bool done = CCachedFlow::Truncate(nCount);
	Refresh();
	return done;
}

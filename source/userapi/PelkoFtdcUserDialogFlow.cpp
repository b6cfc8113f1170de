// PelkoFtdcUserDialogFlow.cpp: the request queue.
#include "PelkoFtdcUserDialogFlow.h"

CPelkoFtdcUserDialogFlow::CPelkoFtdcUserDialogFlow()
	: CCachedFlow(false, REQUEST_QUEUE_CAPACITY, REQUEST_QUEUE_CAPACITY), m_nStoredCount(0)
{
}

CPelkoFtdcUserDialogFlow::~CPelkoFtdcUserDialogFlow()
{
}

void CPelkoFtdcUserDialogFlow::Refresh()
{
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
	PopFront();
	return length;
}

bool CPelkoFtdcUserDialogFlow::Truncate(int nCount)
{
	CMutexGuard<CMutex> guard(m_queueLock);
	bool done = CCachedFlow::Truncate(nCount);
	Refresh();
	return done;
}

/*
 * Counts the available units under one mutex. Lock waits on the condition variable in a loop until
 * the count is positive, then takes one unit; UnLock adds one unit and wakes one waiter.
 */
#include "Semaphore.h"

CSemaphore::CSemaphore(int nCount) : m_nCount(nCount)
{
	pthread_mutex_init(&m_lock, NULL);
	pthread_cond_init(&m_cond, NULL);
}

CSemaphore::~CSemaphore()
{
	pthread_cond_destroy(&m_cond);
	pthread_mutex_destroy(&m_lock);
}

bool CSemaphore::Lock()
{
	pthread_mutex_lock(&m_lock);
	while (m_nCount <= 0)
		pthread_cond_wait(&m_cond, &m_lock);
	m_nCount--;
	pthread_mutex_unlock(&m_lock);
	return true;
}

bool CSemaphore::UnLock(int *pCount)
{
	pthread_mutex_lock(&m_lock);
	m_nCount++;
	pthread_cond_signal(&m_cond);
	if (pCount != NULL)
		*pCount = m_nCount;
	pthread_mutex_unlock(&m_lock);
	return true;
}

// Semaphore.h: a counting semaphore on a mutex and a condition variable.
#ifndef PELKO_SEMAPHORE_H
#define PELKO_SEMAPHORE_H

#include <pthread.h>

#include <cstddef>

class CSemaphore
{
public:
	// The count starts at the given number of available units.
	explicit CSemaphore(int nCount);
	~CSemaphore();

	// Takes one unit, waiting while none is available. Always true.
	bool Lock();
	// Releases one unit and wakes one waiter; the count after the release
	// goes through the pointer when it is not null. Always true.
	bool UnLock(int *pCount = NULL);

	CSemaphore(const CSemaphore &) = delete;
	CSemaphore &operator=(const CSemaphore &) = delete;

private:
	pthread_mutex_t m_lock;
	pthread_cond_t m_cond;
	int m_nCount;
};

#endif

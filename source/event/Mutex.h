// Mutex.h: the recursive and the plain mutex of the event kernel, and a
// guard that holds either for a scope. Every failure to build, lock or
// unlock one is a design error reported from this header.
#ifndef PELKO_MUTEX_H
#define PELKO_MUTEX_H

#include "DesignError.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>

// Locking and unlocking, shared by both kinds.
class CMutexBase
{
public:
	void Lock()
	{
		int rc = pthread_mutex_lock(&m_mutex);
		if (rc != 0) {
			errno = rc;
			perror("pthread_mutex_lock");
			DESIGN_ERROR("pthread_mutex_lock");
		}
	}

	void UnLock()
	{
		int rc = pthread_mutex_unlock(&m_mutex);
		if (rc != 0) {
			errno = rc;
			perror("pthread_mutex_unlock");
			DESIGN_ERROR("pthread_mutex_unlock");
		}
	}

	CMutexBase(const CMutexBase &) = delete;
	CMutexBase &operator=(const CMutexBase &) = delete;

protected:
	CMutexBase() {}
	~CMutexBase()
	{
		pthread_mutex_destroy(&m_mutex);
	}

	pthread_mutex_t m_mutex;
};

// The holder may lock again; it unlocks as often as it locked.
class CRMutex : public CMutexBase
{
public:
	CRMutex()
	{
		if (pthread_mutexattr_init(&m_attr) != 0)
			DESIGN_ERROR("pthread_mutexattr_init");
		if (pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE) != 0)
			DESIGN_ERROR("pthread_mutexattr_settype");
		if (pthread_mutex_init(&m_mutex, &m_attr) != 0)
			DESIGN_ERROR("pthread_mutex_init");
		if (pthread_mutexattr_destroy(&m_attr) != 0)
			DESIGN_ERROR("pthread_mutexattr_destroy");
	}

private:
	pthread_mutexattr_t m_attr;
};

// A plain mutex: the holder must not lock it again.
class CMutex : public CMutexBase
{
public:
	CMutex()
	{
		if (pthread_mutex_init(&m_mutex, nullptr) != 0)
			DESIGN_ERROR("pthread_mutex_init");
	}
};

// Holds a mutex (CRMutex or CMutex) from construction to the end of scope.
template <class M>
class CMutexGuard
{
public:
	explicit CMutexGuard(M &mutex) : m_mutex(mutex) { m_mutex.Lock(); }
	~CMutexGuard() { m_mutex.UnLock(); }
	CMutexGuard(const CMutexGuard &) = delete;
	CMutexGuard &operator=(const CMutexGuard &) = delete;

private:
	M &m_mutex;
};

#endif

// Event.h: the records of posted and synchronous events.
#ifndef PELKO_EVENT_H
#define PELKO_EVENT_H

#include "Semaphore.h"

#include <cstddef>

class CEventHandler;
class CSyncEvent;

// One event. Without a handler it addresses the dispatcher itself, for
// which id 1 is the stop event. The pointer is never read or owned here.
struct CEvent
{
	CEventHandler *m_pEventHandler;
	int m_nEventID;
	unsigned int m_dwParam;
	void *m_pParam;
	// The synchronous event this record was taken from; NULL when posted.
	CSyncEvent *m_pSyncEvent;
};

// A synchronous event: lives on the stack of the sending thread while that
// thread waits on the semaphore for the receiver's result.
class CSyncEvent
{
public:
	CSyncEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam)
		: m_Semaphore(1), m_nResult(0), m_pNext(NULL)
	{
		m_Event.m_pEventHandler = pEventHandler;
		m_Event.m_nEventID = nEventID;
		m_Event.m_dwParam = dwParam;
		m_Event.m_pParam = pParam;
		m_Event.m_pSyncEvent = NULL;
	}

	CEvent m_Event;
	CSemaphore m_Semaphore;
	int m_nResult;
	CSyncEvent *m_pNext;
};

#endif

/*
 * Queues a dispatcher's events under one pthread mutex. Posted events go into a fixed ring of
 * slots, and sent events into a linked list of their senders' records. PeekEvent hands out the
 * list first, so a sent event overtakes posted ones.
 */
#include "EventQueue.h"

#include <cstring>

CEventQueue::CEventQueue(int nSize)
	: m_nSize(nSize), m_nReadPos(0), m_nWritePos(0), m_pSyncEventHead(NULL), m_pSyncEventLast(NULL)
{
	m_pEvents = new CEvent[nSize];
	memset(m_pEvents, 0, sizeof(CEvent) * nSize);
	pthread_mutex_init(&m_lock, NULL);
}

CEventQueue::~CEventQueue()
{
	delete[] m_pEvents;
	pthread_mutex_destroy(&m_lock);
}

bool CEventQueue::AddPostEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam,
	void *pParam)
{
	pthread_mutex_lock(&m_lock);
	int nNext = m_nWritePos + 1;
	if (nNext >= m_nSize)
		nNext = 0;
	// One slot always stays empty so that equal positions mean an empty ring: 2048 slots hold at
	// most 2047 posted events.
	if (nNext == m_nReadPos) {
		pthread_mutex_unlock(&m_lock);
		return false;
	}
	CEvent &slot = m_pEvents[m_nWritePos];
	slot.m_pEventHandler = pEventHandler;
	slot.m_nEventID = nEventID;
	slot.m_dwParam = dwParam;
	slot.m_pParam = pParam;
	slot.m_pSyncEvent = NULL;
	m_nWritePos = nNext;
	pthread_mutex_unlock(&m_lock);
	return true;
}

bool CEventQueue::AddSyncEvent(CSyncEvent *pSyncEvent)
{
	pthread_mutex_lock(&m_lock);
	if (m_pSyncEventHead == NULL)
		m_pSyncEventHead = pSyncEvent;
	else
		m_pSyncEventLast->m_pNext = pSyncEvent;
	m_pSyncEventLast = pSyncEvent;
	pthread_mutex_unlock(&m_lock);
	return true;
}

bool CEventQueue::PeekEvent(CEvent &event)
{
	pthread_mutex_lock(&m_lock);
	if (m_pSyncEventHead != NULL) {
		CSyncEvent *pSyncEvent = m_pSyncEventHead;
		event = pSyncEvent->m_Event;
		// The copy keeps a pointer to the sender's record, so that the dispatcher can store the
		// result and release the sender.
		event.m_pSyncEvent = pSyncEvent;
		m_pSyncEventHead = pSyncEvent->m_pNext;
		if (m_pSyncEventHead == NULL)
			m_pSyncEventLast = NULL;
		pthread_mutex_unlock(&m_lock);
		return true;
	}
	if (m_nReadPos == m_nWritePos) {
		pthread_mutex_unlock(&m_lock);
		return false;
	}
	event = m_pEvents[m_nReadPos];
	event.m_pSyncEvent = NULL;
	m_nReadPos++;
	if (m_nReadPos >= m_nSize)
		m_nReadPos = 0;
	pthread_mutex_unlock(&m_lock);
	return true;
}

void CEventQueue::ClearEvent(CEventHandler *pEventHandler)
{
	pthread_mutex_lock(&m_lock);
	for (CSyncEvent *p = m_pSyncEventHead; p != NULL; p = p->m_pNext) {
		// Events are readdressed to the dispatcher rather than removed, so the positions and the
		// list stay as they are.
		if (p->m_Event.m_pEventHandler == pEventHandler)
			p->m_Event.m_pEventHandler = NULL;
	}
	// Visits only the occupied slots, from the read position to the write position, wrapping at
	// the end of the array.
	for (int i = m_nReadPos; i != m_nWritePos; i = (i + 1 < m_nSize) ? i + 1 : 0) {
		if (m_pEvents[i].m_pEventHandler == pEventHandler)
			m_pEvents[i].m_pEventHandler = NULL;
	}
	pthread_mutex_unlock(&m_lock);
}

void CEventQueue::RemoveAll()
{
	m_nReadPos = 0;
	m_nWritePos = 0;
	m_pSyncEventHead = NULL;
	m_pSyncEventLast = NULL;
}

bool CEventQueue::Empty()
{
	pthread_mutex_lock(&m_lock);
	bool bEmpty = m_pSyncEventHead == NULL && m_nReadPos == m_nWritePos;
	pthread_mutex_unlock(&m_lock);
	return bEmpty;
}

bool CEventQueue::HasSyncEvent()
{
	pthread_mutex_lock(&m_lock);
	bool bWaits = m_pSyncEventHead != NULL;
	pthread_mutex_unlock(&m_lock);
	return bWaits;
}

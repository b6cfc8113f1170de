// EventQueue.h: the queue of a dispatcher: a fixed ring of posted events and
// a list of synchronous events, which always come first.
#ifndef PELKO_EVENTQUEUE_H
#define PELKO_EVENTQUEUE_H

#include "Event.h"

#include <pthread.h>

class CEventQueue
{
public:
	// The ring has nSize slots and holds at most nSize - 1 events.
	explicit CEventQueue(int nSize);
	virtual ~CEventQueue();

	// Stores a posted event; false, and the event dropped, when the ring is
	// full.
	bool AddPostEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam);
	// Appends a synchronous event (whose next is NULL) to the list. Always true.
	bool AddSyncEvent(CSyncEvent *pSyncEvent);
	// Takes the next event: the first synchronous one, else the oldest
	// posted one. False when none waits.
	bool PeekEvent(CEvent &event);
	// Every queued event of the handler loses its handler, so it goes to the
	// dispatcher itself; a synchronous one still releases its sender.
	void ClearEvent(CEventHandler *pEventHandler);
	// Forgets every queued event without a lock and without releasing any
	// sender: only for a queue no other thread uses and that holds no
	// synchronous event.
	void RemoveAll();
	// True when neither a synchronous nor a posted event waits.
	bool Empty();
	// True when a synchronous event waits, whatever the ring holds.
	bool HasSyncEvent();

	CEventQueue(const CEventQueue &) = delete;
	CEventQueue &operator=(const CEventQueue &) = delete;

private:
	CEvent *m_pEvents;
	int m_nSize;
	int m_nReadPos;
	int m_nWritePos;
	CSyncEvent *m_pSyncEventHead;
	CSyncEvent *m_pSyncEventLast;
	pthread_mutex_t m_lock;
};

#endif

/*
 * Runs the dispatcher loop and its clock. Each pass waits for socket readiness, rereads the clock,
 * fires due timers at that reading and drains the event queue, then ends once a stop has cleared
 * the running flag. A sent event's sender sleeps on a semaphore that the loop releases after
 * delivery. The running flag and the hand-over of sent events share one mutex.
 */
#include "EventDispatcher.h"
#include "EventHandler.h"

void ReadMonotonicClock(struct timespec *pNow)
{
	clock_gettime(CLOCK_MONOTONIC, pNow);
}

CEventDispatcher::CEventDispatcher()
	: m_queue(EVENT_QUEUE_SIZE), m_pTimerQueue(NULL), m_bRunning(false), m_pReadClock(ReadMonotonicClock),
	  m_nCurrMilSecond(0), m_nCurrTime(0), m_nCurrClock(0)
{
	UpdateClock();
	m_pTimerQueue = new CTimerHeap(m_nCurrClock);
}

CEventDispatcher::~CEventDispatcher()
{
	delete m_pTimerQueue;
}

void CEventDispatcher::SetClock(ReadClockFunc pReadClock)
{
	m_pReadClock = pReadClock;
	UpdateClock();
	delete m_pTimerQueue;
	// The old timer queue is deleted together with any timers it held, and the new one starts at
	// the clock just read.
	m_pTimerQueue = new CTimerHeap(m_nCurrClock);
}

void CEventDispatcher::UpdateClock()
{
	struct timespec now;
	m_pReadClock(&now);
	m_nCurrMilSecond = static_cast<int>(now.tv_nsec / 1000000);
	m_nCurrTime = static_cast<unsigned int>(now.tv_sec);
	// Example: tv_sec 5 and tv_nsec 250000000 give 250 milliseconds and a clock of 5 * 1000 + 250
	// = 5250, and the unsigned product wraps in 32 bits.
	m_nCurrClock = m_nCurrTime * 1000u + static_cast<unsigned int>(m_nCurrMilSecond);
}

bool CEventDispatcher::Create()
{
	// A loop that runs already is left as it is.
	CMutexGuard<CRMutex> guard(m_mutex);
	if (IsStarted())
		return false;
	m_bRunning = true;
	if (CThread::Create())
		return true;
	m_bRunning = false;
	return false;
}

void CEventDispatcher::Run()
{
	m_mutex.Lock();
	m_bRunning = true;
	m_mutex.UnLock();

	// The flag is tested after DispatchEvents, so the pass that handles a stop still delivers
	// everything queued behind it.
	do {
		DispatchIOs();
		UpdateClock();
		CheckTimer();
		DispatchEvents();
	} while (m_bRunning);
}

int CEventDispatcher::HandleEvent(int nEventID, unsigned int, void *)
{
	if (nEventID == EVENT_DISPATCHER_STOP && IsCurrentThread()) {
		m_mutex.Lock();
		m_bRunning = false;
		m_mutex.UnLock();
	}
	return 0;
}

void CEventDispatcher::DispatchEvents()
{
	CEvent event;
	while (m_queue.PeekEvent(event)) {
		int nResult = Deliver(event.m_pEventHandler, event.m_nEventID, event.m_dwParam, event.m_pParam);
		if (event.m_pSyncEvent != NULL) {
			// The sender may return as soon as this releases it: the record is
			// not touched afterwards.
			event.m_pSyncEvent->m_nResult = nResult;
			event.m_pSyncEvent->m_Semaphore.UnLock();
		}
	}
}

int CEventDispatcher::Deliver(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam)
{
	if (pEventHandler != NULL)
		return pEventHandler->HandleEvent(nEventID, dwParam, pParam);
	return HandleEvent(nEventID, dwParam, pParam);
}

bool CEventDispatcher::PostEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam)
{
	return m_queue.AddPostEvent(pEventHandler, nEventID, dwParam, pParam);
}

int CEventDispatcher::SendEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam)
{
	m_mutex.Lock();
	// The flag is tested and the event queued under the mutex that the stop also takes, so a sent
	// event is queued only while the loop will still drain it and release its sender.
	if (IsCurrentThread() || !m_bRunning) {
		int nResult = Deliver(pEventHandler, nEventID, dwParam, pParam);
		m_mutex.UnLock();
		return nResult;
	}

	CSyncEvent syncEvent(pEventHandler, nEventID, dwParam, pParam);
	// The semaphore starts with one unit, and taking it here makes the second Lock below block
	// until DispatchEvents releases it.
	syncEvent.m_Semaphore.Lock();
	m_queue.AddSyncEvent(&syncEvent);
	m_mutex.UnLock();

	// Waits until the loop has delivered the event and released the unit.
	syncEvent.m_Semaphore.Lock();
	return syncEvent.m_nResult;
}

void CEventDispatcher::Stop(unsigned int nStopCode)
{
	if (nStopCode == STOP_CODE_POST)
		PostEvent(NULL, EVENT_DISPATCHER_STOP, 0, NULL);
	else
		SendEvent(NULL, EVENT_DISPATCHER_STOP, 0, NULL);
}

void CEventDispatcher::RegisterTimer(CEventHandler *pEventHandler, int nIDEvent, int nElapse)
{
	// Removing first is what lets registering replace an existing timer with the same handler and
	// id.
	m_pTimerQueue->RemoveTimer(pEventHandler, nIDEvent);
	m_pTimerQueue->RegisterTimer(pEventHandler, nIDEvent, nElapse);
}

void CEventDispatcher::RemoveTimer(CEventHandler *pEventHandler, int nIDEvent)
{
	m_pTimerQueue->RemoveTimer(pEventHandler, nIDEvent);
}

void CEventDispatcher::CheckTimer()
{
	m_pTimerQueue->Expire(m_nCurrClock);
}

void CEventDispatcher::ClearEvent(CEventHandler *pEventHandler)
{
	m_queue.ClearEvent(pEventHandler);
}

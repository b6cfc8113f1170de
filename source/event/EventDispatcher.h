// EventDispatcher.h: a thread whose loop, pass after pass, waits for socket
// readiness, runs the due timers and delivers every queued event.
#ifndef PELKO_EVENTDISPATCHER_H
#define PELKO_EVENTDISPATCHER_H

#include "EventQueue.h"
#include "Mutex.h"
#include "Thread.h"
#include "TimerHeap.h"

#include <atomic>
#include <ctime>

class CEventHandler;

// Reads the clock that drives a dispatcher. The default is the system's
// monotonic clock, so that timers and idle times do not jump when the wall
// clock is set.
typedef void (*ReadClockFunc)(struct timespec *pNow);
void ReadMonotonicClock(struct timespec *pNow);

const int EVENT_QUEUE_SIZE = 2048;
// Addressed to the dispatcher itself (no handler), this event ends its loop.
const int EVENT_DISPATCHER_STOP = 1;
// Stop code that posts the stop event instead of sending it.
const unsigned int STOP_CODE_POST = 255;

class CEventDispatcher : public CThread
{
public:
	CEventDispatcher();
	// The thread must have ended; the handlers bound to this dispatcher must
	// be gone already.
	~CEventDispatcher() override;

	// Starts the dispatcher's thread. The loop counts as running from here on,
	// so that an event sent (a stop among them) before the thread reaches its
	// loop waits for the loop instead of being handled on the caller's thread,
	// where the stop would be lost.
	bool Create() override;
	// The loop; runs on the dispatcher's thread.
	void Run() override;
	// The dispatcher's own events: id 1, on its own thread, stops the loop.
	// A subclass with events of its own passes every event on to this one.
	virtual int HandleEvent(int nEventID, unsigned int dwParam, void *pParam);
	// One wait of at most a short time for socket readiness, with the input
	// and output calls.
	virtual void DispatchIOs() = 0;

	// Queues an event; a NULL handler addresses the dispatcher itself. False,
	// and the event dropped, when the queue is full.
	bool PostEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam);
	// Delivers an event and returns the receiver's result: at once on the
	// dispatcher's own thread or while the loop does not run, otherwise through
	// the loop, waiting for it.
	int SendEvent(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam);
	// Ends the loop: code 255 posts the stop event and returns at once, any
	// other code sends it.
	void Stop(unsigned int nStopCode);

	// Arms a periodic timer of the handler, replacing one with the same id.
	void RegisterTimer(CEventHandler *pEventHandler, int nIDEvent, int nElapse);
	// Removes the handler's timer with the id, or all of them for id 0.
	void RemoveTimer(CEventHandler *pEventHandler, int nIDEvent);
	// Fires the due timers at the last clock reading.
	void CheckTimer();
	// Delivers queued events until the queue is empty.
	void DispatchEvents();
	// Every queued event of the handler goes to the dispatcher itself instead
	// (a handler's destructor uses this).
	void ClearEvent(CEventHandler *pEventHandler);

	// Whether the loop runs; any thread may ask.
	bool IsRunning() const { return m_bRunning.load(); }

	// The clock as the loop last read it, for the handlers on its thread:
	// whole seconds, the milliseconds within the second, and the millisecond
	// clock (seconds * 1000 + milliseconds, wrapping in 32 bits).
	unsigned int GetTime() const { return m_nCurrTime; }
	int GetMilSecond() const { return m_nCurrMilSecond; }
	unsigned int GetMilTime() const { return m_nCurrClock; }

	// Replaces the clock the dispatcher reads, and reads it at once; the
	// timer queue starts again at its millisecond clock. Only before the
	// first timer is set and before Create.
	void SetClock(ReadClockFunc pReadClock);

protected:
	// Reads the clock and sets the three numbers.
	void UpdateClock();
	// Hands the event to its handler, or to the dispatcher itself without
	// one, and returns the result.
	int Deliver(CEventHandler *pEventHandler, int nEventID, unsigned int dwParam, void *pParam);

	CEventQueue m_queue;
	CTimerQueue *m_pTimerQueue;
	// Guards the running flag and the hand-over of synchronous events.
	CRMutex m_mutex;

private:
	std::atomic<bool> m_bRunning;
	ReadClockFunc m_pReadClock;
	int m_nCurrMilSecond;
	unsigned int m_nCurrTime;
	unsigned int m_nCurrClock;
};

#endif

// EventHandler.h: an object driven by one reactor: called on the reactor's
// thread when its sockets are ready, its timers expire or an event arrives.
#ifndef PELKO_EVENTHANDLER_H
#define PELKO_EVENTHANDLER_H

class CReactor;

class CEventHandler
{
public:
	// Binds the handler to the reactor; it is not registered for sockets yet.
	explicit CEventHandler(CReactor *pReactor);
	// Removes the handler's timers, takes it out of the reactor's socket list
	// and clears its queued events. The reactor must still exist.
	virtual ~CEventHandler();

	// The read socket is ready (or the read id is negative).
	virtual int HandleInput();
	// The write socket is ready (or the write id is negative).
	virtual int HandleOutput();
	// The timer with the id expired.
	virtual void OnTimer(int nIDEvent);
	// An event arrived.
	virtual int HandleEvent(int nEventID, unsigned int dwParam, void *pParam);
	// Reports the sockets to watch: 0 none, a descriptor above 0, or a
	// negative id to be called on every pass with activity. The default writes
	// neither.
	virtual void GetIds(int *pReadId, int *pWriteId);

	// Arms a periodic timer of nElapse milliseconds, replacing one with the
	// same id; id 0 first removes every timer of the handler.
	void SetTimer(int nIDEvent, int nElapse);
	// Removes the timer with the id; id 0 removes all of the handler's timers.
	void KillTimer(int nIDEvent);
	// Queues an event for this handler; false when the queue is full.
	bool PostEvent(int nEventID, unsigned int dwParam, void *pParam);
	// Delivers an event to this handler, waiting for its result.
	int SendEvent(int nEventID, unsigned int dwParam, void *pParam);

	CReactor *GetReactor() const { return m_pReactor; }

	CEventHandler(const CEventHandler &) = delete;
	CEventHandler &operator=(const CEventHandler &) = delete;

protected:
	CReactor *m_pReactor;
};

#endif

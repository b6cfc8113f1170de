// TimerHeap.h: the timers of one dispatcher, a min-heap by due time with
// lazy removal and a daily rebase of its time base.
#ifndef PELKO_TIMERHEAP_H
#define PELKO_TIMERHEAP_H

#include <queue>
#include <vector>

class CEventHandler;

// The timer interface of a dispatcher.
class CTimerQueue
{
public:
	// Adds a periodic timer of the handler with the id and an interval in
	// milliseconds.
	virtual void RegisterTimer(CEventHandler *pEventHandler, int nIDEvent, int nElapse) = 0;
	// Removes the handler's timers with the id, or all of them for id 0.
	virtual void RemoveTimer(CEventHandler *pEventHandler, int nIDEvent) = 0;
	// Given the millisecond clock: fires the due timers.
	virtual void Expire(unsigned int nClock) = 0;
	// Whether a timer is due at the last synchronisation.
	virtual bool CheckExpire(unsigned int nClock) = 0;
	virtual ~CTimerQueue();
};

// One timer; a NULL handler marks a removed one.
struct CTimerHeapNode
{
	CEventHandler *m_pEventHandler;
	int m_nIDEvent;
	int m_nElapse;
	// Due time in milliseconds after the heap's base.
	unsigned int m_nExpire;
};

// The nearer due time is nearer the top.
struct CCompareTimerHeapNode
{
	bool operator()(const CTimerHeapNode &a, const CTimerHeapNode &b) const
	{
		return a.m_nExpire > b.m_nExpire;
	}
};

class CTimerHeap : public CTimerQueue,
				   public std::priority_queue<CTimerHeapNode, std::vector<CTimerHeapNode>, CCompareTimerHeapNode>
{
public:
	// The base is the millisecond clock from which the heap counts.
	explicit CTimerHeap(unsigned int nBase);
	~CTimerHeap() override;

	void RegisterTimer(CEventHandler *pEventHandler, int nIDEvent, int nElapse) override;
	void RemoveTimer(CEventHandler *pEventHandler, int nIDEvent) override;
	void Expire(unsigned int nClock) override;
	// The argument is not used: the answer is for the last synchronisation.
	bool CheckExpire(unsigned int nClock) override;

	// Takes the millisecond clock: updates the elapsed time and moves the base
	// forward once more than 24 hours have passed since it was last set.
	void SyncTime(unsigned int nClock);

	unsigned int GetElapsed() const { return m_nElapsed; }
	unsigned int GetBase() const { return m_nBase; }

private:
	// Milliseconds from the base to the last synchronisation.
	unsigned int m_nElapsed;
	unsigned int m_nBase;
};

#endif

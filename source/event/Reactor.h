// Reactor.h: a dispatcher that keeps the list of handlers registered for
// socket readiness.
#ifndef PELKO_REACTOR_H
#define PELKO_REACTOR_H

#include "EventDispatcher.h"

#include <list>

class CReactor : public CEventDispatcher
{
public:
	CReactor();
	// Frees the list entries, not the handlers.
	~CReactor() override;

	// Appends an entry for the handler at the end of the socket list; a
	// handler registered twice is called twice per pass.
	virtual void RegisterIO(CEventHandler *pEventHandler);
	// Empties every entry that names the handler; the entries are freed at
	// the start of the next pass.
	virtual void RemoveIO(CEventHandler *pEventHandler);
	virtual void SetSpeciaFlag(bool bFlag);
	virtual bool GetSpeciaFlag();
	// True when an event waits or a timer is due.
	virtual bool HandleOtherTask();

protected:
	// Frees the emptied entries when RemoveIO has emptied any.
	void PurgeIOList();

	// The registered handlers in registration order; NULL marks an entry
	// that waits to be freed.
	std::list<CEventHandler *> m_IOList;
	bool m_bIOListChanged;

private:
	bool m_bSpeciaFlag;
};

#endif

// SelectReactor.h: the reactor every thread of the library runs. Each pass
// waits at most 1 ms for the sockets its handlers give, then calls the ready
// handlers in registration order. The wait uses poll, so a descriptor of any
// value is watched.
#ifndef PELKO_SELECTREACTOR_H
#define PELKO_SELECTREACTOR_H

#include "Reactor.h"

#include <poll.h>

#include <vector>

class CSelectReactor : public CReactor
{
public:
	CSelectReactor();
	~CSelectReactor() override;

	// One pass: PrepareIds, the wait, the clock, and DispatchIO when some
	// descriptor is ready.
	void DispatchIOs() override;

	// First half of a pass: frees emptied list entries and collects the
	// descriptors the handlers ask to watch.
	void PrepareIds();
	// Second half: calls the handlers whose sockets the wait found ready, or
	// whose ids are negative.
	void DispatchIO();

private:
	bool IsReady(int nId, unsigned char cFlag) const;

	// What PrepareIds collected, one entry per read or write id.
	std::vector<struct pollfd> m_PollFds;
	// By descriptor, what the last wait found: READY_READ and READY_WRITE.
	// Grown to the highest descriptor seen, cleared after every pass.
	std::vector<unsigned char> m_Ready;
};

#endif

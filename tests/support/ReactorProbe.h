// ReactorProbe.h: runs a function on a reactor's thread and waits for it, so
// that a test reads what that thread keeps without racing with it.
#ifndef PELKO_TEST_REACTORPROBE_H
#define PELKO_TEST_REACTORPROBE_H

#include "EventHandler.h"

#include <functional>

class CProbe : public CEventHandler
{
public:
	explicit CProbe(CReactor *pReactor) : CEventHandler(pReactor) {}
	void Run(const std::function<void()> &f) { SendEvent(1, 0, (void *)&f); }
	int HandleEvent(int, unsigned int, void *pParam) override
	{
		(*static_cast<const std::function<void()> *>(pParam))();
		return 0;
	}
};

#endif

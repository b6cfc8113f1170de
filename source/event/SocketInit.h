// SocketInit.h: initialises the socket library for the process; one
// instance lives from load to exit.
#ifndef PELKO_SOCKETINIT_H
#define PELKO_SOCKETINIT_H

class CSocketInit
{
public:
	// Nothing to do on this platform.
	CSocketInit();
	virtual ~CSocketInit();
};

#endif

// ServerBase.h: the listener that a network factory hands out for a service
// name, and the event handlers that put a listener on a reactor.
#ifndef PELKO_SERVERBASE_H
#define PELKO_SERVERBASE_H

#include "EventHandler.h"

class CChannel;
class CServiceName;

class CServerBase
{
public:
	explicit CServerBase(CServiceName *name) : m_pServiceName(name) {}
	virtual ~CServerBase() {}

	CServerBase(const CServerBase &) = delete;
	CServerBase &operator=(const CServerBase &) = delete;

	// One new channel, owned by the caller, or null when none is pending.
	virtual CChannel *Accept(int wait) = 0;
	// The listening descriptor.
	virtual int GetId() = 0;

	CServiceName *GetServiceName() const { return m_pServiceName; }

protected:
	CServiceName *m_pServiceName;
};

// Accepts the connections of a stream server on the reactor's thread and
// hands each new channel to OnConnected. Owns the server.
class CListenCtrl : public CEventHandler
{
public:
	CListenCtrl(CReactor *pReactor, CServerBase *pServer);
	~CListenCtrl() override;

	// One accept; OnConnected's result, or -1 when nothing was pending.
	int HandleInput() override;
	void GetIds(int *pReadId, int *pWriteId) override;

	// Takes ownership of the channel.
	virtual int OnConnected(CChannel *pChannel) = 0;

protected:
	CServerBase *m_pServer;
};

// The single channel of a datagram server: every input goes to OnConnected.
// Owns the channel and the server.
class CUdpListenCtrl : public CEventHandler
{
public:
	CUdpListenCtrl(CReactor *pReactor, CServerBase *pServer);
	~CUdpListenCtrl() override;

	int HandleInput() override;
	void GetIds(int *pReadId, int *pWriteId) override;

	virtual int OnConnected(CChannel *pChannel) = 0;

protected:
	CChannel *m_pChannel;
	CServerBase *m_pServer;
};

#endif

// NetworkFactory.h: the chain of factories that turn service names into
// servers, clients and channels. Each factory serves the channel words it
// knows and passes every other name to the factory registered before it; the
// newest factory is asked first. A factory for a further channel kind is a
// static object of a class derived from CNetworkFactory whose constructor
// calls RegisterFactory.
#ifndef PELKO_NETWORKFACTORY_H
#define PELKO_NETWORKFACTORY_H

#include "Channel.h"
#include "ClientBase.h"
#include "ServerBase.h"
#include "ServiceName.h"

class CNetworkFactory
{
public:
	CNetworkFactory();
	virtual ~CNetworkFactory();

	CNetworkFactory(const CNetworkFactory &) = delete;
	CNetworkFactory &operator=(const CNetworkFactory &) = delete;

	// A listening server owned by the caller, or null.
	virtual CServerBase *CreateServer(CServiceName *name);
	// A connected channel owned by the caller, or null.
	virtual CChannel *CreateChannel(CServiceName *name);
	// Wraps the connected socket descriptor fd in a channel of the name's kind.
	virtual CChannel *CreateChannel(CServiceName *name, int fd);
	virtual CChannel *CreateChannel(CServiceName *name, CServiceName *second);
	// A connector owned by the caller, or null.
	virtual CClientBase *CreateClient(CServiceName *name);
	virtual CClientBase *CreateClient(CServiceName *name, CServiceName *second);

	// The head of the chain.
	static CNetworkFactory *GetInstance();
	// Makes this factory the head; the previous head becomes its next.
	void RegisterFactory();

protected:
	CNetworkFactory *m_pNext;

	static CNetworkFactory *m_pInstance;
};

// Ends the chain: serves nothing.
extern CNetworkFactory g_NetworkFactory;

#endif

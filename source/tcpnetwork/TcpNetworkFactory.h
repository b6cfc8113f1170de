// TcpNetworkFactory.h: the network factory of TCP servers, clients and
// channels; registered at load as the newest factory of the chain.
#ifndef PELKO_TCPNETWORKFACTORY_H
#define PELKO_TCPNETWORKFACTORY_H

#include "NetworkFactory.h"

// The channel word of TCP servers; clients serve every word beginning with it.
extern const char *TCP_NETWORK_NAME;

class CTcpNetworkFactory : public CNetworkFactory
{
public:
	CTcpNetworkFactory();
	~CTcpNetworkFactory() override;

	// A server for the channel word "tcp" exactly; a server that cannot
	// listen gives null.
	CServerBase *CreateServer(CServiceName *name) override;
	// A client for every channel word beginning with "tcp".
	CClientBase *CreateClient(CServiceName *name) override;

	static CTcpNetworkFactory m_instance;
};

#endif

/*
 * Registers a single static factory. It creates TCP servers for the exact channel word and TCP
 * clients for any word starting with it, and passes every other name down the chain through the
 * base class.
 */
#include "TcpNetworkFactory.h"

#include "Platform.h"
#include "TcpClient.h"
#include "TcpServer.h"

#include <cstring>

const char *TCP_NETWORK_NAME = "tcp";

// Built right after the end of the chain, so that it becomes the head.
CTcpNetworkFactory CTcpNetworkFactory::m_instance PELKO_INIT_ORDER(PELKO_INIT_NETWORK_FACTORY + 1);

CTcpNetworkFactory::CTcpNetworkFactory()
{
	RegisterFactory();
}

CTcpNetworkFactory::~CTcpNetworkFactory()
{
}

CServerBase *CTcpNetworkFactory::CreateServer(CServiceName *name)
{
	if (strcmp(name->GetChannel(), TCP_NETWORK_NAME) != 0)
		return CNetworkFactory::CreateServer(name);
	CTcpServer *pServer = new CTcpServer(name);
	// A negative id means the server's constructor could not set up its listener, so the server is
	// deleted instead of returned.
	if (pServer->GetId() < 0) {
		delete pServer;
		return nullptr;
	}
	return pServer;
}

CClientBase *CTcpNetworkFactory::CreateClient(CServiceName *name)
{
	if (strncmp(name->GetChannel(), TCP_NETWORK_NAME, strlen(TCP_NETWORK_NAME)) != 0)
		return CNetworkFactory::CreateClient(name);
	return new CTcpClient();
}

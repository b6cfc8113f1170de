/*
 * A chain of factories: the one registered last becomes the instance, and any request it does not
 * serve falls through to the one registered before it. The global default ends the chain, printing
 * a message and returning null. The CreateChannel forms build a client, connect it and delete the
 * client, handing only the channel to the caller.
 */
#include "NetworkFactory.h"

#include "Platform.h"

#include <cstdio>

CNetworkFactory *CNetworkFactory::m_pInstance = nullptr;

// The placement macro is meant to construct this object before code that registers other
// factories.
CNetworkFactory g_NetworkFactory PELKO_INIT_ORDER(PELKO_INIT_NETWORK_FACTORY);

namespace {

void ReportUnknownChannel()
{
	printf("Unknown channel in CServiceName\n");
	fflush(stdout);
}

}

CNetworkFactory::CNetworkFactory() : m_pNext(nullptr)
{
}

CNetworkFactory::~CNetworkFactory()
{
}

CNetworkFactory *CNetworkFactory::GetInstance()
{
	if (m_pInstance == nullptr)
		m_pInstance = &g_NetworkFactory;
	return m_pInstance;
}

void CNetworkFactory::RegisterFactory()
{
	// If A registers and then B, the instance is B, B's next is A, A's next is the global default,
	// and the default has none.
	m_pNext = m_pInstance != nullptr ? m_pInstance : &g_NetworkFactory;
	// The global default registering itself gets no next, so the chain cannot loop back to itself.
	if (m_pNext == this)
		m_pNext = nullptr;
	m_pInstance = this;
}

CServerBase *CNetworkFactory::CreateServer(CServiceName *name)
{
	if (m_pNext != nullptr)
		return m_pNext->CreateServer(name);
	ReportUnknownChannel();
	return nullptr;
}

CClientBase *CNetworkFactory::CreateClient(CServiceName *name)
{
	if (m_pNext != nullptr)
		return m_pNext->CreateClient(name);
	ReportUnknownChannel();
	return nullptr;
}

CClientBase *CNetworkFactory::CreateClient(CServiceName *name, CServiceName *second)
{
	if (m_pNext != nullptr)
		return m_pNext->CreateClient(name, second);
	ReportUnknownChannel();
	return nullptr;
}

CChannel *CNetworkFactory::CreateChannel(CServiceName *name)
{
	CClientBase *pClient = CreateClient(name);
	if (pClient == nullptr)
		return nullptr;
	CChannel *pChannel = pClient->Connect(name);
	delete pClient;
	return pChannel;
}

CChannel *CNetworkFactory::CreateChannel(CServiceName *name, int fd)
{
	CClientBase *pClient = CreateClient(name);
	if (pClient == nullptr)
		return nullptr;
	CChannel *pChannel = pClient->Connect(name, fd);
	delete pClient;
	return pChannel;
}

CChannel *CNetworkFactory::CreateChannel(CServiceName *name, CServiceName *second)
{
	CClientBase *pClient = CreateClient(name, second);
	if (pClient == nullptr)
		return nullptr;
	CChannel *pChannel = pClient->Connect(name, second);
	// If the two-name connect fails, a direct connect to the first name is tried with the same
	// client.
	if (pChannel == nullptr)
		pChannel = pClient->Connect(name);
	delete pClient;
	return pChannel;
}

#include "UdpNetworkFactory.h"

#include "Platform.h"
#include "UdpChannel.h"

#include <cstring>

const char *UDPP_NETWORK_NAME = "udpp";

// Built after the TCP factory, so that it becomes the head of the chain.
CUdpNetworkFactory CUdpNetworkFactory::m_instance PELKO_INIT_ORDER(PELKO_INIT_NETWORK_FACTORY + 2);

CUdpNetworkFactory::CUdpNetworkFactory()
{
	RegisterFactory();
}

CUdpNetworkFactory::~CUdpNetworkFactory()
{
}

CClientBase *CUdpNetworkFactory::CreateClient(CServiceName *name)
{
	if (strncmp(name->GetChannel(), UDPP_NETWORK_NAME, strlen(UDPP_NETWORK_NAME)) != 0)
		return CNetworkFactory::CreateClient(name);
	return new CUdpClient();
}

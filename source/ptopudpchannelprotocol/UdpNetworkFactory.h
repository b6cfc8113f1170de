// UdpNetworkFactory.h: the network factory of datagram channels, registered
// at load after the TCP factory, so that it is asked first. It serves the
// channel words beginning with "udpp" and passes every other name on.
#ifndef PELKO_UDPNETWORKFACTORY_H
#define PELKO_UDPNETWORKFACTORY_H

#include "NetworkFactory.h"

// The channel word of point-to-point datagram channels.
extern const char *UDPP_NETWORK_NAME;

class CUdpNetworkFactory : public CNetworkFactory
{
public:
	CUdpNetworkFactory();
	~CUdpNetworkFactory() override;

	// A datagram client for every channel word beginning with "udpp".
	CClientBase *CreateClient(CServiceName *name) override;

	static CUdpNetworkFactory m_instance;
};

#endif

// TcpServer.h: a non-blocking TCP listener on a service name's port.
#ifndef PELKO_TCPSERVER_H
#define PELKO_TCPSERVER_H

#include "ServerBase.h"

class CTcpServer : public CServerBase
{
public:
	// Listens at the name's port with a backlog of 5: on the name's host when
	// it is a dotted IPv4 address, on every local address when the host is
	// empty. A setup that fails prints its reason on standard output and
	// leaves GetId() at -1.
	explicit CTcpServer(CServiceName *name);
	~CTcpServer() override;

	// One pending connection with TCP_NODELAY set, or null.
	CChannel *Accept(int wait) override;
	int GetId() override;
	CChannel *CreateChannel(int fd);

private:
	int m_nId;
};

#endif

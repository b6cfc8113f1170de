// TcpClient.h: connects a TCP socket to a service name, or wraps one that is
// connected already.
#ifndef PELKO_TCPCLIENT_H
#define PELKO_TCPCLIENT_H

#include "ClientBase.h"

class CTcpClient : public CClientBase
{
public:
	CTcpClient();
	~CTcpClient() override;

	// Connects to the name's host and port, waiting at most the connect
	// time-out (5 s); a new channel or null with the failure text.
	CChannel *Connect(CServiceName *name) override;
	// A new channel on the connected descriptor.
	CChannel *Connect(CServiceName *name, int fd) override;
	CChannel *CreateChannel(int fd);

	// The wait of Connect, in milliseconds; 5000 unless changed (tests).
	static void SetConnectTimeout(int nMilliseconds);
	static int GetConnectTimeout();
};

#endif

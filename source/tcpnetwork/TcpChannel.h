// TcpChannel.h: a stream channel over a connected non-blocking TCP socket.
#ifndef PELKO_TCPCHANNEL_H
#define PELKO_TCPCHANNEL_H

#include "Channel.h"

class CTcpChannel : public CChannel
{
public:
	// Takes the connected socket and makes it non-blocking.
	explicit CTcpChannel(int fd);
	~CTcpChannel() override;

	const char *GetRemoteName() override;

protected:
	// One receive: the count, 0 when nothing is there yet, -1 when the peer
	// closed or the receive failed.
	int ReadImp(int size, char *buffer) override;
	// One send: the count (possibly short), 0 when the socket is full, -1 on
	// failure. Never raises SIGPIPE.
	int WriteImp(int size, char *data) override;
	bool AvailableImp() override;
	// Closes the socket.
	bool DisconnectImp() override;
	bool CheckConnectionImp() override;

private:
	char m_RemoteName[48];
};

#endif

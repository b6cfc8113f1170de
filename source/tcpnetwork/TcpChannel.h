// TcpChannel.h: a stream channel over a connected non-blocking TCP socket.
#ifndef PELKO_TCPCHANNEL_H
#define PELKO_TCPCHANNEL_H

#include "Channel.h"

#include <sys/types.h>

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
	// Ends the connection on the wire and closes the socket; in a child made
	// by fork only closes the child's copy, so the parent's session goes on.
	bool DisconnectImp() override;
	bool CheckConnectionImp() override;

private:
	void EndOrCloseSocket();

	char m_RemoteName[48];
	// The process that made the channel.
	pid_t m_nOwner;
};

#endif

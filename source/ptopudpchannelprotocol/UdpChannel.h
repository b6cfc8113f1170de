// UdpChannel.h: the datagram channel of "udpp" addresses: a UDP socket
// connected to the address's host and port (or to the peer it was pointed to
// since), so that the system drops every datagram that comes from another
// sender. One read is one datagram, one write sends one datagram.
#ifndef PELKO_UDPCHANNEL_H
#define PELKO_UDPCHANNEL_H

#include "Channel.h"
#include "ClientBase.h"

#include <netinet/in.h>

// Prints the one line of a datagram dropped because it is longer than the
// buffer it was read into: a datagram is decoded whole or not at all.
void ReportLongDatagram(long nLength, int nBufferSize);

class CUdpChannel : public CChannel
{
public:
	// Takes the connected socket and makes it non-blocking.
	explicit CUdpChannel(int fd);
	~CUdpChannel() override;

	// The peer's address in dotted form.
	const char *GetRemoteName() override;
	// The IPv4 peer the socket is connected to; false when it has none.
	bool GetPeer(struct sockaddr_in &peer) const;

	// Connects the socket to this IPv4 peer in place of its own, unless it
	// is connected to it already: later writes go there, and only the
	// peer's datagrams are read. Every datagram still queued is dropped, so
	// a new peer is pointed to before anything is sent to it. False when the
	// socket cannot be connected to the peer; it is then connected to none
	// and writes fail.
	bool PointTo(const struct sockaddr_in &peer);

protected:
	// One whole datagram: its length, 0 when none waits or the datagram was
	// longer than size (it is dropped with ReportLongDatagram's line), -1 when
	// the receive failed (a refused peer included).
	int ReadImp(int size, char *buffer) override;
	// One datagram of all the bytes: size when sent, 0 when the socket would
	// block, -1 on failure. Never raises SIGPIPE.
	int WriteImp(int size, char *data) override;
	bool AvailableImp() override;
	bool DisconnectImp() override;
	bool CheckConnectionImp() override;

private:
	char m_RemoteName[48];
};

// Makes datagram channels to the IPv4 host and port of a service name.
class CUdpClient : public CClientBase
{
public:
	CUdpClient();
	~CUdpClient() override;

	// A new channel connected to the name's host and port, or null with the
	// failure text.
	CChannel *Connect(CServiceName *name) override;
	// Wraps a connected datagram socket.
	CChannel *Connect(CServiceName *name, int fd) override;
};

#endif

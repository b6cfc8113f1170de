/*
 * Wraps a connected TCP socket as a non-blocking stream channel. Reads and writes retry on EINTR
 * and report 0 when the socket would block. Teardown depends on the process: the process that
 * created the channel shuts the connection down, and any other process only closes its descriptor,
 * so a forked child never ends its parent's connection.
 */
#include "TcpChannel.h"

#include "DesignError.h"
#include "Platform.h"
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// getpid here records the owning process that EndOrCloseSocket compares against later.
CTcpChannel::CTcpChannel(int fd) : CChannel(CHANNEL_STREAM, fd), m_nOwner(getpid())
{
	m_RemoteName[0] = '\0';
	if (!SetNonBlocking(fd))
		RUNTIME_ERROR("Can not set FIONBIO\n");
	PELKO_SOCKET_NO_SIGPIPE(fd);
}

CTcpChannel::~CTcpChannel()
{
	// A channel deleted while connected still gives its socket back.
	if (IsConnected()) {
		m_bConnected.store(false);
		EndOrCloseSocket();
	}
}

static bool WouldBlock(int error)
{
	return error == EAGAIN || error == EWOULDBLOCK || error == 0;
}

int CTcpChannel::ReadImp(int size, char *buffer)
{
	for (;;) {
		ssize_t n = recv(m_nSelectId, buffer, static_cast<size_t>(size), 0);
		if (n > 0)
			return static_cast<int>(n);
		if (n == 0)
			return -1;  // the peer closed, or no room was offered
		if (errno == EINTR)
			continue;
		// Any error other than the would-block kinds is reported as -1, which callers treat like a
		// closed peer.
		return WouldBlock(errno) ? 0 : -1;
	}
}

int CTcpChannel::WriteImp(int size, char *data)
{
	for (;;) {
		ssize_t n = send(m_nSelectId, data, static_cast<size_t>(size), PELKO_SEND_FLAGS);
		if (n > 0)
			return static_cast<int>(n);
		if (n == 0)
			return -1;
		if (errno == EINTR)
			continue;
		return WouldBlock(errno) ? 0 : -1;
	}
}

bool CTcpChannel::AvailableImp()
{
	return true;
}

bool CTcpChannel::DisconnectImp()
{
	EndOrCloseSocket();
	return false;
}

void CTcpChannel::EndOrCloseSocket()
{
	// Only the creating process shuts the connection down on the wire. In any other process the
	// close drops just that process's copy of the descriptor.
	if (getpid() == m_nOwner)
		EndConnection(m_nSelectId);
	else
		CloseSocket(m_nSelectId);
}

bool CTcpChannel::CheckConnectionImp()
{
	return true;
}

const char *CTcpChannel::GetRemoteName()
{
	m_RemoteName[0] = '\0';
	// The union gives getpeername room for an IPv6 address, and the reported family then picks
	// which address field inet_ntop reads.
	union {
		struct sockaddr_storage storage;
		struct sockaddr_in in4;
		struct sockaddr_in6 in6;
		char raw[128];
	} peer;
	socklen_t length = sizeof(peer);
	// If getpeername fails, the empty string set by the first step is returned.
	if (getpeername(m_nSelectId, reinterpret_cast<struct sockaddr *>(&peer), &length) != 0)
		return m_RemoteName;
	// The 48-byte buffer is larger than the longest IPv6 text form, which is 46 bytes with its
	// terminator.
	if (peer.storage.ss_family == AF_INET6)
		inet_ntop(AF_INET6, &peer.in6.sin6_addr, m_RemoteName, sizeof(m_RemoteName));
	else
		inet_ntop(AF_INET, &peer.in4.sin_addr, m_RemoteName, sizeof(m_RemoteName));
	return m_RemoteName;
}

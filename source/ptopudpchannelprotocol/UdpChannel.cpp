/*
 * Sends and receives UDP datagrams through a socket connected to one peer, so that reads see only
 * that peer's datagrams and writes need no address. CUdpClient resolves a service name, opens a
 * non-blocking socket and connects it; CUdpChannel wraps that socket. ReadImp and WriteImp move
 * one whole datagram per call and turn EAGAIN into 0 and other errors into -1. PointTo moves an
 * open channel to another peer and drops whatever is still queued from the old one.
 */
#include "UdpChannel.h"

#include "DesignError.h"
#include "Descriptor.h"
#include "Platform.h"
#include "ServiceName.h"
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void ReportLongDatagram(long nLength, int nBufferSize)
{
	printf("Datagram of %ld bytes dropped: longer than the read buffer of %d bytes\n", nLength, nBufferSize);
	fflush(stdout);
}

CUdpChannel::CUdpChannel(int fd) : CChannel(CHANNEL_DATAGRAM, fd)
{
	m_RemoteName[0] = '\0';
	if (!SetNonBlocking(fd))
		RUNTIME_ERROR("Can not set FIONBIO\n");
	PELKO_SOCKET_NO_SIGPIPE(fd);
}

CUdpChannel::~CUdpChannel()
{
	// The socket is closed only while the channel still counts as connected, and the flag is
	// cleared first.
	if (IsConnected()) {
		m_bConnected.store(false);
		close(m_nSelectId);
	}
}

int CUdpChannel::ReadImp(int size, char *buffer)
{
	if (size <= 0)
		return -1;
	for (;;) {
		// With MSG_TRUNC the length is the datagram's own, also when it is
		// longer than the buffer.
		ssize_t n = recv(m_nSelectId, buffer, static_cast<size_t>(size), MSG_TRUNC);
		if (n > size) {
			ReportLongDatagram(static_cast<long>(n), size);
			return 0;
		}
		if (n >= 0)
			return static_cast<int>(n);
		if (errno == EINTR)
			continue;
		return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
	}
}

int CUdpChannel::WriteImp(int size, char *data)
{
	if (size < 0)
		return -1;
	for (;;) {
		ssize_t n = send(m_nSelectId, data, static_cast<size_t>(size), PELKO_SEND_FLAGS);
		// A datagram goes out whole or not at all, so a short count is treated as a failure, not
		// as a partial write.
		if (n == size)
			return size;
		if (n >= 0)
			return -1;
		if (errno == EINTR)
			continue;
		return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
	}
}

bool CUdpChannel::AvailableImp()
{
	return true;
}

bool CUdpChannel::DisconnectImp()
{
	close(m_nSelectId);
	return false;
}

bool CUdpChannel::CheckConnectionImp()
{
	return true;
}

const char *CUdpChannel::GetRemoteName()
{
	m_RemoteName[0] = '\0';
	struct sockaddr_in peer;
	// With no IPv4 peer the name stays empty; 48 bytes hold any dotted IPv4 address.
	if (GetPeer(peer))
		inet_ntop(AF_INET, &peer.sin_addr, m_RemoteName, sizeof(m_RemoteName));
	return m_RemoteName;
}

bool CUdpChannel::GetPeer(struct sockaddr_in &peer) const
{
	socklen_t length = sizeof(peer);
	return getpeername(m_nSelectId, reinterpret_cast<struct sockaddr *>(&peer), &length) == 0 &&
	       length == sizeof(peer) && peer.sin_family == AF_INET;
}

bool CUdpChannel::PointTo(const struct sockaddr_in &peer)
{
	struct sockaddr_in current;
	if (GetPeer(current) && current.sin_addr.s_addr == peer.sin_addr.s_addr && current.sin_port == peer.sin_port)
		return true;
	// The association is dissolved first, so that the system chooses the
	// local address (and port) anew for the new peer's route.
	struct sockaddr none;
	memset(&none, 0, sizeof(none));
	none.sa_family = AF_UNSPEC;
	// A failure of this dissolve is ignored; the connect below decides the result.
	connect(m_nSelectId, &none, sizeof(none));
	struct sockaddr_in target = peer;
	target.sin_family = AF_INET;
	int result;
	do {
		result = connect(m_nSelectId, reinterpret_cast<const struct sockaddr *>(&target), sizeof(target));
	} while (result != 0 && errno == EINTR);
	if (result != 0)
		return false;
	// What the former peer sent and is still queued is no datagram of this
	// one; an error the former peer left pending (a refusal) goes with it.
	char byte;
	for (int i = 0; i < 1024; i++) {
		// The 1-byte buffer with MSG_TRUNC still takes a whole datagram off the queue. Other
		// errors, such as a pending refusal, are consumed and the loop goes on; it stops at an
		// empty queue or after 1024 receives.
		if (recv(m_nSelectId, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
	}
	return true;
}

CUdpClient::CUdpClient()
{
}

CUdpClient::~CUdpClient()
{
}

CChannel *CUdpClient::Connect(CServiceName *, int fd)
{
	// The name is not used; the socket is taken as it is.
	return new CUdpChannel(fd);
}

CChannel *CUdpClient::Connect(CServiceName *name)
{
	CSocketAddress address;
	const char *pResolveError = nullptr;
	int rc = ResolveAddress(name->GetHost(), name->GetPort(), false, &address, &pResolveError);
	if (rc != RESOLVE_OK) {
		m_pFailureText = rc == RESOLVE_BAD_PORT ? "Invalid port" : "Can not resolve udp CServer";
		return nullptr;
	}
	int fd = MoveAboveStandardDescriptors(socket(AF_INET, SOCK_DGRAM | PELKO_SOCK_CLOEXEC, 0));
	if (fd < 0) {
		m_pFailureText = "Can not create socket for udp CClient";
		return nullptr;
	}
	if (!SetNonBlocking(fd)) {
		CloseSocket(fd);
		m_pFailureText = "Can not set FIONBIO for socket";
		return nullptr;
	}
	int result;
	do {
		// Connecting a UDP socket sends nothing: it only fixes the default destination and the
		// accepted sender.
		result = connect(fd, reinterpret_cast<const struct sockaddr *>(&address.m_addr), address.m_nLength);
	} while (result != 0 && errno == EINTR);
	if (result != 0) {
		CloseSocket(fd);
		m_pFailureText = "Can not connect to udp CServer";
		return nullptr;
	}
	// On success the failure text is cleared, so it only describes the last failed Connect.
	m_pFailureText = nullptr;
	return new CUdpChannel(fd);
}

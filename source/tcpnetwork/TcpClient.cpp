/*
 * Opens a non-blocking TCP socket, resolves the service name's host and port, and starts the
 * connect. It then waits up to a process-wide, atomically held time-out for the connect to
 * complete. Success yields a CTcpChannel. Every failure closes the socket and returns null with
 * m_pFailureText set.
 */
#include "TcpClient.h"

#include "ServiceName.h"
#include "TcpChannel.h"
#include "TcpSocket.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> g_nConnectTimeoutMs(5000);

}

void CTcpClient::SetConnectTimeout(int nMilliseconds)
{
	g_nConnectTimeoutMs.store(nMilliseconds);
}

int CTcpClient::GetConnectTimeout()
{
	return g_nConnectTimeoutMs.load();
}

CTcpClient::CTcpClient()
{
}

CTcpClient::~CTcpClient()
{
}

CChannel *CTcpClient::CreateChannel(int fd)
{
	return new CTcpChannel(fd);
}

CChannel *CTcpClient::Connect(CServiceName *, int fd)
{
	return CreateChannel(fd);
}

CChannel *CTcpClient::Connect(CServiceName *name)
{
	int fd = OpenTcpSocket(name->IsIPv6());
	if (fd < 0) {
		perror("Create Socket Failed");
		m_pFailureText = "Can not create socket for tcp CClient";
		return nullptr;
	}
	if (!SetTcpNoDelay(fd))
		perror("setsockopt of TCP_NODELAY error");
	SetReuseAddress(fd);
	// Without non-blocking mode, StartConnect would block instead of returning 1 for a connect in
	// progress, and the time-out would never apply.
	if (!SetNonBlocking(fd)) {
		CloseSocket(fd);
		m_pFailureText = "Can not set FIONBIO for socket";
		return nullptr;
	}

	CSocketAddress address;
	const char *pResolveError = nullptr;
	int rc = ResolveAddress(name->GetHost(), name->GetPort(), name->IsIPv6(), &address, &pResolveError);
	if (rc != RESOLVE_OK) {
		// Only a failed IPv6 lookup and an empty answer print a reason. The failure text tells
		// only a bad port apart from every other resolve failure.
		if (name->IsIPv6() && rc == RESOLVE_FAILED)
			fprintf(stderr, "Failed getaddrinfo: %s\n", pResolveError);
		else if (rc == RESOLVE_EMPTY)
			fprintf(stderr, "Could not connect: no address\n");
		CloseSocket(fd);
		m_pFailureText = rc == RESOLVE_BAD_PORT ? "Invalid port" : "Can not connect to CServer";
		return nullptr;
	}

	int started = StartConnect(fd, address);
	if (started == 0) {
		m_pFailureText = nullptr;
		return CreateChannel(fd);
	}
	// A connect that failed at once skips the wait and is handled as a wait failure of -1.
	int ready = started < 0 ? -1 : WaitWritable(fd, GetConnectTimeout());
	if (ready == 0) {
		// EndConnection shuts down the pending connect before closing, so the attempt is aborted
		// and not merely abandoned.
		EndConnection(fd);
		m_pFailureText = "Can not connect to CServer due to timeout";
		return nullptr;
	}
	// A failed connect also makes the socket writable, so getpeername confirms that a peer really
	// exists before the channel is made.
	if (ready < 0 || !HasPeer(fd)) {
		CloseSocket(fd);
		m_pFailureText = "Can not connect to CServer";
		return nullptr;
	}
	m_pFailureText = nullptr;
	return CreateChannel(fd);
}

/*
 * Builds an IPv4 listening socket in the constructor. Any step that fails prints its reason,
 * closes the socket and leaves m_nId at -1. Accept then takes connections from that socket and
 * wraps each one in a CTcpChannel with Nagle's algorithm turned off.
 */
#include "TcpServer.h"

#include "Descriptor.h"
#include "Platform.h"
#include "ServiceName.h"
#include "TcpChannel.h"
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void Fail(const char *text, int &fd)
{
	printf("%s\n", text);
	fflush(stdout);
	if (fd >= 0)
		CloseSocket(fd);
	fd = -1;
}

}

CTcpServer::CTcpServer(CServiceName *name) : CServerBase(name), m_nId(-1)
{
	int fd = MoveAboveStandardDescriptors(socket(AF_INET, SOCK_STREAM | PELKO_SOCK_CLOEXEC, 0));
	if (fd < 0) {
		Fail("Can not create socket for tcp CServer", fd);
		return;
	}
	SetReuseAddress(fd);
	struct sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<unsigned short>(name->GetPort()));
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	const char *host = name->GetHost();
	// An empty host keeps INADDR_ANY. A host that is not dotted IPv4, such as a host name, fails
	// here and the server is never bound.
	bool bAddressOk = host[0] == '\0' || inet_pton(AF_INET, host, &address.sin_addr) == 1;
	if (!bAddressOk || name->GetPort() < 0 || name->GetPort() > 65535 ||
	    bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0) {
		Fail("Can not bind port for tcp CServer", fd);
		return;
	}
	if (!SetNonBlocking(fd)) {
		Fail("Can not set FIONBIO for socket", fd);
		return;
	}
	// The backlog of 5 caps how many completed connections can wait for Accept.
	if (listen(fd, 5) != 0) {
		Fail("Server can not listen", fd);
		return;
	}
	m_nId = fd;
}

CTcpServer::~CTcpServer()
{
	if (m_nId >= 0)
		close(m_nId);
}

CChannel *CTcpServer::Accept(int)
{
	if (m_nId < 0)
		return nullptr;
	int fd;
	do {
		// Only EINTR is retried. Because the listener is non-blocking, an empty queue fails with
		// EAGAIN and Accept returns null.
		fd = PELKO_ACCEPT(m_nId);
	} while (fd < 0 && errno == EINTR);
	fd = MoveAboveStandardDescriptors(fd);
	if (fd < 0)
		return nullptr;
	if (!SetTcpNoDelay(fd))
		perror("setsockopt of TCP_NODELAY error");
	return CreateChannel(fd);
}

int CTcpServer::GetId()
{
	return m_nId;
}

CChannel *CTcpServer::CreateChannel(int fd)
{
	return new CTcpChannel(fd);
}

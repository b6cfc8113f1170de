#include "TcpSocket.h"

#include "Descriptor.h"
#include "Platform.h"
#include "ServiceName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int OpenTcpSocket(bool bIPv6)
{
	int fd = MoveAboveStandardDescriptors(socket(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | PELKO_SOCK_CLOEXEC, 0));
	if (fd >= 0)
		PELKO_SOCKET_NO_SIGPIPE(fd);
	return fd;
}

static bool SetOption(int fd, int level, int name)
{
	int on = 1;
	return setsockopt(fd, level, name, &on, sizeof(on)) == 0;
}

bool SetTcpNoDelay(int fd)
{
	return SetOption(fd, IPPROTO_TCP, TCP_NODELAY);
}

bool SetReuseAddress(int fd)
{
	return SetOption(fd, SOL_SOCKET, SO_REUSEADDR);
}

bool SetNonBlocking(int fd)
{
	int on = 1;
	int rc;
	do {
		rc = ioctl(fd, FIONBIO, &on);
	} while (rc < 0 && errno == EINTR);
	return rc == 0;
}

static std::atomic<AddressLookupFunc> s_pAddressLookup(&getaddrinfo);

void SetAddressLookup(AddressLookupFunc pLookup)
{
	s_pAddressLookup.store(pLookup != nullptr ? pLookup : &getaddrinfo);
}

int ResolveAddress(const char *host, int port, bool bIPv6, CSocketAddress *pAddress, const char **pErrorText)
{
	*pErrorText = nullptr;
	memset(pAddress, 0, sizeof(*pAddress));
	if (port <= 0 || port > 65535)
		return RESOLVE_BAD_PORT;

	if (!bIPv6 && !isalpha(static_cast<unsigned char>(host[0]))) {
		struct sockaddr_in *pIn = reinterpret_cast<struct sockaddr_in *>(&pAddress->m_addr);
		if (inet_pton(AF_INET, host, &pIn->sin_addr) != 1)
			return RESOLVE_BAD_ADDRESS;
		pIn->sin_family = AF_INET;
		pIn->sin_port = htons(static_cast<unsigned short>(port));
		pAddress->m_nLength = sizeof(struct sockaddr_in);
		return RESOLVE_OK;
	}

	std::string name(host);
	if (bIPv6 && name.size() >= 2 && name.front() == '[' && name.back() == ']')
		name = name.substr(1, name.size() - 2);
	char service[16];
	snprintf(service, sizeof(service), "%d", port);
	struct addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = bIPv6 ? AF_INET6 : AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *pResult = nullptr;
	int rc = s_pAddressLookup.load()(name.c_str(), service, &hints, &pResult);
	if (rc != 0) {
		*pErrorText = gai_strerror(rc);
		return RESOLVE_FAILED;
	}
	if (pResult == nullptr || pResult->ai_addr == nullptr ||
	    pResult->ai_addrlen > static_cast<socklen_t>(sizeof(pAddress->m_addr))) {
		if (pResult != nullptr)
			freeaddrinfo(pResult);
		return RESOLVE_EMPTY;
	}
	memcpy(&pAddress->m_addr, pResult->ai_addr, pResult->ai_addrlen);
	pAddress->m_nLength = pResult->ai_addrlen;
	freeaddrinfo(pResult);
	return RESOLVE_OK;
}

int ResolveServiceName(CServiceName *pName, CSocketAddress *pAddress, const char **pErrorText)
{
	if (pName->IsProxy())
		return ResolveAddress(pName->GetProxyHost(), pName->GetProxyPort(), pName->IsIPv6(), pAddress, pErrorText);
	return ResolveAddress(pName->GetHost(), pName->GetPort(), pName->IsIPv6(), pAddress, pErrorText);
}

int StartConnect(int fd, const CSocketAddress &address)
{
	int rc;
	do {
		rc = connect(fd, reinterpret_cast<const struct sockaddr *>(&address.m_addr), address.m_nLength);
	} while (rc < 0 && errno == EINTR);
	if (rc == 0)
		return 0;
	// An interrupted connect goes on in the background like one in progress.
	if (errno == EINPROGRESS || errno == EALREADY || errno == EWOULDBLOCK)
		return 1;
	return -1;
}

static long long NowMs()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int WaitWritable(int fd, int nMilliseconds)
{
	long long deadline = NowMs() + nMilliseconds;
	for (;;) {
		struct pollfd entry = {fd, POLLOUT, 0};
		long long left = deadline - NowMs();
		if (left < 0)
			left = 0;
		int rc = poll(&entry, 1, static_cast<int>(left));
		if (rc > 0)
			return (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0 ? 1 : -1;
		if (rc == 0)
			return 0;
		if (errno != EINTR)
			return -1;
	}
}

bool HasPeer(int fd)
{
	struct sockaddr_storage peer;
	socklen_t length = sizeof(peer);
	return getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &length) == 0;
}

void CloseSocket(int fd)
{
	int saved = errno;
	close(fd);
	errno = saved;
}

void EndConnection(int fd)
{
	int saved = errno;
	shutdown(fd, SHUT_RDWR);
	close(fd);
	errno = saved;
}

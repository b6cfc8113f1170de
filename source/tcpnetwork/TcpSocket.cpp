/*
 * Gathers the socket helpers behind the TCP client and server: opening and configuring sockets,
 * and resolving host and port into socket addresses through a replaceable lookup function. It also
 * starts a non-blocking connect, waits for it against a monotonic deadline, and closes descriptors
 * while keeping errno. A connect runs ResolveAddress, StartConnect, WaitWritable and HasPeer in
 * that order.
 */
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
	// setsockopt takes the option value by address, so the flag of 1 lives in a local int.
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

// Held atomically so that a test can swap the lookup while other threads are resolving.
static std::atomic<AddressLookupFunc> s_pAddressLookup(&getaddrinfo);

void SetAddressLookup(AddressLookupFunc pLookup)
{
	s_pAddressLookup.store(pLookup != nullptr ? pLookup : &getaddrinfo);
}

// The host without the brackets an IPv6 host may carry.
static std::string BareHost(const char *host, bool bIPv6)
{
	std::string name(host);
	// Example: with bIPv6, "[::1]" becomes "::1". An IPv4 host keeps any brackets it has.
	if (bIPv6 && name.size() >= 2 && name.front() == '[' && name.back() == ']')
		name = name.substr(1, name.size() - 2);
	return name;
}

// Converts a host in numeric form without a lookup; false when it is not in
// that form.
static bool ConvertNumeric(const std::string &host, int port, bool bIPv6, CSocketAddress *pAddress)
{
	// Zeroing first clears the unused sockaddr bytes, and it leaves the whole address cleared when
	// the conversion fails.
	memset(pAddress, 0, sizeof(*pAddress));
	if (bIPv6) {
		struct sockaddr_in6 *pIn6 = reinterpret_cast<struct sockaddr_in6 *>(&pAddress->m_addr);
		if (inet_pton(AF_INET6, host.c_str(), &pIn6->sin6_addr) != 1)
			return false;
		pIn6->sin6_family = AF_INET6;
		// The cast to unsigned short is exact because ResolveAddresses has already limited the
		// port to 1..65535.
		pIn6->sin6_port = htons(static_cast<unsigned short>(port));
		pAddress->m_nLength = sizeof(struct sockaddr_in6);
		return true;
	}
	struct sockaddr_in *pIn = reinterpret_cast<struct sockaddr_in *>(&pAddress->m_addr);
	if (inet_pton(AF_INET, host.c_str(), &pIn->sin_addr) != 1)
		return false;
	pIn->sin_family = AF_INET;
	pIn->sin_port = htons(static_cast<unsigned short>(port));
	pAddress->m_nLength = sizeof(struct sockaddr_in);
	return true;
}

static bool ValidPort(int port)
{
	return port > 0 && port <= 65535;
}

// A host of digits and dots alone is meant as a dotted IPv4 address, never a
// name: one that does not convert is refused without a lookup.
static bool IsName(const std::string &host, bool bIPv6)
{
	return !host.empty() && (bIPv6 || host.find_first_not_of("0123456789.") != std::string::npos);
}

int ResolveAddresses(const char *host, int port, bool bIPv6, std::vector<CSocketAddress> &addresses,
		     const char **pErrorText, bool bLookUp)
{
	*pErrorText = nullptr;
	addresses.clear();
	// Port 0 also fails this check, so no resolved address ever carries it.
	if (!ValidPort(port))
		return RESOLVE_BAD_PORT;
	std::string name = BareHost(host, bIPv6);
	CSocketAddress address;
	// Numeric conversion comes before the lookup, so a numeric host never reaches the lookup
	// function.
	if (ConvertNumeric(name, port, bIPv6, &address)) {
		addresses.push_back(address);
		return RESOLVE_OK;
	}
	if (!IsName(name, bIPv6))
		return RESOLVE_BAD_ADDRESS;
	if (!bLookUp)
		return RESOLVE_NEEDS_LOOKUP;

	char service[16];
	// The resolver takes the port as decimal text, and 16 bytes hold any int value.
	snprintf(service, sizeof(service), "%d", port);
	struct addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = bIPv6 ? AF_INET6 : AF_INET;
	// SOCK_STREAM limits the answer to stream entries, so the same address is not listed again for
	// other socket types.
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *pResult = nullptr;
	int rc = s_pAddressLookup.load()(name.c_str(), service, &hints, &pResult);
	if (rc != 0) {
		*pErrorText = gai_strerror(rc);
		return RESOLVE_FAILED;
	}
	// Only entries of the family asked for, whose address fits, are taken.
	for (const struct addrinfo *p = pResult; p != nullptr; p = p->ai_next) {
		if (p->ai_addr == nullptr || p->ai_family != hints.ai_family ||
		    p->ai_addrlen > static_cast<socklen_t>(sizeof(address.m_addr)))
			continue;
		memset(&address, 0, sizeof(address));
		memcpy(&address.m_addr, p->ai_addr, p->ai_addrlen);
		address.m_nLength = p->ai_addrlen;
		addresses.push_back(address);
	}
	if (pResult != nullptr)
		freeaddrinfo(pResult);
	// An answer whose entries were all skipped counts as empty.
	return addresses.empty() ? RESOLVE_EMPTY : RESOLVE_OK;
}

int ResolveAddress(const char *host, int port, bool bIPv6, CSocketAddress *pAddress, const char **pErrorText)
{
	std::vector<CSocketAddress> addresses;
	int rc = ResolveAddresses(host, port, bIPv6, addresses, pErrorText);
	if (rc == RESOLVE_OK)
		*pAddress = addresses.front();
	else
		memset(pAddress, 0, sizeof(*pAddress));
	return rc;
}

const char *ConnectHost(CServiceName *pName)
{
	return pName->IsProxy() ? pName->GetProxyHost() : pName->GetHost();
}

int ConnectPort(CServiceName *pName)
{
	return pName->IsProxy() ? pName->GetProxyPort() : pName->GetPort();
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
	// Monotonic time keeps the deadline unaffected by wall-clock changes. Example: 12 s and
	// 345678901 ns give 12345 ms.
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int WaitWritable(int fd, int nMilliseconds)
{
	// With a fixed deadline, a poll restarted after EINTR waits only for the time left, never the
	// full span again.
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
	// Saving errno lets a caller report the error that caused the close after the close has been
	// done.
	int saved = errno;
	close(fd);
	errno = saved;
}

void EndConnection(int fd)
{
	int saved = errno;
	// shutdown acts on the connection itself, not on this descriptor, so the peer sees the end
	// even while other copies of the descriptor stay open.
	shutdown(fd, SHUT_RDWR);
	close(fd);
	errno = saved;
}

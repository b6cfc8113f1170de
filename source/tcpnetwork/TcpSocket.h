// TcpSocket.h: the socket steps shared by the TCP client, the TCP server and
// the front connecter: options, the non-blocking switch and address
// resolution.
#ifndef PELKO_TCPSOCKET_H
#define PELKO_TCPSOCKET_H

#include <sys/socket.h>

#include <vector>

struct addrinfo;
class CServiceName;

// A resolved socket address.
struct CSocketAddress
{
	struct sockaddr_storage m_addr;
	socklen_t m_nLength;
};

// Opens a TCP socket of the family (IPv6 when bIPv6), protected from SIGPIPE,
// close-on-exec and never on a standard descriptor (0, 1 or 2); -1 on failure
// with errno set.
int OpenTcpSocket(bool bIPv6);
// Sets an integer socket option to 1; false on failure with errno set.
bool SetTcpNoDelay(int fd);
bool SetReuseAddress(int fd);
// Switches the socket to non-blocking, repeating while interrupted.
bool SetNonBlocking(int fd);

// Results of ResolveAddress.
enum {
	RESOLVE_OK = 0,
	RESOLVE_BAD_PORT = 1,        // a port outside 1..65535
	RESOLVE_FAILED = 2,          // the resolver refused the host
	RESOLVE_EMPTY = 3,           // the resolver gave no address
	RESOLVE_BAD_ADDRESS = 4,     // a numeric host that does not convert
	RESOLVE_NEEDS_LOOKUP = 5     // a name, where no lookup was to be made
};

// Resolves host and port: a host in numeric form (dotted IPv4, or IPv6 with
// brackets allowed) is converted without a lookup, and an IPv4 host of
// digits and dots alone that does not convert is refused; any other host is
// looked up by name (IPv4 or IPv6 as asked), whatever its first character.
// pErrorText receives the resolver's error text when it failed. The first
// address of the answer:
int ResolveAddress(const char *host, int port, bool bIPv6, CSocketAddress *pAddress, const char **pErrorText);
// Every address of the answer, in its order (a numeric host gives one).
// With bLookUp false nothing is looked up: a name gives RESOLVE_NEEDS_LOOKUP.
int ResolveAddresses(const char *host, int port, bool bIPv6, std::vector<CSocketAddress> &addresses,
		     const char **pErrorText, bool bLookUp = true);

// How ResolveAddress looks a host name up, with getaddrinfo's arguments and
// results; an answer is freed with freeaddrinfo. Null gives back the
// system's own getaddrinfo. Tests put a lookup that takes its time here, as
// a resolver that does not answer does, or one that answers addresses of
// their own.
typedef int (*AddressLookupFunc)(const char *node, const char *service, const struct addrinfo *hints,
				 struct addrinfo **res);
void SetAddressLookup(AddressLookupFunc pLookup);

// The host and port a service name is connected to: its proxy's for a
// proxied name, else its own.
const char *ConnectHost(CServiceName *pName);
int ConnectPort(CServiceName *pName);

// Starts a connect on the non-blocking socket: 0 when connected at once, 1
// when in progress, -1 on failure with errno set.
int StartConnect(int fd, const CSocketAddress &address);

// Waits until the socket is writable or nMilliseconds pass: 1 writable, 0
// timed out, -1 failed.
int WaitWritable(int fd, int nMilliseconds);

// True when the socket has a peer (the connect completed).
bool HasPeer(int fd);

// Closes the descriptor, keeping errno.
void CloseSocket(int fd);

// Ends the socket's connection on the wire (or the connect under way), then
// closes the descriptor, keeping errno. A close alone ends nothing while a
// copy of the descriptor lives on elsewhere, as in a child made by fork.
void EndConnection(int fd);

#endif

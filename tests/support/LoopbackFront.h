// LoopbackFront.h: listeners and ports on loopback for the network tests:
// a front that listens (and accepts when asked), a port that refuses, and a
// front that completes no connection (its listen backlog is full) until it
// is told to accept; and a look at whether a peer has ended a connection.
#ifndef PELKO_TEST_LOOPBACKFRONT_H
#define PELKO_TEST_LOOPBACKFRONT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// True when the peer of the connected socket has ended the connection, by a
// close (read as the end) or a reset (read as an error); it waits for
// nothing and takes no byte.
inline bool PeerEnded(int fd)
{
	char c;
	ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
	return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A socket bound to a loopback address (127.0.0.1 unless another is given;
// an IPv6 one such as ::1 makes an IPv6 socket) on the port given, or on one
// of the system's choice; listening with the given backlog unless listen is
// false, when connections to it are refused. Bound() is false when the
// address or port could not be had.
class CLoopbackPort
{
public:
	explicit CLoopbackPort(bool listening = true, int backlog = 16, const std::string &host = "127.0.0.1",
			       int port = 0)
		: m_host(host)
	{
		bool bIPv6 = host.find(':') != std::string::npos;
		m_fd = socket(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
		struct sockaddr_storage address;
		memset(&address, 0, sizeof(address));
		socklen_t length;
		if (bIPv6) {
			struct sockaddr_in6 *pIn6 = reinterpret_cast<struct sockaddr_in6 *>(&address);
			pIn6->sin6_family = AF_INET6;
			inet_pton(AF_INET6, host.c_str(), &pIn6->sin6_addr);
			pIn6->sin6_port = htons(static_cast<unsigned short>(port));
			length = sizeof(*pIn6);
		} else {
			struct sockaddr_in *pIn = reinterpret_cast<struct sockaddr_in *>(&address);
			pIn->sin_family = AF_INET;
			inet_pton(AF_INET, host.c_str(), &pIn->sin_addr);
			pIn->sin_port = htons(static_cast<unsigned short>(port));
			length = sizeof(*pIn);
		}
		m_bBound = bind(m_fd, reinterpret_cast<struct sockaddr *>(&address), length) == 0;
		getsockname(m_fd, reinterpret_cast<struct sockaddr *>(&address), &length);
		m_port = ntohs(bIPv6 ? reinterpret_cast<struct sockaddr_in6 *>(&address)->sin6_port
				     : reinterpret_cast<struct sockaddr_in *>(&address)->sin_port);
		if (listening)
			listen(m_fd, backlog);
	}
	~CLoopbackPort()
	{
		for (int fd : m_accepted)
			close(fd);
		if (m_fd >= 0)
			close(m_fd);
	}
	CLoopbackPort(const CLoopbackPort &) = delete;
	CLoopbackPort &operator=(const CLoopbackPort &) = delete;

	bool Bound() const { return m_bBound; }
	int Port() const { return m_port; }
	int Fd() const { return m_fd; }
	// "tcp://127.0.0.1:<port>" (or another channel word).
	std::string Address(const char *channel = "tcp") const
	{
		return std::string(channel) + "://" + m_host + ":" + std::to_string(m_port);
	}
	// Accepts one connection, waiting at most the time given; -1 when none.
	int Accept(int nMilliseconds = 2000)
	{
		struct pollfd entry = {m_fd, POLLIN, 0};
		if (poll(&entry, 1, nMilliseconds) <= 0)
			return -1;
		int fd = accept(m_fd, nullptr, nullptr);
		if (fd >= 0)
			m_accepted.push_back(fd);
		return fd;
	}
	// Stops listening: later connects are refused.
	void Close()
	{
		close(m_fd);
		m_fd = -1;
	}

private:
	std::string m_host;
	int m_fd;
	int m_port;
	bool m_bBound;
	std::vector<int> m_accepted;
};

// A front whose listen backlog is full: the handshake of a further connection
// never completes (its SYN is dropped, and the connect stays in SYN_SENT), as
// with a front that does not answer, until AcceptFor empties the queue. It
// listens on 127.0.0.1 unless another IPv4 loopback address is given, on the
// port given or one of the system's choice; Bound() is false (and the front
// not silent) when the address or port could not be had.
class CSilentFront
{
public:
	explicit CSilentFront(const std::string &host = "127.0.0.1", int port = 0) : m_port(true, 0, host, port)
	{
		memset(&m_address, 0, sizeof(m_address));
		if (!m_port.Bound() || inet_pton(AF_INET, host.c_str(), &m_address) != 1)
			return;
		for (int i = 0; i < 8; i++) {
			int fd = socket(AF_INET, SOCK_STREAM, 0);
			fcntl(fd, F_SETFL, O_NONBLOCK);
			struct sockaddr_in address;
			memset(&address, 0, sizeof(address));
			address.sin_family = AF_INET;
			address.sin_addr = m_address;
			address.sin_port = htons(static_cast<unsigned short>(m_port.Port()));
			connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address));
			m_fillers.push_back(fd);
			socklen_t length = sizeof(address);
			getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length);
			m_fillerPorts.push_back(ntohs(address.sin_port));
			struct pollfd entry = {fd, POLLOUT, 0};
			if (poll(&entry, 1, 100) == 0) {
				m_bSilent = true;  // this one hangs: the backlog is full
				break;
			}
		}
	}
	~CSilentFront()
	{
		for (int fd : m_fillers)
			close(fd);
		for (int fd : m_held)
			close(fd);
	}
	bool Bound() const { return m_port.Bound(); }
	bool IsSilent() const { return m_bSilent; }
	std::string Address() const { return m_port.Address(); }
	int Port() const { return m_port.Port(); }
	// True when the local port is one of the front's own filling connections.
	bool IsFiller(int nLocalPort) const
	{
		return std::find(m_fillerPorts.begin(), m_fillerPorts.end(), nLocalPort) != m_fillerPorts.end();
	}

	// How many connects to the front (its address and port), other than its
	// fillers, are in SYN_SENT, as the system's table of TCP sockets (Linux)
	// shows; -1 when there is no such table.
	int Connecting() const
	{
		FILE *f = fopen("/proc/net/tcp", "r");
		if (f == nullptr)
			return -1;
		int n = 0;
		char line[512];
		while (fgets(line, sizeof(line), f) != nullptr) {
			// The table shows an address as its four bytes read as one
			// number of this machine, as s_addr holds them.
			unsigned int localPort, remoteAddress, remotePort, state;
			if (sscanf(line, " %*d: %*x:%x %x:%x %x", &localPort, &remoteAddress, &remotePort, &state) == 4 &&
			    remoteAddress == m_address.s_addr && static_cast<int>(remotePort) == Port() &&
			    state == 2 /* SYN_SENT */ &&
			    !IsFiller(static_cast<int>(localPort)))
				n++;
		}
		fclose(f);
		return n;
	}

	// Accepts every connection that comes within the time given: those of
	// its own fillers it closes, the others it keeps.
	void AcceptFor(int nMilliseconds)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
		for (;;) {
			int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
							    end - std::chrono::steady_clock::now())
							    .count());
			if (left <= 0)
				return;
			struct sockaddr_in peer;
			socklen_t length = sizeof(peer);
			struct pollfd entry = {m_port.Fd(), POLLIN, 0};
			if (poll(&entry, 1, left) <= 0)
				continue;
			int fd = accept(m_port.Fd(), reinterpret_cast<struct sockaddr *>(&peer), &length);
			if (fd < 0)
				continue;
			if (IsFiller(ntohs(peer.sin_port)))
				close(fd);
			else
				m_held.push_back(fd);
		}
	}
	// How many of the connections AcceptFor kept are still established: their
	// clients have neither closed nor reset them.
	int Established() const
	{
		int n = 0;
		for (int fd : m_held) {
			struct tcp_info info;
			socklen_t length = sizeof(info);
			if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_ESTABLISHED)
				n++;
		}
		return n;
	}

private:
	CLoopbackPort m_port;
	struct in_addr m_address;
	std::vector<int> m_fillers;
	std::vector<int> m_fillerPorts;
	std::vector<int> m_held;
	bool m_bSilent = false;
};

#endif

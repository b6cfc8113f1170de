// UdpPeer.h: a UDP socket on 127.0.0.1 at a port of the system's choice, for
// tests that play the other end of a datagram channel. Every wait is bounded.
#ifndef PELKO_TEST_UDPPEER_H
#define PELKO_TEST_UDPPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

class CUdpPeer
{
public:
	// nPort 0: a port of the system's choice.
	explicit CUdpPeer(int nPort = 0)
	{
		m_fd = socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in addr;
		memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons(static_cast<unsigned short>(nPort));
		m_bBound = bind(m_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
		socklen_t length = sizeof(m_addr);
		memset(&m_addr, 0, sizeof(m_addr));
		getsockname(m_fd, reinterpret_cast<struct sockaddr *>(&m_addr), &length);
		memset(&m_last, 0, sizeof(m_last));
	}
	bool IsBound() const { return m_bBound; }
	~CUdpPeer() { close(m_fd); }
	CUdpPeer(const CUdpPeer &) = delete;
	CUdpPeer &operator=(const CUdpPeer &) = delete;

	int GetPort() const { return ntohs(m_addr.sin_port); }
	const struct sockaddr_in &GetAddress() const { return m_addr; }
	// "udpp://127.0.0.1:<port>".
	std::string Location() const { return "udpp://127.0.0.1:" + std::to_string(GetPort()); }

	// One datagram within the time, its sender remembered; false when none.
	bool Receive(std::string &datagram, int nTimeoutMs)
	{
		struct pollfd p = {m_fd, POLLIN, 0};
		if (poll(&p, 1, nTimeoutMs) <= 0)
			return false;
		char buffer[4096];
		socklen_t length = sizeof(m_last);
		ssize_t n = recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<struct sockaddr *>(&m_last), &length);
		if (n < 0)
			return false;
		datagram.assign(buffer, static_cast<size_t>(n));
		return true;
	}
	// The datagrams that arrive within the time; with one awaited, up to that
	// one (then the last).
	std::vector<std::string> ReceiveFor(int nMs, const std::string &awaited = std::string())
	{
		std::vector<std::string> received;
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
		std::string datagram;
		for (;;) {
			int left = static_cast<int>(
				std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
			if (left <= 0)
				return received;
			if (!Receive(datagram, left))
				continue;
			received.push_back(datagram);
			if (!awaited.empty() && datagram == awaited)
				return received;
		}
	}
	// Counts the datagrams that arrive within the time.
	int CountFor(int nMs) { return static_cast<int>(ReceiveFor(nMs).size()); }
	// Sends to the sender of the last datagram received.
	bool Reply(const std::string &datagram) { return SendTo(m_last, datagram); }
	bool SendTo(const struct sockaddr_in &to, const std::string &datagram)
	{
		return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const struct sockaddr *>(&to),
			      sizeof(to)) == static_cast<ssize_t>(datagram.size());
	}
	const struct sockaddr_in &GetLastSender() const { return m_last; }

private:
	int m_fd;
	bool m_bBound;
	struct sockaddr_in m_addr;
	struct sockaddr_in m_last;
};

#endif

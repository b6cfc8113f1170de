// LoopbackServer.h: a small scripted TCP server for tests, listening on a
// loopback address (127.0.0.x or ::1) on a port of the system's choice. Each
// accepted connection is handed, one after the other, to the script on the
// server's own thread; every wait is bounded, and Stop ends the thread.
#ifndef PELKO_TEST_LOOPBACKSERVER_H
#define PELKO_TEST_LOOPBACKSERVER_H

#include "BoundedWait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CLoopbackServer
{
public:
	// What a script may do with its connection.
	class CConnection
	{
	public:
		CConnection(CLoopbackServer *pServer, int fd) : m_pServer(pServer), m_fd(fd) {}

		// Reads until nWanted bytes came, the peer closed, or nTimeoutMs
		// passed; returns what was read.
		std::string Read(size_t nWanted, int nTimeoutMs)
		{
			std::string got;
			auto end = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
			while (got.size() < nWanted && !m_pServer->m_bStop)
			{
				int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
				if (left <= 0)
					break;
				struct pollfd p = {m_fd, POLLIN, 0};
				if (poll(&p, 1, left < 20 ? left : 20) <= 0)
					continue;
				char buf[4096];
				size_t want = nWanted - got.size();
				ssize_t n = read(m_fd, buf, want < sizeof(buf) ? want : sizeof(buf));
				if (n <= 0)
				{
					m_bPeerClosed = true;
					break;
				}
				got.append(buf, (size_t)n);
			}
			return got;
		}
		bool Write(const std::string &bytes) { return Write(bytes.data(), bytes.size()); }
		bool Write(const char *p, size_t n)
		{
			while (n > 0)
			{
				ssize_t w = send(m_fd, p, n, MSG_NOSIGNAL);
				if (w <= 0)
					return false;
				p += w;
				n -= (size_t)w;
			}
			return true;
		}
		// Waits until the peer closes, the server stops or nTimeoutMs pass;
		// true when the peer closed.
		bool WaitPeerClose(int nTimeoutMs)
		{
			if (m_bPeerClosed)
				return true;
			auto end = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
			while (!m_pServer->m_bStop && Clock::now() < end)
			{
				struct pollfd p = {m_fd, POLLIN, 0};
				if (poll(&p, 1, 20) <= 0)
					continue;
				char buf[256];
				ssize_t n = read(m_fd, buf, sizeof(buf));
				if (n <= 0)
					return m_bPeerClosed = true;
			}
			return false;
		}
		static void Sleep(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

	private:
		CLoopbackServer *m_pServer;
		int m_fd;
		bool m_bPeerClosed = false;
	};

	typedef std::function<void(CConnection &)> Script;

	// Listens on the loopback address (127.0.0.x or ::1), on the port given
	// or, with 0, on one the system picks.
	explicit CLoopbackServer(const char *pszHost = "127.0.0.1", int nPort = 0)
	{
		if (!Open(pszHost, nPort))
			Close();
	}
	~CLoopbackServer()
	{
		Stop();
		Close();
	}

	bool IsListening() const { return m_listen >= 0; }
	int GetPort() const { return m_port; }

	// Starts accepting; each connection runs the script, then is closed.
	void Start(Script script)
	{
		m_script = script;
		m_thread = std::thread([this] { Run(); });
	}
	// Ends the thread (a running script sees the stop at its next wait).
	void Stop()
	{
		m_bStop = true;
		if (m_thread.joinable())
			m_thread.join();
	}

	// Connections accepted so far.
	int GetAccepted() const { return m_nAccepted; }
	// The bytes a script recorded, per connection.
	void Record(const std::string &text)
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		m_records.push_back(text);
	}
	std::vector<std::string> GetRecords()
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		return m_records;
	}

	// Polls the condition until it holds or nTimeoutMs pass.
	static bool WaitFor(const std::function<bool()> &condition, int nTimeoutMs)
	{
		return WaitUntil(condition, nTimeoutMs);
	}

private:
	typedef std::chrono::steady_clock Clock;

	bool Open(const char *pszHost, int nPort)
	{
		bool v6 = strchr(pszHost, ':') != nullptr;
		m_listen = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
		if (m_listen < 0)
			return false;
		int one = 1;
		setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		struct sockaddr_storage ss = {};
		socklen_t len;
		if (v6)
		{
			struct sockaddr_in6 *a = (struct sockaddr_in6 *)&ss;
			a->sin6_family = AF_INET6;
			a->sin6_port = htons((unsigned short)nPort);
			if (inet_pton(AF_INET6, pszHost, &a->sin6_addr) != 1 || !IN6_IS_ADDR_LOOPBACK(&a->sin6_addr))
				return false;
			len = sizeof(*a);
		}
		else
		{
			struct sockaddr_in *a = (struct sockaddr_in *)&ss;
			a->sin_family = AF_INET;
			a->sin_port = htons((unsigned short)nPort);
			if (inet_pton(AF_INET, pszHost, &a->sin_addr) != 1 || (ntohl(a->sin_addr.s_addr) >> 24) != 127)
				return false;
			len = sizeof(*a);
		}
		if (bind(m_listen, (struct sockaddr *)&ss, len) != 0 || listen(m_listen, 8) != 0)
			return false;
		len = sizeof(ss);
		getsockname(m_listen, (struct sockaddr *)&ss, &len);
		m_port = v6 ? ntohs(((struct sockaddr_in6 *)&ss)->sin6_port) : ntohs(((struct sockaddr_in *)&ss)->sin_port);
		return true;
	}
	void Close()
	{
		if (m_listen >= 0)
			close(m_listen);
		m_listen = -1;
	}
	void Run()
	{
		while (!m_bStop && m_listen >= 0)
		{
			struct pollfd p = {m_listen, POLLIN, 0};
			if (poll(&p, 1, 10) <= 0)
				continue;
			int fd = accept(m_listen, nullptr, nullptr);
			if (fd < 0)
				continue;
			int one = 1;
			setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			m_nAccepted++;
			CConnection connection(this, fd);
			if (m_script)
				m_script(connection);
			close(fd);
		}
	}

	int m_listen = -1;
	int m_port = 0;
	std::atomic<bool> m_bStop{false};
	std::atomic<int> m_nAccepted{0};
	Script m_script;
	std::thread m_thread;
	std::mutex m_mutex;
	std::vector<std::string> m_records;
};

#endif

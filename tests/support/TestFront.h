// TestFront.h: the loopback test front (tools/testfront/testfront.py) as a
// child process of a test. It is started on 127.0.0.1 (or, with the
// options "--host" "::1", on ::1) with port 0; Start waits, bounded, for its
// "listening 127.0.0.1:<port>" ("listening ::1:<port>") line. The front is
// stopped (terminated, then killed when it does not end in time) when the
// object goes. Its event lines go to a log file that Log() returns, so a
// failing test can show what the front saw.
#ifndef PELKO_TEST_TESTFRONT_H
#define PELKO_TEST_TESTFRONT_H

#include "SourceTree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

class CTestFront
{
public:
	// script: another front of the same start protocol (path relative to
	// the source tree), for tests that need a front of their own.
	explicit CTestFront(const std::string &script = "tools/testfront/testfront.py") : m_script(script) {}
	~CTestFront()
	{
		Stop();
		if (!m_logPath.empty())
			unlink(m_logPath.c_str());
	}

	CTestFront(const CTestFront &) = delete;
	CTestFront &operator=(const CTestFront &) = delete;

	// Starts the front with the options given (each one argument); true once
	// it listens, within timeoutMs.
	bool Start(const std::vector<std::string> &options = {}, int timeoutMs = 10000)
	{
		Stop();
		if (!m_logPath.empty())
			unlink(m_logPath.c_str());
		char logName[] = "/tmp/pelko-testfront-XXXXXX";
		int logFd = mkstemp(logName);
		if (logFd < 0)
			return false;
		m_logPath = logName;
		int out[2];
		if (pipe(out) != 0) {
			close(logFd);
			return false;
		}
		std::string script = SourceTreePath(m_script);
		std::vector<std::string> args = {"/usr/bin/python3", script, "--port", "0"};
		args.insert(args.end(), options.begin(), options.end());
		std::vector<char *> argv;
		for (std::string &a : args)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		posix_spawn_file_actions_adddup2(&actions, logFd, 2);
		posix_spawn_file_actions_addclose(&actions, out[0]);
		pid_t pid = -1;
		int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		close(out[1]);
		close(logFd);
		if (rc != 0) {
			close(out[0]);
			return false;
		}
		m_pid = pid;
		m_stdout = out[0];
		return ReadPort(timeoutMs);
	}

	// Terminates the front and waits for it (at most about 2 s).
	void Stop()
	{
		if (m_pid > 0) {
			kill(m_pid, SIGTERM);
			bool ended = false;
			for (int i = 0; i < 200 && !ended; i++) {
				if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
					ended = true;
				else
					std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			if (!ended) {
				kill(m_pid, SIGKILL);
				waitpid(m_pid, nullptr, 0);
			}
			m_pid = -1;
		}
		if (m_stdout >= 0) {
			close(m_stdout);
			m_stdout = -1;
		}
	}

	int Port() const { return m_port; }
	// The address to register with the API (of a front on 127.0.0.1).
	std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

	// What the front has written on standard error so far.
	std::string Log() const
	{
		std::string text;
		FILE *f = fopen(m_logPath.c_str(), "rb");
		if (f == nullptr)
			return text;
		char chunk[4096];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
			text.append(chunk, n);
		fclose(f);
		return text;
	}

	// Waits, bounded, until the log holds the text.
	bool WaitForLog(const std::string &text, int timeoutMs = 5000) const
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (std::chrono::steady_clock::now() < deadline) {
			if (Log().find(text) != std::string::npos)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return Log().find(text) != std::string::npos;
	}

private:
	bool ReadPort(int timeoutMs)
	{
		std::string line;
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (std::chrono::steady_clock::now() < deadline) {
			int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
							    deadline - std::chrono::steady_clock::now())
							    .count());
			pollfd pfd = {m_stdout, POLLIN, 0};
			if (poll(&pfd, 1, left > 0 ? left : 0) <= 0)
				break;
			char c;
			ssize_t n = read(m_stdout, &c, 1);
			if (n <= 0)
				break;
			if (c != '\n') {
				line += c;
				continue;
			}
			for (const char *prefix : {"listening 127.0.0.1:", "listening ::1:"}) {
				if (line.compare(0, strlen(prefix), prefix) == 0) {
					m_port = atoi(line.c_str() + strlen(prefix));
					return m_port > 0;
				}
			}
			line.clear();
		}
		return false;
	}

	std::string m_script;
	pid_t m_pid = -1;
	int m_stdout = -1;
	int m_port = 0;
	std::string m_logPath;
};

#endif

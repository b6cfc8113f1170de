// ProgramCopy.h: child processes of a test. A copy of the running test
// program, started with arguments of the test's (the copy's own main then
// runs one scenario in place of the tests), and a bounded wait for a child,
// which is killed when it does not end in time.
#ifndef PELKO_TEST_PROGRAMCOPY_H
#define PELKO_TEST_PROGRAMCOPY_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// Starts a copy of this program with the arguments given, the descriptors
// in closed closed in the copy, and (ownGroup) in a process group of its own.
// The copy's pid, or -1 when it could not be started.
inline pid_t StartProgramCopy(const std::vector<std::string> &arguments, const std::vector<int> &closed = {},
			      bool ownGroup = false)
{
	char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		return -1;
	self[n] = '\0';
	std::vector<std::string> args = {self};
	args.insert(args.end(), arguments.begin(), arguments.end());
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	for (int fd : closed)
		posix_spawn_file_actions_addclose(&actions, fd);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	if (ownGroup) {
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
		posix_spawnattr_setpgroup(&attributes, 0);
	}
	pid_t pid = -1;
	int rc = posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	return rc == 0 ? pid : -1;
}

// The child's exit status, 128 + n when signal n ended it, or -1 when it had
// not ended within timeoutMs and was killed (with its process group, when
// group says it leads one).
inline int WaitForChild(pid_t pid, int timeoutMs, bool group = false)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	int status = 0;
	while (std::chrono::steady_clock::now() < deadline) {
		pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		if (done < 0)
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(group ? -pid : pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

#endif

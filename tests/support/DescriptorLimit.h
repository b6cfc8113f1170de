// DescriptorLimit.h: raises the process's descriptor limit for tests that
// need descriptor numbers above 1024 (CDescriptorLimit), or lowers it for
// tests of what a process with a small limit does (CDescriptorCap), and
// restores it afterwards; CFileOpener stands for the rest of such a process.
#ifndef TESTS_DESCRIPTORLIMIT_H
#define TESTS_DESCRIPTORLIMIT_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class CDescriptorLimit
{
public:
	// Raises the soft limit to at least `wanted`; Raised() tells whether the
	// limit now allows it.
	explicit CDescriptorLimit(rlim_t wanted)
	{
		m_saved = getrlimit(RLIMIT_NOFILE, &m_old) == 0;
		if (!m_saved)
			return;
		if (m_old.rlim_cur >= wanted) {
			m_raised = true;
			return;
		}
		if (m_old.rlim_max < wanted)
			return;
		struct rlimit raised = m_old;
		raised.rlim_cur = wanted;
		m_raised = setrlimit(RLIMIT_NOFILE, &raised) == 0;
	}
	~CDescriptorLimit()
	{
		if (m_saved)
			setrlimit(RLIMIT_NOFILE, &m_old);
	}
	bool Raised() const { return m_raised; }

private:
	struct rlimit m_old;
	bool m_saved = false;
	bool m_raised = false;
};

// Sets the soft limit to `cap` (at most the hard limit); Capped() tells
// whether it was set.
class CDescriptorCap
{
public:
	explicit CDescriptorCap(rlim_t cap)
	{
		m_saved = getrlimit(RLIMIT_NOFILE, &m_old) == 0;
		if (!m_saved || m_old.rlim_max < cap)
			return;
		struct rlimit capped = m_old;
		capped.rlim_cur = cap;
		m_capped = setrlimit(RLIMIT_NOFILE, &capped) == 0;
	}
	~CDescriptorCap()
	{
		if (m_saved)
			setrlimit(RLIMIT_NOFILE, &m_old);
	}
	bool Capped() const { return m_capped; }

private:
	struct rlimit m_old;
	bool m_saved = false;
	bool m_capped = false;
};

// The descriptors the process has open now.
inline int OpenDescriptors()
{
	DIR *dir = opendir("/proc/self/fd");
	if (dir == nullptr)
		return -1;
	int n = 0;
	while (readdir(dir) != nullptr)
		n++;
	closedir(dir);
	return n - 3;  // ".", ".." and the directory's own descriptor
}

// The rest of the process: a thread that opens and closes a file, again and
// again, and notes the most descriptors the process held.
class CFileOpener
{
public:
	void Start()
	{
		m_thread = std::thread([this] {
			int nPass = 0;
			while (!m_bStop.load()) {
				int fd = open("/dev/null", O_RDONLY);
				if (fd < 0) {
					m_nFailed++;
				} else {
					m_nOpened++;
					close(fd);
				}
				if (++nPass % 20 == 0)
					m_nPeak.store(std::max(m_nPeak.load(), OpenDescriptors()));
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
		});
	}
	void Stop()
	{
		m_bStop = true;
		if (m_thread.joinable())
			m_thread.join();
	}
	~CFileOpener() { Stop(); }

	std::atomic<int> m_nOpened{0};
	std::atomic<int> m_nFailed{0};
	std::atomic<int> m_nPeak{0};

private:
	std::atomic<bool> m_bStop{false};
	std::thread m_thread;
};

#endif

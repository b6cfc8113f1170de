// DescriptorLimit.h: raises the process's descriptor limit for tests that
// need descriptor numbers above 1024, or sets it for tests of what a process
// with a small limit does, and restores it afterwards; CFileOpener stands for the rest of such a process.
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
	enum EMode {
		AT_LEAST,  // raises the soft limit to at least the number
		EXACTLY,   // sets the soft limit to the number, lower or higher
	};
	// InForce() tells whether the limit is now as asked.
	explicit CDescriptorLimit(rlim_t wanted, EMode mode = AT_LEAST)
	{
		m_saved = getrlimit(RLIMIT_NOFILE, &m_old) == 0;
		if (!m_saved)
			return;
		if (mode == AT_LEAST && m_old.rlim_cur >= wanted) {
			m_inForce = true;
			return;
		}
		if (m_old.rlim_max < wanted)
			return;
		struct rlimit changed = m_old;
		changed.rlim_cur = wanted;
		m_inForce = setrlimit(RLIMIT_NOFILE, &changed) == 0;
	}
	~CDescriptorLimit()
	{
		if (m_saved)
			setrlimit(RLIMIT_NOFILE, &m_old);
	}
	bool InForce() const { return m_inForce; }

private:
	struct rlimit m_old;
	bool m_saved = false;
	bool m_inForce = false;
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

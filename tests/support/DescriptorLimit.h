// DescriptorLimit.h: raises the process's descriptor limit for tests that
// need descriptor numbers above 1024 (CDescriptorLimit), or lowers it for
// tests of what a process with a small limit does (CDescriptorCap), and
// restores it afterwards.
#ifndef TESTS_DESCRIPTORLIMIT_H
#define TESTS_DESCRIPTORLIMIT_H

#include <sys/resource.h>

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

#endif

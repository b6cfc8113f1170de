// FakeClock.h: a settable clock for dispatchers under test. Install it with
// CEventDispatcher::SetClock(ReadFakeClock) before the first timer and before
// Create; then move time with SetFakeClockMs. One clock for the process.
#ifndef PELKO_TEST_FAKECLOCK_H
#define PELKO_TEST_FAKECLOCK_H

#include <atomic>
#include <ctime>

inline std::atomic<unsigned long long> &FakeClockMs()
{
	static std::atomic<unsigned long long> s_ms(0);
	return s_ms;
}

inline void SetFakeClockMs(unsigned long long ms)
{
	FakeClockMs().store(ms);
}

inline void ReadFakeClock(struct timespec *pNow)
{
	unsigned long long ms = FakeClockMs().load();
	pNow->tv_sec = static_cast<time_t>(ms / 1000);
	pNow->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
}

#endif

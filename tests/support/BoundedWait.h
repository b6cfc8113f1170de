// BoundedWait.h: waits for what other threads, processes or the network are
// to bring about, polled every few milliseconds. WaitUntil gives a thing
// time to happen, as long as a loaded machine running several tests at once
// may need, and returns as soon as it has; HoldsFor then checks that nothing
// more comes for a while.
#ifndef PELKO_TEST_BOUNDEDWAIT_H
#define PELKO_TEST_BOUNDEDWAIT_H

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition until it holds, at most timeoutMs; true when it held.
inline bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (std::chrono::steady_clock::now() < deadline) {
		if (condition())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return condition();
}

// Polls the condition throughout spanMs, from now to the end of the span;
// true when it held at every look.
inline bool HoldsFor(const std::function<bool()> &condition, int spanMs)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(spanMs);
	while (std::chrono::steady_clock::now() < end) {
		if (!condition())
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return condition();
}

#endif

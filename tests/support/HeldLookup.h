// HeldLookup.h: a resolver that does not answer, in place of the library's
// host-name lookup while the object lives. Each lookup is counted, takes the
// hold given (the resolver's time-out, in effect) and then fails, as a
// lookup that timed out does; no name is looked up anywhere. Addresses in
// dotted form never get here: the library converts them without a lookup.
#ifndef PELKO_TEST_HELDLOOKUP_H
#define PELKO_TEST_HELDLOOKUP_H

#include "TcpSocket.h"

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <thread>

class CHeldLookup
{
public:
	explicit CHeldLookup(int nHoldMs)
	{
		s_nHoldMs.store(nHoldMs);
		s_nStarted.store(0);
		SetAddressLookup(&Lookup);
	}
	// Lookups still in flight finish by themselves: the state they use is
	// the process's, not the object's.
	~CHeldLookup() { SetAddressLookup(nullptr); }

	CHeldLookup(const CHeldLookup &) = delete;
	CHeldLookup &operator=(const CHeldLookup &) = delete;

	// Lookups begun so far, and those not yet over.
	int Started() const { return s_nStarted.load(); }
	int InFlight() const { return s_nInFlight.load(); }

private:
	static int Lookup(const char *, const char *, const struct addrinfo *, struct addrinfo **ppResult)
	{
		*ppResult = nullptr;
		s_nStarted++;
		s_nInFlight++;
		std::this_thread::sleep_for(std::chrono::milliseconds(s_nHoldMs.load()));
		s_nInFlight--;
		return EAI_AGAIN;
	}

	static inline std::atomic<int> s_nHoldMs{0};
	static inline std::atomic<int> s_nStarted{0};
	static inline std::atomic<int> s_nInFlight{0};
};

#endif

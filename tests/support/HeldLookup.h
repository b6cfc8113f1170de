// HeldLookup.h: the test's own resolver, in place of the library's host-name
// lookup while the object lives. Each lookup is counted. A name given an
// answer gets it after its delay: the numeric addresses listed, in their
// order, with the port asked for. Any other name takes the hold given (the
// resolver's time-out, in effect) and then fails, as a lookup that timed out
// does. No name is looked up anywhere: the answers are built from numeric
// addresses, which need no resolver. Addresses in numeric form never get
// here: the library converts them without a lookup. EndHolds ends every
// hold at once, of the lookups in flight and of those after them, so that an
// owner that held names for as long as it ran need not wait for the holds
// when it stops. Once the object is gone,
// every name is refused at once, so that an API a test stops only later
// (in its tear-down, or after a failed check) hands no name to the system's
// resolver either.
#ifndef PELKO_TEST_HELDLOOKUP_H
#define PELKO_TEST_HELDLOOKUP_H

#include "TcpSocket.h"

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHeldLookup
{
public:
	explicit CHeldLookup(int nHoldMs)
	{
		s_nHoldMs.store(nHoldMs);
		s_nStarted.store(0);
		{
			std::lock_guard<std::mutex> lock(HoldMutex());
			s_bHoldsEnded = false;
		}
		{
			std::lock_guard<std::mutex> lock(s_mutex);
			s_answers.clear();
			s_startedByName.clear();
		}
		SetAddressLookup(&Lookup);
	}
	// Lookups still in flight finish by themselves: the state they use is
	// the process's, not the object's.
	~CHeldLookup() { SetAddressLookup(&Refuse); }

	CHeldLookup(const CHeldLookup &) = delete;
	CHeldLookup &operator=(const CHeldLookup &) = delete;

	// The name is answered after nDelayMs with these numeric addresses
	// ("127.0.0.2", "::1"), each of the family asked for.
	void Answer(const std::string &name, int nDelayMs, const std::vector<std::string> &addresses)
	{
		std::lock_guard<std::mutex> lock(s_mutex);
		s_answers[name] = CAnswer{nDelayMs, addresses};
	}

	// Lookups begun so far (of one name), and those not yet over.
	int Started() const { return s_nStarted.load(); }
	int Started(const std::string &name) const
	{
		std::lock_guard<std::mutex> lock(s_mutex);
		auto found = s_startedByName.find(name);
		return found == s_startedByName.end() ? 0 : found->second;
	}
	int InFlight() const { return s_nInFlight.load(); }

	// Every lookup held from now on ends at once.
	void EndHolds()
	{
		{
			std::lock_guard<std::mutex> lock(HoldMutex());
			s_bHoldsEnded = true;
		}
		HoldEnded().notify_all();
	}

private:
	struct CAnswer
	{
		int nDelayMs;
		std::vector<std::string> addresses;
	};

	static int Lookup(const char *pszName, const char *pszService, const struct addrinfo *pHints,
			  struct addrinfo **ppResult)
	{
		*ppResult = nullptr;
		CAnswer answer{s_nHoldMs.load(), {}};
		bool bAnswered;
		{
			std::lock_guard<std::mutex> lock(s_mutex);
			s_startedByName[pszName]++;
			auto found = s_answers.find(pszName);
			bAnswered = found != s_answers.end();
			if (bAnswered)
				answer = found->second;
		}
		s_nStarted++;
		s_nInFlight++;
		{
			std::unique_lock<std::mutex> lock(HoldMutex());
			HoldEnded().wait_for(lock, std::chrono::milliseconds(answer.nDelayMs), [] { return s_bHoldsEnded; });
		}
		int rc = bAnswered ? Build(answer.addresses, pszService, pHints, ppResult) : EAI_AGAIN;
		s_nInFlight--;
		return rc;
	}

	// Chains the numeric conversions of the addresses into one answer that
	// freeaddrinfo frees whole.
	static int Build(const std::vector<std::string> &addresses, const char *pszService,
			 const struct addrinfo *pHints, struct addrinfo **ppResult)
	{
		struct addrinfo hints;
		memset(&hints, 0, sizeof(hints));
		hints.ai_family = pHints->ai_family;
		hints.ai_socktype = pHints->ai_socktype;
		hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
		struct addrinfo **ppTail = ppResult;
		for (const std::string &address : addresses) {
			struct addrinfo *pOne = nullptr;
			if (getaddrinfo(address.c_str(), pszService, &hints, &pOne) != 0)
				continue;
			*ppTail = pOne;
			while (*ppTail != nullptr)
				ppTail = &(*ppTail)->ai_next;
		}
		return *ppResult != nullptr ? 0 : EAI_NONAME;
	}

	static int Refuse(const char *, const char *, const struct addrinfo *, struct addrinfo **ppResult)
	{
		*ppResult = nullptr;
		return EAI_NONAME;
	}

	static inline std::mutex s_mutex;
	// Never destroyed: a child made by fork while lookups are held has none
	// of their threads, and the destruction of a condition variable with
	// waiters at its exit would wait for them for ever.
	static std::mutex &HoldMutex()
	{
		static std::mutex *pMutex = new std::mutex;
		return *pMutex;
	}
	static std::condition_variable &HoldEnded()
	{
		static std::condition_variable *pEnded = new std::condition_variable;
		return *pEnded;
	}
	static inline bool s_bHoldsEnded = false;
	static inline std::map<std::string, CAnswer> s_answers;
	static inline std::map<std::string, int> s_startedByName;
	static inline std::atomic<int> s_nHoldMs{0};
	static inline std::atomic<int> s_nStarted{0};
	static inline std::atomic<int> s_nInFlight{0};
};

#endif

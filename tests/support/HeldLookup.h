// HeldLookup.h: the test's own resolver, in place of the library's host-name
// lookup while the object lives. Each lookup is counted. A name given an
// answer gets it after its delay: the numeric addresses listed, in their
// order, with the port asked for. Any other name takes the hold given (the
// resolver's time-out, in effect) and then fails, as a lookup that timed out
// does. No name is looked up anywhere: the answers are built from numeric
// addresses, which need no resolver. Addresses in numeric form never get
// here: the library converts them without a lookup.
#ifndef PELKO_TEST_HELDLOOKUP_H
#define PELKO_TEST_HELDLOOKUP_H

#include "TcpSocket.h"

#include <netdb.h>

#include <atomic>
#include <chrono>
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
			std::lock_guard<std::mutex> lock(Mutex());
			Answers().clear();
			StartedByName().clear();
		}
		SetAddressLookup(&Lookup);
	}
	// Lookups still in flight finish by themselves: the state they use is
	// the process's, not the object's.
	~CHeldLookup() { SetAddressLookup(nullptr); }

	CHeldLookup(const CHeldLookup &) = delete;
	CHeldLookup &operator=(const CHeldLookup &) = delete;

	// The name is answered after nDelayMs with these numeric addresses
	// ("127.0.0.2", "::1"), each of the family asked for.
	void Answer(const std::string &name, int nDelayMs, const std::vector<std::string> &addresses)
	{
		std::lock_guard<std::mutex> lock(Mutex());
		Answers()[name] = CAnswer{nDelayMs, addresses};
	}

	// Lookups begun so far (of one name), and those not yet over.
	int Started() const { return s_nStarted.load(); }
	int Started(const std::string &name) const
	{
		std::lock_guard<std::mutex> lock(Mutex());
		auto found = StartedByName().find(name);
		return found == StartedByName().end() ? 0 : found->second;
	}
	int InFlight() const { return s_nInFlight.load(); }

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
			std::lock_guard<std::mutex> lock(Mutex());
			StartedByName()[pszName]++;
			auto found = Answers().find(pszName);
			bAnswered = found != Answers().end();
			if (bAnswered)
				answer = found->second;
		}
		s_nStarted++;
		s_nInFlight++;
		std::this_thread::sleep_for(std::chrono::milliseconds(answer.nDelayMs));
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

	static std::mutex &Mutex()
	{
		static std::mutex mutex;
		return mutex;
	}
	static std::map<std::string, CAnswer> &Answers()
	{
		static std::map<std::string, CAnswer> answers;
		return answers;
	}
	static std::map<std::string, int> &StartedByName()
	{
		static std::map<std::string, int> started;
		return started;
	}

	static inline std::atomic<int> s_nHoldMs{0};
	static inline std::atomic<int> s_nStarted{0};
	static inline std::atomic<int> s_nInFlight{0};
};

#endif

#include "SessionFactory.h"

#include "NetworkFactory.h"
#include "TcpNetworkFactory.h"
#include "TcpSocket.h"
#include "Thread.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <unordered_map>

// Front channels come from the network factory chain, whose TCP factory
// registers itself at load; this reference links it into every program that
// connects fronts.
static CNetworkFactory *const s_pTcpNetworkFactory __attribute__((used)) = &CTcpNetworkFactory::m_instance;

namespace {

std::atomic<int> g_nConnectWaitMs(5000);
std::atomic<int> g_nRetryIntervalMs(5000);

long long NowMs()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}

CAPISessionConnecter::CAPISessionConnecter(const char *pszAddress)
	: m_ServiceName(pszAddress), m_pChannel(nullptr), m_nWork(NO_WORK)
{
}

CChannel *CAPISessionConnecter::ConnectChannel(int fd)
{
	if (m_pChannel == nullptr)
		m_pChannel = CNetworkFactory::GetInstance()->CreateChannel(&m_ServiceName, fd);
	return m_pChannel;
}

void CAPISessionConnecter::ResetChannel(CChannel *pChannel)
{
	if (m_pChannel == pChannel)
		m_pChannel = nullptr;
}

bool CLookupBudget::Take()
{
	if (m_nInFlight >= LOOKUPS_AT_ONCE)
		return false;
	m_nInFlight++;
	return true;
}

void CLookupBudget::Give()
{
	if (m_nInFlight > 0)
		m_nInFlight--;
}

void CAPIConnecterManager::SetConnectWait(int nMilliseconds)
{
	g_nConnectWaitMs.store(nMilliseconds);
}

int CAPIConnecterManager::GetConnectWait()
{
	return g_nConnectWaitMs.load();
}

namespace {

// The line of a front whose address could not be resolved.
void PrintResolveFailure(int nResult, bool bIPv6, const char *pszError)
{
	switch (nResult) {
	case RESOLVE_OK:
	case RESOLVE_NEEDS_LOOKUP:
		break;
	case RESOLVE_BAD_PORT:
		errno = EINVAL;
		perror("Invalid port");
		break;
	case RESOLVE_FAILED:
		fprintf(stderr, "%s: %s\n", bIPv6 ? "Failed getaddrinfo" : "Can not find host by name", pszError);
		break;
	case RESOLVE_EMPTY:
		fprintf(stderr, "Could not connect: %s\n", "no address for the host");
		break;
	default:
		errno = EINVAL;
		perror("Invalid address");
		break;
	}
}

// Resolves a front's address (a name only with bLookUp), printing the line
// of a failure.
int ResolveFront(CServiceName &name, std::vector<CSocketAddress> &addresses, bool bLookUp)
{
	const char *pszError = nullptr;
	int nResult = ResolveAddresses(ConnectHost(&name), ConnectPort(&name), name.IsIPv6(), addresses, &pszError,
				       bLookUp);
	PrintResolveFailure(nResult, name.IsIPv6(), pszError);
	return nResult;
}

// How often the manager looks at its connections and lookups while it has
// any, in milliseconds: an answer, a completed connection and the end of a
// wait are seen within this.
const int CONNECT_WORK_INTERVAL = 10;

}

class CFrontLookup : public CThread
{
public:
	explicit CFrontLookup(const std::string &location) : m_location(location), m_nResult(RESOLVE_FAILED), m_bDone(false)
	{
	}

	const std::string &GetLocation() const { return m_location; }
	// Resolves on the calling thread: the lookup's own, or the connecter's
	// when no thread could be started for it.
	void Lookup()
	{
		CServiceName name(m_location.c_str());
		m_nResult = ResolveFront(name, m_addresses, true);
		m_bDone.store(true, std::memory_order_release);
	}
	void Run() override { Lookup(); }
	// Once true, the result and the addresses stay as they are.
	bool IsDone() const { return m_bDone.load(std::memory_order_acquire); }
	int GetResult() const { return m_nResult; }
	const std::vector<CSocketAddress> &GetAddresses() const { return m_addresses; }

private:
	const std::string m_location;
	int m_nResult;
	std::vector<CSocketAddress> m_addresses;
	std::atomic<bool> m_bDone;
};

struct COpened
{
	int fd;
	long long nDeadline;
	// The work of its front (an index of the manager's).
	size_t nWork;
};

struct CFrontWork
{
	// Valid while the front list has not been cleared since the work began.
	CAPISessionConnecter *pConnecter;
	std::string location;
	// The addresses not yet tried: of an answer, or the front's own.
	std::deque<CSocketAddress> untried;
	// The lookups of its address, once it showed to be a name.
	CNameLookup *pName;
	// The front is given by address (its one address is its own); or the
	// addresses of its answer wait in the turn of the answers.
	bool bByAddress;
	bool bInTurn;
	bool bAwaitingLookup;
	// Connections of the front under way.
	int nOpen;
	// The attempt that visited the front last, and the one that counts it
	// among its busy fronts (0: none).
	unsigned int nAttempt;
	unsigned int nCounted;
	// Listed among the work changed since the last drop.
	bool bDirty;
};

CAPIConnecterManager::CAPIConnecterManager(CReactor *pReactor, CEventHandler *pFactory, CLookupBudget *pBudget,
					   unsigned int nKind)
	: CEventHandler(pReactor), m_pFactory(pFactory), m_pBudget(pBudget), m_nKind(nKind), m_nClearings(0),
	  m_nSeed(static_cast<unsigned int>(time(nullptr)) ^ (static_cast<unsigned int>(getpid()) << 16)),
	  m_pFailedConnecter(nullptr), m_pStartAfter(nullptr), m_bAborted(false), m_nMissing(0), m_nWorkClearings(0),
	  m_nextTurn(m_turn.end()), m_bAttempt(false), m_nAttempt(0), m_nAttemptCount(0), m_nAttemptBusy(0),
	  m_nAddressFronts(0), m_bProxyPass(false), m_nAttemptEnd(0), m_bWorkTimer(false)
{
}

CAPIConnecterManager::~CAPIConnecterManager()
{
	Clear_Connecters();
	DropWork();
	ReapLookups(true);
}

void CAPIConnecterManager::AppendConnecter(CAPISessionConnecter *pConnecter)
{
	CMutexGuard<CMutex> guard(m_mutex);
	m_connecters.push_back(pConnecter);
}

void CAPIConnecterManager::Clear_Connecters()
{
	CMutexGuard<CMutex> guard(m_mutex);
	for (CAPISessionConnecter *pConnecter : m_connecters)
		delete pConnecter;
	m_connecters.clear();
	m_pFailedConnecter = nullptr;
	m_pStartAfter = nullptr;
	m_nClearings++;
}

int CAPIConnecterManager::GetConnecterCount()
{
	CMutexGuard<CMutex> guard(m_mutex);
	return static_cast<int>(m_connecters.size());
}

void CAPIConnecterManager::Connect(int nCount)
{
	m_nMissing.store(nCount);
	PostEvent(EVENT_CONNECT_FRONTS, static_cast<unsigned int>(nCount), nullptr);
}

CAPISessionConnecter *CAPIConnecterManager::ResetChannel(CChannel *pChannel)
{
	CAPISessionConnecter *pHolder = nullptr;
	for (CAPISessionConnecter *pConnecter : m_connecters) {
		if (pChannel != nullptr && pConnecter->GetChannel() == pChannel)
			pHolder = pConnecter;
		pConnecter->ResetChannel(pChannel);
	}
	return pHolder;
}

void CAPIConnecterManager::ForgetChannel(CChannel *pChannel)
{
	CMutexGuard<CMutex> guard(m_mutex);
	ResetChannel(pChannel);
}

void CAPIConnecterManager::OnDisconnect(CChannel *pChannel, bool bEstablished)
{
	{
		CMutexGuard<CMutex> guard(m_mutex);
		CAPISessionConnecter *pHolder = ResetChannel(pChannel);
		if (!bEstablished && pHolder != nullptr)
			m_pFailedConnecter = pHolder;
	}
	m_pFactory->PostEvent(EVENT_CONNECT_FAILED, bEstablished ? CONNECT_FAILED_LOST : CONNECT_FAILED_UNESTABLISHED,
			      nullptr);
}

CAPISessionConnecter *CAPIConnecterManager::GetConnectedServiceName()
{
	CMutexGuard<CMutex> guard(m_mutex);
	for (CAPISessionConnecter *pConnecter : m_connecters) {
		if (pConnecter->IsConnected())
			return pConnecter;
	}
	return nullptr;
}

int CAPIConnecterManager::HandleEvent(int nEventID, unsigned int dwParam, void *)
{
	if (nEventID == EVENT_CONNECT_FRONTS)
		Connect_Server(dwParam);
	return 0;
}

void CAPIConnecterManager::OnTimer(int nIDEvent)
{
	if (nIDEvent == TIMER_CONNECT_WORK)
		Work();
}

void CAPIConnecterManager::Connect_Server(unsigned int nCount)
{
	{
		// A failure reported from now on counts for the next attempt.
		CMutexGuard<CMutex> guard(m_mutex);
		m_pStartAfter = m_pFailedConnecter;
		m_pFailedConnecter = nullptr;
	}
	// A new attempt takes the place of one still under way; none is made
	// when the sessions asked for were made meanwhile.
	m_bAttempt = false;
	if (nCount == 0 || m_nMissing.load() <= 0 || m_bAborted.load())
		return;
	// 0 is no attempt's number.
	if (++m_nAttempt == 0)
		m_nAttempt = 1;
	m_nAttemptBusy = 0;
	m_nAttemptCount = nCount;
	m_nAddressFronts = 0;
	m_bAttempt = true;
	m_bProxyPass = false;
	m_nAttemptEnd = NowMs() + GetConnectWait();
	if (!Connect_Server(false))
		EndPass();
	Work();
}

size_t CAPIConnecterManager::WorkOf(CAPISessionConnecter *pConnecter)
{
	if (pConnecter->GetWork() != CAPISessionConnecter::NO_WORK)
		return pConnecter->GetWork();
	m_work.push_back(CFrontWork{pConnecter, pConnecter->GetServiceName()->GetLocation(), {}, nullptr, false, false,
				    false, 0, 0, 0, false});
	pConnecter->SetWork(m_work.size() - 1);
	return m_work.size() - 1;
}

void CAPIConnecterManager::AwaitLookup(size_t nWork)
{
	CFrontWork &work = m_work[nWork];
	CNameLookup &name = *work.pName;
	work.bAwaitingLookup = true;
	if (name.pLookup == nullptr && name.awaiting.empty())
		m_waitingLookups.push_back(&name);
	name.awaiting.push_back(nWork);
}

bool CAPIConnecterManager::Connect_Server(bool bProxy)
{
	// The fronts as they are now, from the start index on: after a session
	// that failed before it was established the front after that one (both
	// passes of the attempt), otherwise a random one. The generator is seeded
	// once, so that attempts draw in turn. Fronts appended later wait for the
	// next attempt.
	std::vector<size_t> visits;
	{
		CMutexGuard<CMutex> guard(m_mutex);
		size_t n = m_connecters.size();
		if (n == 0)
			return false;
		size_t nStart = static_cast<size_t>(rand_r(&m_nSeed));
		if (nStart >= n)
			nStart %= n;
		auto failed = std::find(m_connecters.begin(), m_connecters.end(), m_pStartAfter);
		if (m_pStartAfter != nullptr && failed != m_connecters.end())
			nStart = (static_cast<size_t>(failed - m_connecters.begin()) + 1) % n;
		// The work of the fronts a clearing deleted goes before the fronts
		// of the new list get theirs.
		if (m_nWorkClearings != m_nClearings) {
			m_nWorkClearings = m_nClearings;
			ForgetWork();
		}
		visits.reserve(n);
		for (size_t i = 0; i < n; i++) {
			CAPISessionConnecter *pConnecter = m_connecters[(nStart + i) % n];
			if (!pConnecter->IsConnected() && pConnecter->IsProxy() == bProxy)
				visits.push_back(WorkOf(pConnecter));
		}
	}

	// A front's address is resolved without the lock, on the work's copy of
	// its text, so that registering and clearing never wait; a name is known
	// as one from its first visit on. A front whose work goes on from before
	// (a connection under way, the rest of an answer, a lookup) gets no
	// more: the attempt waits for that.
	bool bAny = false;
	for (size_t nWork : visits) {
		if (m_bAborted.load())
			break;
		CFrontWork &work = m_work[nWork];
		work.nAttempt = m_nAttempt;
		bool bBusy = work.nOpen > 0 || !work.untried.empty() || work.bAwaitingLookup;
		if (bBusy || work.pName != nullptr) {
			if (!bBusy)
				AwaitLookup(nWork);
			Touch(nWork);
			bAny = true;
			continue;
		}
		CServiceName name(work.location.c_str());
		std::vector<CSocketAddress> addresses;
		int nResult = ResolveFront(name, addresses, false);
		if (nResult == RESOLVE_OK) {
			work.untried.assign(addresses.begin(), addresses.end());
			work.bByAddress = true;
			m_firstOpen.push_back(nWork);
			m_nAddressFronts++;
			bAny = true;
		} else if (nResult == RESOLVE_NEEDS_LOOKUP) {
			// One lookup at a time for an address: one in flight or waiting
			// is awaited again.
			auto named = m_names.try_emplace(work.location);
			work.pName = &named.first->second;
			if (named.second)
				work.pName->pLocation = &named.first->first;
			work.bByAddress = false;
			AwaitLookup(nWork);
			bAny = true;
		}
		Touch(nWork);
	}
	return bAny;
}

int CAPIConnecterManager::Try_Connect(const CSocketAddress &address)
{
	int fd = OpenTcpSocket(address.m_addr.ss_family == AF_INET6);
	if (fd < 0) {
		perror("Create Socket Failed");
		return -1;
	}
	const char *pszFailure = nullptr;
	if (!SetTcpNoDelay(fd))
		pszFailure = "setsockopt of TCP_NODELAY error";
	else if (!SetReuseAddress(fd))
		pszFailure = "setsockopt of SO_REUSEADDR error";
	else if (!SetNonBlocking(fd))
		pszFailure = "Can not set FIONBIO for socket";
	if (pszFailure != nullptr) {
		perror(pszFailure);
		CloseSocket(fd);
		return -1;
	}
	// A connect that fails at once (refused, unreachable) does not count;
	// the outcome of one under way is left to the looks that follow.
	if (StartConnect(fd, address) < 0) {
		EndConnection(fd);
		return -1;
	}
	return fd;
}

void CAPIConnecterManager::DropWork()
{
	// A socket not handed over is ended on the wire before it is closed: a
	// connect still under way would otherwise live on in a child made by
	// fork meanwhile, and reach the front later. (The manager runs only in
	// the process that opened them.)
	for (const COpened &opened : m_opened)
		EndConnection(opened.fd);
	m_opened.clear();
	for (size_t nWork : m_dirtyWork) {
		CFrontWork &work = m_work[nWork];
		work.untried.clear();
		work.bInTurn = false;
		work.bAwaitingLookup = false;
		work.nOpen = 0;
		work.nCounted = 0;
		work.bDirty = false;
	}
	m_dirtyWork.clear();
	m_nAttemptBusy = 0;
	m_firstOpen.clear();
	m_turn.clear();
	m_nextTurn = m_turn.end();
	// The lookups in flight run out; their answers serve only the fronts
	// that await them from now on.
	for (CNameLookup *pName : m_waitingLookups)
		pName->awaiting.clear();
	m_waitingLookups.clear();
	for (CFrontLookup *pLookup : m_lookups) {
		auto found = m_names.find(pLookup->GetLocation());
		if (found != m_names.end())
			found->second.awaiting.clear();
	}
}

void CAPIConnecterManager::ForgetWork()
{
	DropWork();
	m_work.clear();
	for (auto name = m_names.begin(); name != m_names.end();) {
		if (name->second.pLookup == nullptr)
			name = m_names.erase(name);
		else
			++name;
	}
}

void CAPIConnecterManager::Touch(size_t nWork)
{
	CFrontWork &work = m_work[nWork];
	if (!work.bDirty) {
		work.bDirty = true;
		m_dirtyWork.push_back(nWork);
	}
	bool bBusy = work.nAttempt == m_nAttempt && (work.nOpen > 0 || !work.untried.empty() || work.bAwaitingLookup);
	bool bCounted = work.nCounted == m_nAttempt;
	if (bBusy && !bCounted) {
		work.nCounted = m_nAttempt;
		m_nAttemptBusy++;
	} else if (!bBusy && bCounted) {
		work.nCounted = 0;
		m_nAttemptBusy--;
	}
}

void CAPIConnecterManager::StartLookups()
{
	while (!m_waitingLookups.empty() && !m_bAborted.load() && m_pBudget->Take()) {
		CNameLookup *pName = m_waitingLookups.front();
		m_waitingLookups.pop_front();
		CFrontLookup *pLookup = new CFrontLookup(*pName->pLocation);
		pName->pLookup = pLookup;
		m_lookups.push_back(pLookup);
		if (!pLookup->Create())
			pLookup->Lookup();
	}
}

void CAPIConnecterManager::ReapLookups(bool bAll)
{
	for (size_t i = 0; i < m_lookups.size();) {
		CFrontLookup *pLookup = m_lookups[i];
		if (!bAll && !pLookup->IsDone()) {
			i++;
			continue;
		}
		m_lookups.erase(m_lookups.begin() + static_cast<std::ptrdiff_t>(i));
		pLookup->Join();
		m_pBudget->Give();
		// The answer serves every front of the current list that awaits a
		// lookup of this address; an answer without an address frees the
		// fronts as a failure does (its line was printed by the lookup).
		bool bUse = pLookup->GetResult() == RESOLVE_OK && m_nMissing.load() > 0;
		std::vector<size_t> awaiting;
		auto found = m_names.find(pLookup->GetLocation());
		if (found != m_names.end() && found->second.pLookup == pLookup) {
			awaiting.swap(found->second.awaiting);
			found->second.pLookup = nullptr;
		}
		for (size_t nWork : awaiting) {
			CFrontWork &work = m_work[nWork];
			if (!work.bAwaitingLookup)
				continue;
			work.bAwaitingLookup = false;
			if (bUse) {
				work.untried.assign(pLookup->GetAddresses().begin(), pLookup->GetAddresses().end());
				if (!work.bInTurn) {
					work.bInTurn = true;
					// The turn's end stands for the front added next.
					auto added = m_turn.insert(m_turn.end(), nWork);
					if (m_nextTurn == m_turn.end())
						m_nextTurn = added;
				}
			}
			Touch(nWork);
		}
		delete pLookup;
	}
}

bool CAPIConnecterManager::OpenConnections()
{
	if (m_bAborted.load() || m_nMissing.load() <= 0)
		return false;
	bool bOpened = false;
	auto open = [this, &bOpened](size_t nWork) {
		CFrontWork &work = m_work[nWork];
		CSocketAddress address = work.untried.front();
		work.untried.pop_front();
		int fd = Try_Connect(address);
		if (fd >= 0) {
			m_opened.push_back({fd, NowMs() + GetConnectWait(), nWork});
			work.nOpen++;
			bOpened = true;
		}
		// A connection refused at once still used an address.
		Touch(nWork);
	};
	auto room = [this] { return m_opened.size() < static_cast<size_t>(CONNECT_SOCKETS_AT_ONCE); };
	// The fronts given by address first: more of them than the room holds
	// take turns, and the attempt's wait counts from the last one's opening.
	while (!m_firstOpen.empty() && room() && !m_bAborted.load()) {
		size_t nWork = m_firstOpen.front();
		m_firstOpen.pop_front();
		if (m_work[nWork].untried.empty())
			continue;
		open(nWork);
		if (m_bAttempt && m_work[nWork].nAttempt == m_nAttempt)
			m_nAttemptEnd = std::max(m_nAttemptEnd, NowMs() + GetConnectWait());
	}
	// Then one address of each answer in turn, leaving the fronts given by
	// address of the attempt the room they may need at the next one (half
	// the room at most): connections of answers opened between attempts
	// never hold them back.
	size_t nReserved = std::min(m_nAddressFronts, static_cast<size_t>(CONNECT_SOCKETS_AT_ONCE / 2));
	auto answerRoom = [this, nReserved] {
		size_t nByAddress = static_cast<size_t>(std::count_if(
			m_opened.begin(), m_opened.end(), [this](const COpened &o) { return m_work[o.nWork].bByAddress; }));
		size_t nHeld = m_opened.size() + (nReserved > nByAddress ? nReserved - nByAddress : 0);
		return nHeld < static_cast<size_t>(CONNECT_SOCKETS_AT_ONCE);
	};
	while (!m_turn.empty() && answerRoom()) {
		if (m_nextTurn == m_turn.end())
			m_nextTurn = m_turn.begin();
		size_t nWork = *m_nextTurn;
		CFrontWork &work = m_work[nWork];
		if (work.untried.empty()) {
			work.bInTurn = false;
			m_nextTurn = m_turn.erase(m_nextTurn);
			continue;
		}
		++m_nextTurn;
		open(nWork);
	}
	return bOpened;
}

bool CAPIConnecterManager::HandOver(const COpened &opened)
{
	CChannel *pChannel = nullptr;
	{
		// The front may have been cleared, or connected by another of its
		// connections, meanwhile.
		CMutexGuard<CMutex> guard(m_mutex);
		CAPISessionConnecter *pConnecter = m_work[opened.nWork].pConnecter;
		if (m_nClearings == m_nWorkClearings && !pConnecter->IsConnected())
			pChannel = pConnecter->ConnectChannel(opened.fd);
	}
	if (pChannel == nullptr) {
		EndConnection(opened.fd);
		return false;
	}
	// The factory decides on its own thread whether a session is missing; a
	// channel it takes no session of it has ended, and the front is free.
	return m_pFactory->SendEvent(EVENT_CHANNEL_CONNECTED, m_nKind, pChannel) >= 0;
}

bool CAPIConnecterManager::CheckConnections()
{
	if (m_opened.empty())
		return false;
	std::vector<struct pollfd> fds;
	fds.reserve(m_opened.size());
	for (const COpened &opened : m_opened)
		fds.push_back({opened.fd, POLLOUT, 0});
	int rc = poll(fds.data(), fds.size(), 0);
	if (rc < 0)
		return false;
	long long now = NowMs();
	// A socket that is ready has completed its connect, or failed it
	// (refused, reset, unreachable); one that is not by its deadline has had
	// its wait. Either frees its room.
	bool bFreed = false;
	std::vector<COpened> completed;
	std::vector<COpened> stillOpen;
	for (size_t i = 0; i < m_opened.size(); i++) {
		const COpened &opened = m_opened[i];
		bool bReady = (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
		if (bReady && HasPeer(opened.fd)) {
			completed.push_back(opened);
		} else if (bReady || now >= opened.nDeadline) {
			EndConnection(opened.fd);
		} else {
			stillOpen.push_back(opened);
			continue;
		}
		bFreed = true;
		if (m_work[opened.nWork].nOpen > 0)
			m_work[opened.nWork].nOpen--;
		Touch(opened.nWork);
	}
	m_opened.swap(stillOpen);
	// Of the connections completed together, the lowest descriptor first.
	std::sort(completed.begin(), completed.end(), [](const COpened &a, const COpened &b) { return a.fd < b.fd; });
	bool bMade = false;
	for (const COpened &opened : completed) {
		int nMissing = m_nMissing.load();
		if (bMade || nMissing <= 0) {
			EndConnection(opened.fd);
			continue;
		}
		// A session was made: the attempt has finished once it made the
		// sessions it was asked for, and when it was the last one missing,
		// the others' wait ends. That holds also when the session has gone
		// again meanwhile (the factory already counts it as missing): its
		// loss asks for an attempt of its own, after the pause where it was
		// not established.
		if (!HandOver(opened))
			continue;
		if (m_bAttempt && --m_nAttemptCount == 0)
			m_bAttempt = false;
		if (nMissing <= 1 || m_nMissing.load() <= 0) {
			bMade = true;
			m_bAttempt = false;
			DropWork();
		}
	}
	return bFreed;
}

bool CAPIConnecterManager::AttemptBusy() const
{
	return !m_firstOpen.empty() || m_nAttemptBusy > 0;
}

void CAPIConnecterManager::EndPass()
{
	if (!m_bProxyPass) {
		m_bProxyPass = true;
		m_nAttemptEnd = NowMs() + GetConnectWait();
		if (Connect_Server(true))
			return;
	}
	m_bAttempt = false;
	m_pFactory->SendEvent(EVENT_CONNECT_FAILED, CONNECT_FAILED_NOTHING, nullptr);
}

void CAPIConnecterManager::Work()
{
	bool bCleared;
	{
		CMutexGuard<CMutex> guard(m_mutex);
		bCleared = m_nWorkClearings != m_nClearings;
		m_nWorkClearings = m_nClearings;
	}
	if (bCleared) {
		// A clearing ends the attempt as one that connected nothing.
		ForgetWork();
		if (m_bAttempt) {
			m_bAttempt = false;
			m_pFactory->SendEvent(EVENT_CONNECT_FAILED, CONNECT_FAILED_NOTHING, nullptr);
		}
	}
	ReapLookups(false);
	if (m_bAborted.load()) {
		m_bAttempt = false;
	} else {
		if (m_nMissing.load() <= 0) {
			m_bAttempt = false;
			DropWork();
		}
		// The fronts given by address are opened before the lookups start;
		// connections refused at once free their room within the same look.
		OpenConnections();
		StartLookups();
		for (int i = 0; i < CONNECT_SOCKETS_AT_ONCE; i++) {
			bool bFreed = CheckConnections();
			bool bOpened = OpenConnections();
			if (!bOpened && !bFreed)
				break;
		}
		if (m_bAttempt && (NowMs() >= m_nAttemptEnd || !AttemptBusy()))
			EndPass();
	}
	bool bBusy = m_bAttempt || !m_opened.empty() || !m_lookups.empty() ||
		     (!m_bAborted.load() && m_nMissing.load() > 0 &&
		      (!m_waitingLookups.empty() || !m_turn.empty() || !m_firstOpen.empty()));
	if (bBusy && !m_bWorkTimer)
		SetTimer(TIMER_CONNECT_WORK, CONNECT_WORK_INTERVAL);
	else if (!bBusy && m_bWorkTimer)
		KillTimer(TIMER_CONNECT_WORK);
	m_bWorkTimer = bBusy;
}

void CAPISessionFactory::SetRetryInterval(int nMilliseconds)
{
	g_nRetryIntervalMs.store(nMilliseconds);
}

int CAPISessionFactory::GetRetryInterval()
{
	return g_nRetryIntervalMs.load();
}

CAPISessionFactory::CAPISessionFactory(CReactor *pReactor, int nMaxSession)
	: CEventHandler(pReactor), m_pConnecterReactor(new CSelectReactor), m_pConnecterManager(nullptr),
	  m_nMaxSession(nMaxSession), m_bConnecterEnabled(true), m_bConnecterStarted(false)
{
	m_pConnecterManager = new CAPIConnecterManager(m_pConnecterReactor, this, &m_lookupBudget, CHANNEL_OF_FRONT);
}

CAPISessionFactory::~CAPISessionFactory()
{
	Stop();
	delete m_pConnecterManager;
	m_mapSession.Clear();
	delete m_pConnecterReactor;
}

bool CAPISessionFactory::RegisterConnecter(const char *pszAddress)
{
	CAPISessionConnecter *pConnecter = new CAPISessionConnecter(pszAddress);
	if (!pConnecter->IsValid()) {
		printf("%s\n", pConnecter->GetServiceName()->GetErrorText());
		fflush(stdout);
		delete pConnecter;
		return false;
	}
	m_pConnecterManager->AppendConnecter(pConnecter);
	return true;
}

bool CAPISessionFactory::Start()
{
	if (!StartConnecter())
		return false;
	ConnectFirst();
	return true;
}

bool CAPISessionFactory::StartConnecter()
{
	AbortAttempts(false);
	if (!m_bConnecterStarted)
		m_bConnecterStarted = m_pConnecterReactor->Create();
	return m_bConnecterStarted;
}

void CAPISessionFactory::ConnectFirst()
{
	// Asked for on the factory's own thread.
	SendEvent(EVENT_START_CONNECT, 0, nullptr);
}

void CAPISessionFactory::AbortAttempts(bool bAbort)
{
	m_pConnecterManager->SetAborted(bAbort);
}

void CAPISessionFactory::Stop()
{
	StopConnecter();
	DisconnectAll(0);
}

void CAPISessionFactory::StopConnecter()
{
	if (!m_bConnecterStarted)
		return;
	AbortAttempts(true);
	m_pConnecterReactor->Stop(STOP_CODE_POST);
	m_pConnecterReactor->Join();
	m_bConnecterStarted = false;
}

void CAPISessionFactory::DisconnectAll(int nReason)
{
	SendEvent(EVENT_DISCONNECT_ALL, static_cast<unsigned int>(nReason), nullptr);
}

void CAPISessionFactory::DisconnectAllNow(int nReason)
{
	while (CHashNode<unsigned int, CSession *> *pNode = m_mapSession.First()) {
		unsigned int nSessionID = pNode->key;
		CSession *pSession = pNode->value;
		pSession->Disconnect(nReason);
		// A session that did not report its disconnect here leaves anyway.
		if (m_mapSession.Find(nSessionID) == pSession)
			m_mapSession.Erase(nSessionID);
	}
}

void CAPISessionFactory::EnableConnecter(bool bEnable)
{
	m_bConnecterEnabled.store(bEnable);
	UpdateMissing();
	SendEvent(EVENT_START_CONNECT, 0, nullptr);
}

CSession *CAPISessionFactory::GetSession(unsigned int nSessionID)
{
	return m_mapSession.Find(nSessionID);
}

void CAPISessionFactory::OnTimer(int nIDEvent)
{
	if (nIDEvent != TIMER_CONNECT)
		return;
	KillTimer(TIMER_CONNECT);
	int nMissing = m_nMaxSession - m_mapSession.GetCount();
	if (m_bConnecterEnabled.load() && nMissing > 0)
		m_pConnecterManager->Connect(nMissing);
}

int CAPISessionFactory::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	switch (nEventID) {
	case EVENT_CHANNEL_CONNECTED: {
		// A channel that comes late, when no session is missing any more,
		// makes none.
		CChannel *pChannel = static_cast<CChannel *>(pParam);
		if (dwParam != CHANNEL_OF_FRONT || !m_bConnecterEnabled.load() ||
		    m_mapSession.GetCount() >= m_nMaxSession)
			return RefuseChannel(m_pConnecterManager, pChannel);
		CSession *pSession = CreateSession(pChannel, false);
		if (pSession == nullptr)
			return RefuseChannel(m_pConnecterManager, pChannel);
		m_pReactor->RegisterIO(pSession);
		pSession->SetCallback(this);
		OnSessionConnected(pSession);
		return 0;
	}
	case EVENT_CONNECT_FAILED:
		if (dwParam == CONNECT_FAILED_NOTHING || dwParam == CONNECT_FAILED_UNESTABLISHED)
			SetTimer(TIMER_CONNECT, GetRetryInterval());
		else if (dwParam == CONNECT_FAILED_LOST)
			OnTimer(TIMER_CONNECT);
		return 0;
	case EVENT_END_SESSION:
		if (CSession *pSession = m_mapSession.Find(dwParam))
			pSession->Disconnect(static_cast<int>(reinterpret_cast<intptr_t>(pParam)));
		return 0;
	case EVENT_START_CONNECT:
		OnTimer(TIMER_CONNECT);
		return 0;
	case EVENT_DISCONNECT_ALL:
		DisconnectAllNow(static_cast<int>(dwParam));
		return 0;
	default:
		return 0;
	}
}

int CAPISessionFactory::RefuseChannel(CAPIConnecterManager *pManager, CChannel *pChannel)
{
	pManager->ForgetChannel(pChannel);
	delete pChannel;
	return -1;
}

void CAPISessionFactory::UpdateMissing()
{
	int nMissing = m_nMaxSession - m_mapSession.GetCount();
	m_pConnecterManager->SetMissing(m_bConnecterEnabled.load() && nMissing > 0 ? nMissing : 0);
}

void CAPISessionFactory::OnSessionConnected(CSession *pSession)
{
	m_mapSession.Insert(pSession->GetSessionID(), pSession);
	UpdateMissing();
}

void CAPISessionFactory::OnSessionDisconnected(CSession *pSession, int)
{
	m_mapSession.Erase(pSession->GetSessionID());
	UpdateMissing();
	m_pConnecterManager->OnDisconnect(pSession->GetChannel(), IsSessionEstablished(pSession));
}

bool CAPISessionFactory::IsSessionEstablished(CSession *)
{
	return true;
}

void CAPISessionFactory::EndSession(unsigned int nSessionID, int nReason)
{
	PostEvent(EVENT_END_SESSION, nSessionID, reinterpret_cast<void *>(static_cast<intptr_t>(nReason)));
}

void CAPISessionFactory::OnSessionWarning(CSession *, int, int)
{
}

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
#include <string>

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

CAPISessionConnecter::CAPISessionConnecter(const char *pszAddress) : m_ServiceName(pszAddress), m_pChannel(nullptr)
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

void CAPIConnecterManager::SetConnectWait(int nMilliseconds)
{
	g_nConnectWaitMs.store(nMilliseconds);
}

int CAPIConnecterManager::GetConnectWait()
{
	return g_nConnectWaitMs.load();
}

CAPIConnecterManager::CAPIConnecterManager(CReactor *pReactor, CEventHandler *pFactory)
	: CEventHandler(pReactor), m_pFactory(pFactory), m_nClearings(0),
	  m_nSeed(static_cast<unsigned int>(time(nullptr)) ^ (static_cast<unsigned int>(getpid()) << 16)),
	  m_pFailedConnecter(nullptr), m_pStartAfter(nullptr), m_bAborted(false)
{
}

CAPIConnecterManager::~CAPIConnecterManager()
{
	Clear_Connecters();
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
	if (nEventID != EVENT_CONNECT_FRONTS)
		return 0;
	{
		// A failure reported from now on counts for the next attempt.
		CMutexGuard<CMutex> guard(m_mutex);
		m_pStartAfter = m_pFailedConnecter;
		m_pFailedConnecter = nullptr;
	}
	if (GetConnecterCount() == 0 || !Connect_Server(dwParam))
		m_pFactory->SendEvent(EVENT_CONNECT_FAILED, CONNECT_FAILED_NOTHING, nullptr);
	return 0;
}

bool CAPIConnecterManager::Connect_Server(unsigned int nCount)
{
	unsigned int nLeft = nCount;
	return Connect_Server(nLeft, false) || Connect_Server(nLeft, true);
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

// The longest single wait, so that an abort, a clearing of the fronts and a
// lookup's answer are seen promptly.
const int CONNECT_WAIT_SLICE = 20;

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
	CAPISessionConnecter *pConnecter;
	bool bReady;
};

struct CAwaited
{
	CFrontLookup *pLookup;
	CAPISessionConnecter *pConnecter;
};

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
	// the outcome of one under way is left to the wait of the pass.
	if (StartConnect(fd, address) < 0) {
		EndConnection(fd);
		return -1;
	}
	return fd;
}

CFrontLookup *CAPIConnecterManager::StartLookup(const std::string &location)
{
	// One lookup at a time for an address: one still in flight from an
	// earlier attempt is waited for again. (One that answered after its
	// attempt ended was dropped when this pass began, and the name is
	// looked up anew; one found answered now answered during this pass.)
	auto found = std::find_if(m_lookups.begin(), m_lookups.end(),
				  [&location](CFrontLookup *p) { return p->GetLocation() == location; });
	if (found != m_lookups.end())
		return *found;
	CFrontLookup *pLookup = new CFrontLookup(location);
	m_lookups.push_back(pLookup);
	if (!pLookup->Create())
		pLookup->Lookup();
	return pLookup;
}

void CAPIConnecterManager::ForgetLookup(CFrontLookup *pLookup)
{
	m_lookups.erase(std::find(m_lookups.begin(), m_lookups.end(), pLookup));
	pLookup->Join();
	delete pLookup;
}

void CAPIConnecterManager::ReapLookups(bool bAll)
{
	std::vector<CFrontLookup *> ended;
	for (CFrontLookup *pLookup : m_lookups) {
		if (bAll || pLookup->IsDone())
			ended.push_back(pLookup);
	}
	for (CFrontLookup *pLookup : ended)
		ForgetLookup(pLookup);
}

bool CAPIConnecterManager::Cleared(unsigned int nClearings)
{
	CMutexGuard<CMutex> guard(m_mutex);
	return m_nClearings != nClearings;
}

void CAPIConnecterManager::OpenConnections(CAPISessionConnecter *pConnecter,
					   const std::vector<CSocketAddress> &addresses, size_t nRoom,
					   std::vector<COpened> &opened)
{
	for (size_t i = 0; i < addresses.size() && i < nRoom; i++) {
		int fd = Try_Connect(addresses[i]);
		if (fd >= 0)
			opened.push_back({fd, pConnecter, false});
	}
}

void CAPIConnecterManager::StartFront(CAPISessionConnecter *pConnecter, const std::string &location,
				      std::vector<COpened> &opened, std::vector<CAwaited> &awaited)
{
	CServiceName name(location.c_str());
	std::vector<CSocketAddress> addresses;
	int nResult = ResolveFront(name, addresses, false);
	if (nResult == RESOLVE_NEEDS_LOOKUP)
		awaited.push_back({StartLookup(location), pConnecter});
	else if (nResult == RESOLVE_OK)
		OpenConnections(pConnecter, addresses, addresses.size(), opened);
}

void CAPIConnecterManager::TakeAnswers(std::vector<COpened> &opened, std::vector<CAwaited> &awaited)
{
	// Two fronts of one address share its lookup: the lookups that have
	// answered are taken first, so that every front of each is connected
	// before the lookup goes.
	std::vector<CFrontLookup *> answered;
	for (const CAwaited &a : awaited) {
		if (a.pLookup->IsDone() && std::find(answered.begin(), answered.end(), a.pLookup) == answered.end())
			answered.push_back(a.pLookup);
	}
	for (size_t i = 0; i < awaited.size();) {
		CFrontLookup *pLookup = awaited[i].pLookup;
		if (std::find(answered.begin(), answered.end(), pLookup) == answered.end()) {
			i++;
			continue;
		}
		if (pLookup->GetResult() == RESOLVE_OK) {
			// The front's place in the turn goes to its first address; the
			// others take what room is left.
			size_t nHeld = opened.size() + awaited.size() - 1;
			size_t nRoom = nHeld < static_cast<size_t>(CONNECT_SOCKETS_AT_ONCE)
					       ? static_cast<size_t>(CONNECT_SOCKETS_AT_ONCE) - nHeld
					       : 1;
			OpenConnections(awaited[i].pConnecter, pLookup->GetAddresses(), nRoom, opened);
		}
		awaited.erase(awaited.begin() + static_cast<std::ptrdiff_t>(i));
	}
	for (CFrontLookup *pLookup : answered)
		ForgetLookup(pLookup);
}

void CAPIConnecterManager::WaitForFirst(std::vector<COpened> &opened, std::vector<CAwaited> &awaited,
					long long nDeadline, unsigned int nClearings)
{
	std::vector<struct pollfd> fds;
	for (;;) {
		if (m_bAborted.load() || Cleared(nClearings))
			return;
		TakeAnswers(opened, awaited);
		long long left = nDeadline - NowMs();
		if ((opened.empty() && awaited.empty()) || left <= 0)
			return;
		fds.clear();
		for (const COpened &o : opened)
			fds.push_back({o.fd, POLLOUT, 0});
		int rc = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, CONNECT_WAIT_SLICE)));
		if (rc < 0 && errno != EINTR)
			return;
		if (rc <= 0)
			continue;
		// A socket that is ready has completed its connect, or failed it
		// (refused, reset, unreachable): a failed one is ended and no longer
		// waited for, and the wait goes on for the others.
		bool bCompleted = false;
		std::vector<COpened> stillOpen;
		for (size_t i = 0; i < opened.size(); i++) {
			if ((fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
				stillOpen.push_back(opened[i]);
			} else if (HasPeer(opened[i].fd)) {
				opened[i].bReady = true;
				bCompleted = true;
				stillOpen.push_back(opened[i]);
			} else {
				EndConnection(opened[i].fd);
			}
		}
		opened.swap(stillOpen);
		if (bCompleted)
			return;
	}
}

bool CAPIConnecterManager::Connect_Server(unsigned int &nCount, bool bProxy)
{
	ReapLookups(false);
	m_mutex.Lock();
	size_t n = m_connecters.size();
	if (n == 0) {
		m_mutex.UnLock();
		return false;
	}
	// After a session that failed before it was established, the front after
	// that one comes first (both passes of the attempt); otherwise a random
	// one. The generator is seeded once, so that attempts draw in turn.
	size_t nStart = static_cast<size_t>(rand_r(&m_nSeed));
	if (nStart >= n)
		nStart %= n;
	auto failed = std::find(m_connecters.begin(), m_connecters.end(), m_pStartAfter);
	if (m_pStartAfter != nullptr && failed != m_connecters.end())
		nStart = (static_cast<size_t>(failed - m_connecters.begin()) + 1) % n;
	unsigned int nClearings = m_nClearings;
	m_mutex.UnLock();

	// The fronts from the start index on, in turns. Fronts appended meanwhile
	// wait for the next attempt; when the list was cleared, the pass ends.
	// A front's address is resolved without the lock, on a copy of its
	// text, so that registering and clearing never wait; an abort is seen
	// before each front.
	std::vector<COpened> opened;
	std::vector<CAwaited> awaited;
	size_t i = 0;
	while (i < n) {
		opened.clear();
		awaited.clear();
		long long nDeadline = NowMs() + GetConnectWait();
		bool bEnded = false;
		for (; i < n && opened.size() + awaited.size() < static_cast<size_t>(CONNECT_SOCKETS_AT_ONCE); i++) {
			if (m_bAborted.load()) {
				bEnded = true;
				break;
			}
			CAPISessionConnecter *pConnecter;
			std::string location;
			{
				CMutexGuard<CMutex> guard(m_mutex);
				if (m_nClearings != nClearings) {
					bEnded = true;
					break;
				}
				pConnecter = m_connecters[(nStart + i) % n];
				if (pConnecter->IsConnected() || pConnecter->IsProxy() != bProxy)
					continue;
				location = pConnecter->GetServiceName()->GetLocation();
			}
			StartFront(pConnecter, location, opened, awaited);
		}
		if (bEnded) {
			for (const COpened &o : opened)
				EndConnection(o.fd);
			return false;
		}
		if ((!opened.empty() || !awaited.empty()) && FinishTurn(opened, awaited, nCount, nClearings, nDeadline))
			return true;
	}
	return false;
}

bool CAPIConnecterManager::FinishTurn(std::vector<COpened> &opened, std::vector<CAwaited> &awaited,
				      unsigned int &nCount, unsigned int nClearings, long long nDeadline)
{
	// A lookup still unanswered when the wait ends goes on by itself; its
	// answer is dropped.
	WaitForFirst(opened, awaited, nDeadline, nClearings);
	std::sort(opened.begin(), opened.end(), [](const COpened &a, const COpened &b) { return a.fd < b.fd; });

	// A socket not handed over is ended on the wire before it is closed: a
	// connect still under way, or a connection made but not taken, would
	// otherwise live on in a child made by fork meanwhile, and reach the
	// front later. (The pass runs only in the process that opened them.)
	// Of the connections of one front, the first taken becomes its channel.
	bool bFinished = nCount == 0;
	for (const COpened &o : opened) {
		if (bFinished || !o.bReady) {
			EndConnection(o.fd);
			continue;
		}
		m_mutex.Lock();
		CChannel *pChannel = nullptr;
		// The fronts may have been cleared, or this one connected, while the
		// pass waited.
		if (m_nClearings == nClearings && !o.pConnecter->IsConnected())
			pChannel = o.pConnecter->ConnectChannel(o.fd);
		m_mutex.UnLock();
		if (pChannel == nullptr) {
			EndConnection(o.fd);
			continue;
		}
		if (m_pFactory->SendEvent(EVENT_CHANNEL_CONNECTED, 0, pChannel) < 0)
			continue;  // no session: the factory closed the channel and freed the front
		if (--nCount == 0)
			bFinished = true;
	}
	return bFinished;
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
	m_pConnecterManager = new CAPIConnecterManager(m_pConnecterReactor, this);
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
		CChannel *pChannel = static_cast<CChannel *>(pParam);
		CSession *pSession = CreateSession(pChannel, false);
		if (pSession == nullptr) {
			m_pConnecterManager->ForgetChannel(pChannel);
			delete pChannel;
			return -1;
		}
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

void CAPISessionFactory::OnSessionConnected(CSession *pSession)
{
	m_mapSession.Insert(pSession->GetSessionID(), pSession);
}

void CAPISessionFactory::OnSessionDisconnected(CSession *pSession, int)
{
	m_mapSession.Erase(pSession->GetSessionID());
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

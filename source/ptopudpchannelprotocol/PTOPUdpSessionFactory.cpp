#include "PTOPUdpSessionFactory.h"

#include "Event.h"
#include "NetworkFactory.h"
#include "UdpNetworkFactory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// The channels of "udpp" addresses come from the datagram factory, which
// registers itself at load; this reference links it into every program that
// makes point-to-point sessions.
static CNetworkFactory *const s_pUdpNetworkFactory __attribute__((used)) = &CUdpNetworkFactory::m_instance;

CPTOPUdpSessionConnecter::CPTOPUdpSessionConnecter(CReactor *pReactor, CPTOPUdpSessionFactory *pFactory,
						   const char *pszAddress)
	: CEventHandler(pReactor), m_pFactory(pFactory), m_ServiceName(pszAddress), m_pChannel(nullptr)
{
}

CPTOPUdpSessionConnecter::~CPTOPUdpSessionConnecter()
{
}

bool CPTOPUdpSessionConnecter::MayConnect() const
{
	return m_pFactory->GetSessionCount() < m_pFactory->GetMaxSession() && m_pFactory->IsConnecterEnabled();
}

void CPTOPUdpSessionConnecter::OnTimer(int)
{
	if (MayConnect()) {
		CChannel *pChannel = CNetworkFactory::GetInstance()->CreateChannel(&m_ServiceName);
		if (pChannel == nullptr)
			return;  // the timer stays armed: the next attempt a second later
		m_pChannel = pChannel;
		m_pFactory->SendEvent(EVENT_PTOP_CHANNEL_CONNECTED, 0, pChannel);
	}
	KillTimer(TIMER_PTOP_CONNECT);
}

void CPTOPUdpSessionConnecter::Start()
{
	CheckChannel(nullptr);
}

void CPTOPUdpSessionConnecter::CheckChannel(CChannel *pLostChannel)
{
	// Without a channel the attempt comes at once and ends with the timer
	// killed when there is no room: then the timer is not armed at all, so
	// that many idle connecters leave the timer heap as it is.
	if (m_pChannel == nullptr && !MayConnect()) {
		KillTimer(TIMER_PTOP_CONNECT);
		return;
	}
	SetTimer(TIMER_PTOP_CONNECT, PTOP_CONNECT_INTERVAL);
	if (m_pChannel == nullptr)
		OnTimer(TIMER_PTOP_CONNECT);
	else if (m_pChannel == pLostChannel)
		m_pChannel = nullptr;
}

CPTOPUdpSessionListener::CPTOPUdpSessionListener(CReactor *pReactor, CPTOPUdpSessionFactory *pFactory,
						 CServerBase *pServer)
	: CListenCtrl(pReactor, pServer), m_pFactory(pFactory)
{
}

int CPTOPUdpSessionListener::OnConnected(CChannel *pChannel)
{
	if (m_pFactory->GetSessionCount() < m_pFactory->GetMaxSession() && m_pFactory->IsListenerEnabled()) {
		m_pFactory->SendEvent(EVENT_PTOP_CHANNEL_CONNECTED, 1, pChannel);
		return 0;
	}
	pChannel->Disconnect();
	delete pChannel;
	return -1;
}

CPTOPUdpConnecterManager::CPTOPUdpConnecterManager(CPTOPUdpSessionFactory *pFactory)
	: m_pFactory(pFactory), m_nConnecters(0), m_bWakeQueued(false)
{
}

CPTOPUdpConnecterManager::~CPTOPUdpConnecterManager()
{
	// A listener asked for but never made still owns its server.
	for (const CPTOPUdpChange &change : m_changes) {
		if (change.nKind == EVENT_PTOP_ADD_LISTENER)
			delete change.pServer;
	}
	for (CPTOPUdpSessionConnecter *pConnecter : m_connecters)
		delete pConnecter;
	for (CPTOPUdpSessionListener *pListener : m_listeners)
		delete pListener;
}

void CPTOPUdpConnecterManager::Submit(const CPTOPUdpChange &change)
{
	CMutexGuard<CMutex> guard(m_mutexChanges);
	m_changes.push_back(change);
	// The queue holds at most this one wake-up event of the manager's; should
	// it still be full, the change waits for the next one asked for.
	if (!m_bWakeQueued)
		m_bWakeQueued = PostEvent(nullptr, EVENT_PTOP_APPLY_CHANGES, 0, nullptr);
}

void CPTOPUdpConnecterManager::ApplyChanges()
{
	std::deque<CPTOPUdpChange> changes;
	{
		CMutexGuard<CMutex> guard(m_mutexChanges);
		changes.swap(m_changes);
		m_bWakeQueued = false;
	}
	for (const CPTOPUdpChange &change : changes) {
		switch (change.nKind) {
		case EVENT_PTOP_ADD_LISTENER: {
			CPTOPUdpSessionListener *pListener = new CPTOPUdpSessionListener(this, m_pFactory, change.pServer);
			RegisterIO(pListener);
			m_listeners.push_back(pListener);
			break;
		}
		case EVENT_PTOP_ADD_CONNECTER: {
			CPTOPUdpSessionConnecter *pConnecter =
				new CPTOPUdpSessionConnecter(this, m_pFactory, change.address.c_str());
			m_connecters.push_back(pConnecter);
			m_nConnecters.store(static_cast<int>(m_connecters.size()));
			pConnecter->Start();
			break;
		}
		case EVENT_PTOP_CLEAR_CONNECTERS:
			ClearConnecters();
			break;
		case EVENT_PTOP_CHECK_CONNECTERS:
			CheckConnecters(change.pLostChannel);
			break;
		default:
			break;
		}
	}
}

void CPTOPUdpConnecterManager::CheckConnecters(CChannel *pLostChannel)
{
	size_t n = m_connecters.size();
	if (n == 0)
		return;
	unsigned int seed = static_cast<unsigned int>(time(nullptr));
	size_t start = static_cast<size_t>(rand_r(&seed)) % n;
	std::list<CPTOPUdpSessionConnecter *>::iterator it = m_connecters.begin();
	for (size_t i = 0; i < start; i++)
		++it;
	for (size_t i = 0; i < n; i++) {
		(*it)->CheckChannel(pLostChannel);
		if (++it == m_connecters.end())
			it = m_connecters.begin();
	}
}

void CPTOPUdpConnecterManager::ClearConnecters()
{
	for (CPTOPUdpSessionConnecter *pConnecter : m_connecters)
		delete pConnecter;
	m_connecters.clear();
	m_nConnecters.store(0);
}

int CPTOPUdpConnecterManager::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	if (nEventID == EVENT_PTOP_APPLY_CHANGES)
		ApplyChanges();
	return CSelectReactor::HandleEvent(nEventID, dwParam, pParam);
}

CPTOPUdpSessionFactory::CPTOPUdpSessionFactory(CReactor *pReactor, int nMaxSession)
	: CEventHandler(pReactor), m_pConnecterManager(nullptr), m_nMaxSession(nMaxSession), m_bConnecterEnabled(true),
	  m_bListenerEnabled(true), m_nSessionCount(0), m_bStarted(false)
{
	CPTOPUdpConnecterManager *pManager = new CPTOPUdpConnecterManager(this);
	m_pConnecterManager.store(pManager);
	pManager->Submit({EVENT_PTOP_CHECK_CONNECTERS});
}

CPTOPUdpSessionFactory::~CPTOPUdpSessionFactory()
{
	Stop();
	for (CServiceName *pName : m_listenerNames)
		delete pName;
}

int CPTOPUdpSessionFactory::HandleInput()
{
	return 0;
}

int CPTOPUdpSessionFactory::HandleOutput()
{
	return 0;
}

void CPTOPUdpSessionFactory::OnTimer(int)
{
}

void CPTOPUdpSessionFactory::GetIds(int *, int *)
{
}

bool CPTOPUdpSessionFactory::Start()
{
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager == nullptr)
		return false;
	if (!m_bStarted)
		m_bStarted = pManager->Create();
	return m_bStarted;
}

void CPTOPUdpSessionFactory::Stop()
{
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager != nullptr) {
		if (m_bStarted) {
			// Posted, not sent: a thread that has only just been started
			// would not yet take a sent stop as its own.
			pManager->Stop(STOP_CODE_POST);
			pManager->Join();
		}
		m_pConnecterManager.store(nullptr);
		delete pManager;
	}
	DisconnectAll(0);
}

bool CPTOPUdpSessionFactory::RegisterConnecter(const char *pszAddress)
{
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager == nullptr)
		return false;
	// Parsed here for the caller's answer; the connecter itself is made on
	// the manager's thread.
	CServiceName name(pszAddress);
	if (!name.IsValid()) {
		printf("%s\n", name.GetErrorText());
		fflush(stdout);
		return false;
	}
	pManager->Submit({EVENT_PTOP_ADD_CONNECTER, pszAddress});
	return true;
}

void CPTOPUdpSessionFactory::ClearConnecters()
{
	// Queued behind the connecters registered before, ahead of later ones.
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager != nullptr)
		pManager->Submit({EVENT_PTOP_CLEAR_CONNECTERS});
}

bool CPTOPUdpSessionFactory::RegisterListener(const char *pszAddress)
{
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager == nullptr)
		return false;
	// The server keeps the name it was made for: it lives as long as the
	// listener (and so the manager).
	CServiceName *pName = new CServiceName(pszAddress);
	if (!pName->IsValid()) {
		printf("%s\n", pName->GetErrorText());
		fflush(stdout);
		delete pName;
		return false;
	}
	CServerBase *pServer = CNetworkFactory::GetInstance()->CreateServer(pName);
	if (pServer == nullptr) {
		delete pName;
		return false;
	}
	m_listenerNames.push_back(pName);
	// The listener is made on the manager's thread.
	pManager->Submit({EVENT_PTOP_ADD_LISTENER, std::string(), pServer});
	return true;
}

void CPTOPUdpSessionFactory::EnableConnecter(bool bEnable)
{
	m_bConnecterEnabled.store(bEnable);
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager != nullptr)
		pManager->Submit({EVENT_PTOP_CHECK_CONNECTERS});
}

void CPTOPUdpSessionFactory::EnableListener(bool bEnable)
{
	m_bListenerEnabled.store(bEnable);
}

CPTOPUdpSession *CPTOPUdpSessionFactory::GetSession(unsigned int nSessionID)
{
	return m_mapSession.Find(nSessionID);
}

void CPTOPUdpSessionFactory::DisconnectAll(int nReason)
{
	// Each disconnect takes its session out of the table.
	std::vector<CPTOPUdpSession *> sessions;
	for (CHashMap<unsigned int, CPTOPUdpSession *, HashInt>::iterator it = m_mapSession.begin();
	     it != m_mapSession.end(); ++it)
		sessions.push_back(it->value);
	for (CPTOPUdpSession *pSession : sessions)
		pSession->Disconnect(nReason);
}

int CPTOPUdpSessionFactory::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	if (nEventID != EVENT_PTOP_CHANNEL_CONNECTED)
		return 0;
	CPTOPUdpSession *pSession = CreateSession(static_cast<CChannel *>(pParam), dwParam != 0);
	if (pSession == nullptr)
		return -1;
	m_pReactor->RegisterIO(pSession);
	pSession->SetCallback(this);
	OnSessionConnected(pSession);
	return 0;
}

void CPTOPUdpSessionFactory::OnSessionConnected(CPTOPUdpSession *pSession)
{
	m_mapSession.Insert(pSession->GetSessionID(), pSession);
	m_nSessionCount.store(m_mapSession.GetCount());
}

void CPTOPUdpSessionFactory::OnSessionDisconnected(CPTOPUdpSession *pSession, int)
{
	m_mapSession.Erase(pSession->GetSessionID());
	m_nSessionCount.store(m_mapSession.GetCount());
	CPTOPUdpConnecterManager *pManager = m_pConnecterManager.load();
	if (pManager != nullptr)
		pManager->Submit({EVENT_PTOP_CHECK_CONNECTERS, std::string(), nullptr, pSession->GetChannel()});
}

void CPTOPUdpSessionFactory::OnSessionWarning(CPTOPUdpSession *, int, int)
{
}

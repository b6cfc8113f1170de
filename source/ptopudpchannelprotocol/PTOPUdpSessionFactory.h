// PTOPUdpSessionFactory.h: the factory of point-to-point sessions. Its
// connecter manager (a reactor with a thread of its own) runs the connecters,
// which ask the network factory for a channel to their address once a
// second while the factory has room, and the listeners, which accept
// channels. Every new channel is handed synchronously to the factory's
// reactor, where the derived class builds the session. A lost session wakes
// the connecters; the one whose channel it was connects again a second
// later.
#ifndef PELKO_PTOPUDPSESSIONFACTORY_H
#define PELKO_PTOPUDPSESSIONFACTORY_H

#include "EventHandler.h"
#include "HashMap.h"
#include "Mutex.h"
#include "PTOPUdpSession.h"
#include "SelectReactor.h"
#include "ServerBase.h"
#include "ServiceName.h"

#include <atomic>
#include <deque>
#include <list>
#include <string>
#include <vector>

class CPTOPUdpSessionFactory;

// Manager to factory (sent, waits): parameter 1 from a listener, 0 from a
// connecter; pointer = the channel.
const int EVENT_PTOP_CHANNEL_CONNECTED = 0x41906;
// The changes other threads ask of the manager, applied on its thread in the
// order asked: check the connecters (with the channel of a lost session, or
// none), add a connecter, add a listener, delete every connecter.
const int EVENT_PTOP_CHECK_CONNECTERS = 0x41907;
const int EVENT_PTOP_ADD_CONNECTER = 0x41908;
const int EVENT_PTOP_ADD_LISTENER = 0x41909;
const int EVENT_PTOP_CLEAR_CONNECTERS = 0x4190A;
// To the manager (posted, at most one queued): apply the changes asked for.
const int EVENT_PTOP_APPLY_CHANGES = 0x4190B;
// A connecter's attempt timer, every 1000 ms while armed.
const int TIMER_PTOP_CONNECT = 0;
const int PTOP_CONNECT_INTERVAL = 1000;

// One address to connect to, on the manager's reactor.
class CPTOPUdpSessionConnecter : public CEventHandler
{
public:
	CPTOPUdpSessionConnecter(CReactor *pReactor, CPTOPUdpSessionFactory *pFactory, const char *pszAddress);
	~CPTOPUdpSessionConnecter() override;

	// One connect attempt.
	void OnTimer(int nIDEvent) override;
	// What a check of the connecters does for this one: re-arms the timer;
	// tries at once without a channel handed over, or forgets the channel
	// when it is pLostChannel.
	void CheckChannel(CChannel *pLostChannel);
	// Arms the timer and, without a channel handed over, tries at once.
	void Start();

	// The factory has room for a session and connecting is enabled.
	bool MayConnect() const;
	CChannel *GetChannel() const { return m_pChannel; }

private:
	CPTOPUdpSessionFactory *m_pFactory;
	CServiceName m_ServiceName;
	CChannel *m_pChannel;
};

// Accepts the channels of a server, on the manager's reactor.
class CPTOPUdpSessionListener : public CListenCtrl
{
public:
	CPTOPUdpSessionListener(CReactor *pReactor, CPTOPUdpSessionFactory *pFactory, CServerBase *pServer);

	// 0 when the channel went to the factory, -1 when it was refused (and
	// closed and deleted).
	int OnConnected(CChannel *pChannel) override;

private:
	CPTOPUdpSessionFactory *m_pFactory;
};

// One change asked of the manager: its kind (one of the EVENT_PTOP_ ids
// above) and what it needs.
struct CPTOPUdpChange
{
	int nKind;
	std::string address = {};          // of a connecter to add
	CServerBase *pServer = nullptr;    // of a listener to add
	CChannel *pLostChannel = nullptr;  // of a check: the channel of a lost session
};

// The connecters and listeners live on the manager's reactor and are made,
// changed and deleted only on its thread. Other threads ask for changes by
// Submit: they go to a list guarded by a mutex, which cannot overflow as the
// event queue can, and one wake-up event (posted only when none is queued)
// has the thread apply them all in the order asked.
class CPTOPUdpConnecterManager : public CSelectReactor
{
public:
	explicit CPTOPUdpConnecterManager(CPTOPUdpSessionFactory *pFactory);
	// The thread must have ended. Deletes the connecters and listeners, and
	// the servers of listeners asked for but never made.
	~CPTOPUdpConnecterManager() override;

	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;

	// Any thread: queues a change for the manager's thread.
	void Submit(const CPTOPUdpChange &change);

	// Any thread may ask.
	int GetConnecterCount() const { return m_nConnecters.load(); }

private:
	void ApplyChanges();
	void CheckConnecters(CChannel *pLostChannel);
	void ClearConnecters();

	CPTOPUdpSessionFactory *m_pFactory;
	std::list<CPTOPUdpSessionConnecter *> m_connecters;
	std::list<CPTOPUdpSessionListener *> m_listeners;
	std::atomic<int> m_nConnecters;
	CMutex m_mutexChanges;
	std::deque<CPTOPUdpChange> m_changes;
	bool m_bWakeQueued;
};

class CPTOPUdpSessionFactory : public CEventHandler, public CPTOPUdpSessionCallback
{
public:
	// The sessions live on pReactor; at most nMaxSession of them.
	CPTOPUdpSessionFactory(CReactor *pReactor, int nMaxSession);
	// Stops the manager and disconnects every session.
	~CPTOPUdpSessionFactory() override;

	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int nIDEvent) override;
	// EVENT_PTOP_CHANNEL_CONNECTED: the session of the new channel.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	void GetIds(int *pReadId, int *pWriteId) override;

	// Builds the session on the channel (on the factory's reactor); always
	// returns one.
	virtual CPTOPUdpSession *CreateSession(CChannel *pChannel, bool bIsListener) = 0;
	// Overrides call these: they keep the session table and wake the
	// connecters.
	void OnSessionConnected(CPTOPUdpSession *pSession) override;
	void OnSessionDisconnected(CPTOPUdpSession *pSession, int nReason) override;
	void OnSessionWarning(CPTOPUdpSession *pSession, int nReason, int nParam) override;

	// Starts the manager's thread; false when it cannot be started (or the
	// manager is gone), true also when it runs already.
	bool Start();
	// Stops the manager's thread, waits for it and deletes the manager with
	// its connecters and listeners, then disconnects every session with
	// reason 0.
	void Stop();
	// An address that does not parse registers nothing; its error text goes
	// to standard output. False then.
	bool RegisterConnecter(const char *pszAddress);
	// Forgets every connecter registered so far (those registered after it
	// stay); a session made on one lives on until it is lost. Any thread.
	void ClearConnecters();
	bool RegisterListener(const char *pszAddress);
	void EnableConnecter(bool bEnable);
	void EnableListener(bool bEnable);
	CPTOPUdpSession *GetSession(unsigned int nSessionID);
	void DisconnectAll(int nReason);

	// Read on the manager's thread.
	int GetSessionCount() const { return m_nSessionCount.load(); }
	int GetMaxSession() const { return m_nMaxSession; }
	bool IsConnecterEnabled() const { return m_bConnecterEnabled.load(); }
	bool IsListenerEnabled() const { return m_bListenerEnabled.load(); }
	CPTOPUdpConnecterManager *GetConnecterManager() const { return m_pConnecterManager.load(); }

protected:
	std::atomic<CPTOPUdpConnecterManager *> m_pConnecterManager;
	int m_nMaxSession;
	std::atomic<bool> m_bConnecterEnabled;
	std::atomic<bool> m_bListenerEnabled;
	CHashMap<unsigned int, CPTOPUdpSession *, HashInt> m_mapSession;
	std::atomic<int> m_nSessionCount;
	bool m_bStarted;
	// The names the listeners' servers were made for (the servers keep
	// pointers to them).
	std::vector<CServiceName *> m_listenerNames;
};

#endif

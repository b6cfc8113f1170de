// SessionFactory.h: keeps the API connected to one of its fronts. The
// factory's connecter thread (a reactor of its own) opens non-blocking TCP
// connections to every idle front at once (a front given by name as soon as
// its lookup answers, to every address of the answer), keeps the first
// connection that completes (the lowest descriptor of those completed) and
// hands its channel to the factory on the API reactor, where the derived
// class builds the session. A lost session starts
// a new attempt at once; an attempt that connects nothing, and a session
// that ended before it was established, are followed by the next attempt 5 s
// later, the latter starting at the front after the one that failed.
#ifndef PELKO_SESSIONFACTORY_H
#define PELKO_SESSIONFACTORY_H

#include "EventHandler.h"
#include "HashMap.h"
#include "Mutex.h"
#include "SelectReactor.h"
#include "ServiceName.h"
#include "Session.h"
#include "TcpSocket.h"

#include <atomic>
#include <string>
#include <vector>

// Factory to front manager (posted): parameter = sessions missing.
const int EVENT_CONNECT_FRONTS = 0x2001;
// To the factory: parameter 0, an attempt connected nothing; 1, a session
// was lost; 2, a session ended before it was established.
const int EVENT_CONNECT_FAILED = 0x2002;
const unsigned int CONNECT_FAILED_NOTHING = 0;
const unsigned int CONNECT_FAILED_LOST = 1;
const unsigned int CONNECT_FAILED_UNESTABLISHED = 2;
// Front manager to factory (sent, waits): pointer = the new channel. The
// factory's result is negative when it made no session of it.
const int EVENT_CHANNEL_CONNECTED = 0x2003;
// To the factory (sent by Start and EnableConnecter): ask for an attempt on
// the factory's own thread.
const int EVENT_START_CONNECT = 0x2004;
// To the factory (sent by DisconnectAll): parameter = the reason; the
// sessions are disconnected on the factory's own thread.
const int EVENT_DISCONNECT_ALL = 0x2005;
// To the factory (posted by EndSession): parameter = the session id, pointer
// = the reason; the session, when it still exists, is disconnected.
const int EVENT_END_SESSION = 0x2006;
// The factory's retry timer on the API reactor.
const int TIMER_CONNECT = 100;
// The most sockets and lookups one pass of an attempt holds at once: up to
// this many fronts are connected all at once, more in turns of this many, so
// that any number of fronts leaves the rest of the process its descriptors.
const int CONNECT_SOCKETS_AT_ONCE = 64;

// One registered front: its parsed address and, while a session made on it
// exists, that session's channel (not owned).
class CAPISessionConnecter
{
public:
	explicit CAPISessionConnecter(const char *pszAddress);

	CServiceName *GetServiceName() { return &m_ServiceName; }
	bool IsValid() const { return m_ServiceName.IsValid(); }
	bool IsProxy() const { return m_ServiceName.IsProxy(); }
	bool IsConnected() const { return m_pChannel != nullptr; }
	CChannel *GetChannel() const { return m_pChannel; }
	// The front's channel; without one, wraps the connected descriptor by
	// the network factory and keeps the result (null when no factory serves
	// the name).
	CChannel *ConnectChannel(int fd);
	// Forgets the channel when it is this one.
	void ResetChannel(CChannel *pChannel);

private:
	CServiceName m_ServiceName;
	CChannel *m_pChannel;
};

// A socket of a connection attempt, and a front of an attempt whose name is
// being looked up.
struct COpened;
struct CAwaited;
// A front's host-name lookup, on a thread of its own.
class CFrontLookup;

// The fronts and the connection attempts, on the connecter thread. An
// attempt connects every front that needs no lookup at once and looks the
// others up beside its wait, each on a thread of its own, connecting a front
// as soon as its answer comes; the wait ends with the first connection that
// completes, when every connection has failed, or when the connect wait has
// passed. The front list and the fronts' channels are guarded by a mutex,
// released while an attempt waits and while it hands a channel over.
class CAPIConnecterManager : public CEventHandler
{
public:
	// pFactory receives EVENT_CONNECT_FAILED and EVENT_CHANNEL_CONNECTED.
	CAPIConnecterManager(CReactor *pReactor, CEventHandler *pFactory);
	// Waits for the lookups still in flight; the connecter thread no longer
	// runs.
	~CAPIConnecterManager() override;

	// EVENT_CONNECT_FRONTS: one attempt.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;

	// Takes ownership of the front.
	void AppendConnecter(CAPISessionConnecter *pConnecter);
	void Clear_Connecters();
	// Posts an attempt for nCount sessions.
	void Connect(int nCount);
	// One pass over the fronts with or without proxy, in turns of at most
	// CONNECT_SOCKETS_AT_ONCE sockets and lookups; decrements nCount for each
	// channel handed over; true when it reached 0.
	bool Connect_Server(unsigned int &nCount, bool bProxy);
	// The fronts without proxy, then, unless that finished, those with one.
	bool Connect_Server(unsigned int nCount);
	// Opens one non-blocking connection to one address of a front: the
	// descriptor, or -1 (after one line on standard error when the socket
	// could not be set up; a connect refused at once prints nothing).
	int Try_Connect(const CSocketAddress &address);
	// The session of this channel is gone: its front becomes idle and a new
	// attempt is asked for at once. A session that was not established
	// asks for it after the pause, and that attempt starts at the front
	// after this one.
	void OnDisconnect(CChannel *pChannel, bool bEstablished = true);
	// Only makes the front of this channel idle.
	void ForgetChannel(CChannel *pChannel);
	// The first front that has a channel, or null.
	CAPISessionConnecter *GetConnectedServiceName();
	int GetConnecterCount();

	// The wait of one attempt, in milliseconds: 5000 unless changed (tests).
	static void SetConnectWait(int nMilliseconds);
	static int GetConnectWait();

	// Ends the wait of an attempt under way (and of later ones) at once, and
	// the pass before its next front, so that the thread can be stopped at
	// once; false lets attempts wait again. Any thread.
	void SetAborted(bool bAborted) { m_bAborted.store(bAborted); }

private:
	// Makes the front of this channel idle (the lock held): the front that
	// held it, or null.
	CAPISessionConnecter *ResetChannel(CChannel *pChannel);
	// True when the front list was cleared after nClearings.
	bool Cleared(unsigned int nClearings);
	// Starts the connections of one front of a turn: to its address at once
	// when it needs no lookup, else once its lookup (a new one, or the one
	// still in flight from an earlier attempt) has answered.
	void StartFront(CAPISessionConnecter *pConnecter, const std::string &location, std::vector<COpened> &opened,
			std::vector<CAwaited> &awaited);
	// Opens a connection to each address, at most nRoom.
	void OpenConnections(CAPISessionConnecter *pConnecter, const std::vector<CSocketAddress> &addresses,
			     size_t nRoom, std::vector<COpened> &opened);
	// Connects the fronts whose lookups have answered.
	void TakeAnswers(std::vector<COpened> &opened, std::vector<CAwaited> &awaited);
	// The lookup of this front's address still in flight, else a new one.
	CFrontLookup *StartLookup(const std::string &location);
	// Joins and deletes the lookups that have ended (all of them with
	// bAll, waiting for those in flight).
	void ReapLookups(bool bAll);
	void ForgetLookup(CFrontLookup *pLookup);
	// Waits until a connection of the turn completes (marked ready), until
	// every connection has failed and no lookup is left, until the deadline,
	// an abort or a clearing of the front list. Failed connections are ended
	// and dropped as they fail.
	void WaitForFirst(std::vector<COpened> &opened, std::vector<CAwaited> &awaited, long long nDeadline,
			  unsigned int nClearings);
	// One turn of a pass: waits for its connections, hands over the
	// connected ones in ascending descriptor order and closes the others
	// (all of them once the fronts were cleared after nClearings); true when
	// nCount reached 0.
	bool FinishTurn(std::vector<COpened> &opened, std::vector<CAwaited> &awaited, unsigned int &nCount,
			unsigned int nClearings, long long nDeadline);

	CEventHandler *m_pFactory;
	std::vector<CAPISessionConnecter *> m_connecters;
	// Counts the clearings of the front list, so that a pass notices that
	// the fronts it visits were deleted while it waited.
	unsigned int m_nClearings;
	CMutex m_mutex;
	unsigned int m_nSeed;
	// The front whose session ended before it was established: the next
	// attempt starts after it (m_pStartAfter while it runs). Null: a random
	// start.
	CAPISessionConnecter *m_pFailedConnecter;
	CAPISessionConnecter *m_pStartAfter;
	std::atomic<bool> m_bAborted;
	// The lookups not yet joined, one at most per front address; used by
	// the connecter thread alone, and by the destructor once it has stopped.
	std::vector<CFrontLookup *> m_lookups;
};

class CAPISessionFactory : public CEventHandler, public CSessionCallback
{
public:
	// The event-handler part runs on pReactor (the API reactor); at most
	// nMaxSession sessions are kept.
	CAPISessionFactory(CReactor *pReactor, int nMaxSession);
	// Stops, deletes the fronts, the session table and the connecter reactor.
	~CAPISessionFactory() override;

	// Timer 100: an attempt when sessions are missing and connecting is on.
	void OnTimer(int nIDEvent) override;
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;

	// Builds the session on a connected channel (on the API reactor's
	// thread); the factory registers it and becomes its callback. Null: no
	// session, the channel is closed and the front freed.
	virtual CSession *CreateSession(CChannel *pChannel, bool bIsListener) = 0;
	// Overrides must call these: they keep the session table and the fronts.
	void OnSessionConnected(CSession *pSession) override;
	void OnSessionDisconnected(CSession *pSession, int nReason) override;
	void OnSessionWarning(CSession *pSession, int nReason, int nParam) override;
	// Whether the session was established (the derived class's exchange
	// over it completed); a session lost before that is followed by the
	// pause of a failed attempt. Every session is, unless overridden.
	virtual bool IsSessionEstablished(CSession *pSession);
	// Disconnects the session with the reason once the event now being
	// handled is done (on the factory's thread); nothing when it has gone.
	void EndSession(unsigned int nSessionID, int nReason);

	// Registers a front; an address that does not parse is refused (false)
	// and its error text printed on standard output.
	bool RegisterConnecter(const char *pszAddress);
	// Starts the connecter thread and asks for the first attempt; false,
	// nothing asked for, when the thread cannot be started.
	bool Start();
	// The two steps of Start, for an owner that starts threads of its own in
	// between: the connecter thread (true also when it runs already), then
	// the first attempt.
	bool StartConnecter();
	void ConnectFirst();
	// Stops and joins the connecter thread, then disconnects every session
	// with reason 0.
	void Stop();
	// Ends the attempt under way, then stops and joins the connecter thread
	// (when it runs).
	void StopConnecter();
	// With true, ends the wait of a connection attempt under way and of
	// those after it, ahead of stopping the connecter thread; false (Start)
	// lets attempts wait again.
	virtual void AbortAttempts(bool bAbort);
	// Disconnects every session with the reason, on the factory's thread
	// (at once when that thread does not run or is the caller's).
	void DisconnectAll(int nReason);
	void EnableConnecter(bool bEnable);
	CSession *GetSession(unsigned int nSessionID);
	int GetSessionCount() const { return m_mapSession.GetCount(); }

	// The pause after an attempt that connected nothing, and after a session
	// that was not established, in milliseconds: 5000 unless changed (tests).
	static void SetRetryInterval(int nMilliseconds);
	static int GetRetryInterval();

protected:
	void DisconnectAllNow(int nReason);

	CSelectReactor *m_pConnecterReactor;
	CAPIConnecterManager *m_pConnecterManager;
	int m_nMaxSession;
	std::atomic<bool> m_bConnecterEnabled;
	CHashMap<unsigned int, CSession *, HashInt> m_mapSession;
	bool m_bConnecterStarted;
};

#endif

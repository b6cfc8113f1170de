// SessionFactory.h: keeps the API connected to one of its fronts. The
// factory's connecter thread (a reactor of its own) opens non-blocking TCP
// connections to the idle fronts (a front given by name as soon as its
// lookup answers: the addresses of the answers at once, one of each answer
// in turn, as far as the room for connections allows, the rest as it
// frees), and hands the channel of each one that completes to the factory
// on the API reactor, where the derived class builds the session while one
// is missing. A lost session starts a new attempt at once; an attempt that
// connects nothing, and a session that ended before it was established, are
// followed by the next attempt 5 s later, the latter starting at the front
// after the one that failed. What an attempt started and did not finish (a
// lookup, a connection, the rest of an answer) goes on beside the next ones.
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
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

// Factory to front manager (posted): parameter = sessions missing.
const int EVENT_CONNECT_FRONTS = 0x2001;
// To the factory: parameter 0, an attempt connected nothing; 1, a session
// was lost; 2, a session ended before it was established.
const int EVENT_CONNECT_FAILED = 0x2002;
const unsigned int CONNECT_FAILED_NOTHING = 0;
const unsigned int CONNECT_FAILED_LOST = 1;
const unsigned int CONNECT_FAILED_UNESTABLISHED = 2;
// Front manager to factory (sent, waits): parameter = the manager's kind
// (CHANNEL_OF_FRONT or CHANNEL_OF_NAME_SERVER), pointer = the new channel.
// The factory's result is negative when it made no session of it; it then
// has ended the channel and freed its front.
const int EVENT_CHANNEL_CONNECTED = 0x2003;
const unsigned int CHANNEL_OF_FRONT = 0;
const unsigned int CHANNEL_OF_NAME_SERVER = 1;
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
// The front manager's own timer on the connecter reactor: it looks at its
// connections and lookups while it has any.
const int TIMER_CONNECT_WORK = 101;
// The most connections one front manager has under way at once: more
// addresses wait for room, which a connection frees when it completes,
// fails or has had its wait, so that any number of fronts leaves the rest of
// the process its descriptors.
const int CONNECT_SOCKETS_AT_ONCE = 64;
// The most host-name lookups one API has in flight at once, its front and
// name-server managers together, each with a thread and a resolver socket.
const int LOOKUPS_AT_ONCE = 64;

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
	// The index of the front's work at its manager (NO_WORK until it has
	// one), kept by the manager under its lock; a front lives no longer than
	// the work it indexes, which a clearing of the fronts ends.
	static const size_t NO_WORK = static_cast<size_t>(-1);
	size_t GetWork() const { return m_nWork; }
	void SetWork(size_t nWork) { m_nWork = nWork; }

private:
	CServiceName m_ServiceName;
	CChannel *m_pChannel;
	size_t m_nWork;
};

// The lookups in flight of one API, counted against LOOKUPS_AT_ONCE; used on
// the connecter thread alone, where both its managers run.
class CLookupBudget
{
public:
	bool Take();
	void Give();

private:
	int m_nInFlight = 0;
};

// A connection under way, a front's work (the addresses of its answer still
// to try, its lookup awaited) and a host-name lookup on a thread of its own.
struct COpened;
struct CFrontWork;
class CFrontLookup;

// The lookups of one front address given by name: the one in flight, and
// the fronts' work that awaits an answer (indexes); fronts await it without
// one in flight while it waits for room. The fronts of one address share it.
struct CNameLookup
{
	const std::string *pLocation = nullptr;
	CFrontLookup *pLookup = nullptr;
	std::vector<size_t> awaiting;
};

// The fronts and the connection attempts, on the connecter thread. An attempt
// visits every idle front: one given by address is connected at once; a name
// is looked up on a thread of its own (at most LOOKUPS_AT_ONCE of the API in
// flight; the others wait for room in the order visited). The attempt ends
// when a connection became a session, when nothing it started is left, or
// when its wait has passed; what it started goes on beside the attempts
// after it while a session is missing: an answer is used when it comes, a
// connection has its whole wait from its opening and is handed over when it
// completes, and the addresses of an answer take the free room one front
// after another until the last has been tried. The front list and the
// fronts' channels are guarded by a mutex, never held while the manager
// waits or hands a channel over.
class CAPIConnecterManager : public CEventHandler
{
public:
	// pFactory receives EVENT_CONNECT_FAILED and EVENT_CHANNEL_CONNECTED
	// (with nKind); the lookups count against pBudget, which outlives the
	// manager.
	CAPIConnecterManager(CReactor *pReactor, CEventHandler *pFactory, CLookupBudget *pBudget,
			     unsigned int nKind = CHANNEL_OF_FRONT);
	// Ends the connections under way and waits for the lookups in flight;
	// the connecter thread no longer runs.
	~CAPIConnecterManager() override;

	// EVENT_CONNECT_FRONTS: an attempt.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	// TIMER_CONNECT_WORK: the connections and lookups are looked at.
	void OnTimer(int nIDEvent) override;

	// Takes ownership of the front.
	void AppendConnecter(CAPISessionConnecter *pConnecter);
	// Deletes the fronts; their answers, waiting lookups and connections go
	// with them at the manager's next look. Any thread.
	void Clear_Connecters();
	// Posts an attempt for nCount sessions, which are missing from now on.
	void Connect(int nCount);
	// The sessions the factory misses for this manager; 0 drops what comes
	// late. Any thread.
	void SetMissing(int nCount) { m_nMissing.store(nCount); }
	int GetMissing() const { return m_nMissing.load(); }
	// Starts an attempt: the fronts without proxy, then, when that pass
	// connects nothing, those with one; the failure is reported to the
	// factory when neither does.
	void Connect_Server(unsigned int nCount);
	// Visits the idle fronts with or without proxy for the attempt: false
	// when none had anything to try.
	bool Connect_Server(bool bProxy);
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

	// The wait of one attempt and of one connection, in milliseconds: 5000
	// unless changed (tests).
	static void SetConnectWait(int nMilliseconds);
	static int GetConnectWait();

	// Ends the attempt under way and starts nothing more (no connection, no
	// lookup), so that the thread can be stopped at once; false lets the
	// manager work again. Any thread.
	void SetAborted(bool bAborted) { m_bAborted.store(bAborted); }

private:
	// Makes the front of this channel idle (the lock held): the front that
	// held it, or null.
	CAPISessionConnecter *ResetChannel(CChannel *pChannel);
	// One look at everything under way: the lookups that answered, the
	// connections that completed, failed or had their wait, the free room
	// and the attempt's end. Keeps the work timer armed while anything is
	// left.
	void Work();
	// The index of the front's work, made when missing (the lock held).
	size_t WorkOf(CAPISessionConnecter *pConnecter);
	// The front's work awaits the answer of a lookup of its address: one
	// waiting for room or in flight, else a new one, which waits for room.
	void AwaitLookup(size_t nWork);
	// Drops every answer, waiting lookup and connection (no session is
	// missing); ForgetWork also forgets the fronts' work and their names'
	// lookups but those in flight (they were cleared).
	void DropWork();
	void ForgetWork();
	// Starts the waiting lookups the budget has room for.
	void StartLookups();
	// Joins the lookups that have ended (all with bAll, waiting for those in
	// flight) and hands their answers to the fronts that await them.
	void ReapLookups(bool bAll);
	// Opens connections while there is room: the fronts given by address of
	// the attempt first, then the answers' addresses, one front after
	// another. True when it opened any.
	bool OpenConnections();
	// Looks at the connections once: those failed or past their wait are
	// ended, those completed are handed over in ascending descriptor order.
	// True when room was freed.
	bool CheckConnections();
	// Hands a completed connection over: true when it became a session.
	bool HandOver(const COpened &opened);
	// Whether anything the attempt started is still under way.
	bool AttemptBusy() const;
	// Marks the front's work as changed since the last drop, and counts it
	// among the attempt's busy fronts as long as it is one: called after
	// each change of the work.
	void Touch(size_t nWork);
	// The attempt's pass ended without a session: the pass over proxied
	// fronts follows, or the failure is reported.
	void EndPass();

	CEventHandler *m_pFactory;
	CLookupBudget *m_pBudget;
	const unsigned int m_nKind;
	std::vector<CAPISessionConnecter *> m_connecters;
	// Counts the clearings of the front list, so that the work of fronts
	// deleted meanwhile is recognised and dropped.
	unsigned int m_nClearings;
	CMutex m_mutex;
	unsigned int m_nSeed;
	// The front whose session ended before it was established: the next
	// attempt starts after it (m_pStartAfter while it runs). Null: a random
	// start.
	CAPISessionConnecter *m_pFailedConnecter;
	CAPISessionConnecter *m_pStartAfter;
	std::atomic<bool> m_bAborted;
	std::atomic<int> m_nMissing;

	// The connecter thread's own, from here on.
	// The work of the fronts of the list of clearing m_nWorkClearings, and
	// the fronts whose work changed since it was last dropped.
	std::vector<CFrontWork> m_work;
	std::vector<size_t> m_dirtyWork;
	unsigned int m_nWorkClearings;
	// The fronts given by address that the attempt visited, to be opened
	// first, in the order visited, and the fronts whose answers' addresses
	// take the room left in turn (indexes of m_work); the front of the turn
	// that takes the next address (the end: the one added next, else the
	// first).
	std::deque<size_t> m_firstOpen;
	std::list<size_t> m_turn;
	std::list<size_t>::iterator m_nextTurn;
	std::vector<COpened> m_opened;
	// The lookups not yet joined; the lookups of every address given by
	// name of the fronts' work (and of one still in flight from before a
	// clearing), one at most an address at a time; the addresses waiting
	// for room, in the order visited.
	std::vector<CFrontLookup *> m_lookups;
	std::unordered_map<std::string, CNameLookup> m_names;
	std::deque<CNameLookup *> m_waitingLookups;
	// The attempt under way: its number, whether it visits proxied fronts,
	// the sessions it was asked for and when its wait ends; of the fronts it
	// visited, those with work still under way.
	bool m_bAttempt;
	unsigned int m_nAttempt;
	unsigned int m_nAttemptCount;
	size_t m_nAttemptBusy;
	// The fronts given by address that the attempt visited.
	size_t m_nAddressFronts;
	bool m_bProxyPass;
	long long m_nAttemptEnd;
	bool m_bWorkTimer;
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
	// Tells the front manager how many sessions are missing (none while
	// connecting is off), after every change of the session table.
	virtual void UpdateMissing();
	void EnableConnecter(bool bEnable);
	CSession *GetSession(unsigned int nSessionID);
	int GetSessionCount() const { return m_mapSession.GetCount(); }

	// The pause after an attempt that connected nothing, and after a session
	// that was not established, in milliseconds: 5000 unless changed (tests).
	static void SetRetryInterval(int nMilliseconds);
	static int GetRetryInterval();

protected:
	void DisconnectAllNow(int nReason);
	// Makes no session of a channel that a manager handed over: frees its
	// front and ends it. The result for EVENT_CHANNEL_CONNECTED.
	static int RefuseChannel(CAPIConnecterManager *pManager, CChannel *pChannel);

	CSelectReactor *m_pConnecterReactor;
	// The lookups of both managers of the connecter thread.
	CLookupBudget m_lookupBudget;
	CAPIConnecterManager *m_pConnecterManager;
	int m_nMaxSession;
	std::atomic<bool> m_bConnecterEnabled;
	CHashMap<unsigned int, CSession *, HashInt> m_mapSession;
	bool m_bConnecterStarted;
};

#endif

// NsSessionFactory.h: a session factory that first asks a name server for the
// fronts to use.
//
// With a name server registered the factory starts in name-server mode: it
// connects to a name server (on the same connecter thread as the fronts),
// sends it the user record, reads the answer's groups of front addresses and
// registers them, through the derived class's RegisterFront, in place of the
// fronts registered before (those are deleted when the first group header
// arrives). The name-server session ends when the answer is complete or no
// chunk has come for 3 s; after an answer whose first header arrived the
// factory connects to the fronts (front mode), and at every third
// connect-failure event there (a failed front attempt, a lost session, or the
// end of an answer) it asks a name server again. A name-server attempt that
// connects nothing, or an answer without a header, is followed by a new
// name-server attempt 5 s later. Without a name server it is the plain
// session factory.
//
// Everything but the registrations runs on the factory's reactor thread (the
// API reactor); the attempts run on the connecter thread. The registrations
// are made on the caller's thread before Start. A derived class that
// overrides OnTimer or HandleEvent passes the ids it does not know on to this
// class. The factory is deleted after its reactor's thread has ended (a
// name-server session still open is deleted with it).
#ifndef PELKO_NSSESSIONFACTORY_H
#define PELKO_NSSESSIONFACTORY_H

#include "NsAnswerReader.h"
#include "NsSession.h"
#include "SessionFactory.h"

#include <atomic>

// The answer wait of a name-server session.
const int TIMER_NS_ANSWER = 102;
// The user record kept for the name server: at most this many bytes.
const int NS_USER_RECORD_CAPACITY = 64;

class CNsSessionFactory : public CAPISessionFactory, public CNsSessionCallback
{
public:
	// The reactor of the factory (the API reactor) and the most sessions.
	CNsSessionFactory(CReactor *pReactor, int nMaxSession);
	// Stops the connecter thread first, then deletes the name-server
	// session and manager.
	~CNsSessionFactory() override;

	// Registers a name server; a valid address switches to name-server mode.
	// An invalid one registers nothing and prints its error text.
	void RegisterNameServer(char *pszAddress);
	// Keeps a copy of the user record (at most its first 64 bytes) that is
	// sent to every name server reached from then on, also after Start. A
	// length of 0 (or a null record) sends nothing.
	virtual void RegisterLumoUserInfo(char *pRecord, int nLength);
	// Called once per front address of a name server's answer, on the
	// factory's reactor thread, in the order of the answer.
	virtual void RegisterFront(char *pszAddress) = 0;

	// One chunk of the answer: 0 while more is awaited, -1 when the answer
	// ended and with it the session.
	int HandlePackage(CNsPackage *pPackage, CNsSession *pSession) override;
	// The name-server session ended: it is forgotten.
	void OnNsSessionDisconnected(int nReason) override;

	void OnTimer(int nIDEvent) override;
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	// Also the name-server attempts.
	void AbortAttempts(bool bAbort) override;
	// Also the name-server manager: a name server is missing while none is
	// being asked in name-server mode; no front is missing in that mode.
	void UpdateMissing() override;

protected:
	// The fronts registered so far were deleted, on the reactor thread:
	// the first group header of a name server's answer arrived, whose
	// fronts follow.
	virtual void OnFrontsCleared() {}

public:

	// The state, for diagnostics and tests (the last two on the reactor
	// thread). The failure count is that of front mode since the last
	// name-server query, 0 to 2.
	bool IsNameServerMode() const { return m_bNsMode; }
	bool IsNameServerRegistered() const { return m_bNsRegistered; }
	int GetFailureCount() const { return m_nFailureCount; }
	CNsSession *GetNsSession() const { return m_pNsSession; }

private:
	// Hands the answer reader's reports to the factory.
	class CAnswerSink : public CNsAnswerHandler
	{
	public:
		explicit CAnswerSink(CNsSessionFactory *pFactory) : m_pFactory(pFactory) {}
		void OnNsAnswerStart() override;
		void OnNsFront(char *pszAddress) override;

	private:
		CNsSessionFactory *m_pFactory;
	};

	// A name server's channel connected: the session starts and the user
	// record leaves; 0, or -1 when a name-server session exists already
	// (the channel is closed).
	int OnNsChannelConnected(CChannel *pChannel);
	// The first group header arrived: the fronts are replaced.
	void OnAnswerStart();
	// The answer ended (complete, or no chunk within the wait).
	void EndAnswer();

	CAPIConnecterManager *m_pNsManager;
	CNsSession *m_pNsSession;
	CChannel *m_pNsChannel;
	// Set by the registering caller, read on the reactor thread.
	std::atomic<bool> m_bNsRegistered;
	std::atomic<bool> m_bNsMode;
	int m_nFailureCount;
	CAPISessionConnecter *m_pNsEntry;
	CAnswerSink m_answerSink;
	CNsAnswerReader m_answer;
	// Written by the registering caller, also after the start; read on the
	// reactor thread; both under the mutex.
	CMutex m_mutexUserRecord;
	char m_userRecord[NS_USER_RECORD_CAPACITY];
	int m_nUserRecordLength;
};

#endif

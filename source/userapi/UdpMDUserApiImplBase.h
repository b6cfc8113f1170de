// UdpMDUserApiImplBase.h: the UDP market-data receiver. A point-to-point
// session factory with at most one session, to the "udpp" counterpart of the
// registered fronts, on a reactor of its own. It logs in with the id the front
// gave the TCP session, every second until the server answers, and then
// merges every depth record into the engine's depth-market-data store and
// hands it, and every for-quote record, to the engine's callback object.
// Only the front of the TCP session knows that id, so the login goes to the
// address of the TCP session's peer, whichever front or address of a name
// the session's channel was made for: before each send the session's
// channel is pointed there, and it takes datagrams from there alone. A TCP
// session without an IPv4 peer (a tcp6 front) has its login go to the
// address the channel was made for, the first IPv4 address of its front's
// name (with several fronts, possibly another front's); a front whose name
// has no IPv4 address gets no session, so no login.
//
// Threads: everything runs on the receiver's reactor thread except
// ReqUdpUserLogin and forceSessionDisconnected, which the engine calls on the
// API reactor's thread; both hand their work to the receiver's thread by a
// posted event. The login mutex guards the login package, the login flags,
// the login key and target and the session pointer with its front; it is
// never held together with the market-data mutex.
#ifndef PELKO_UDPMDUSERAPIIMPLBASE_H
#define PELKO_UDPMDUSERAPIIMPLBASE_H

#include "FtdData.h"
#include "Mutex.h"
#include "NsAnswerReader.h"
#include "PTOPUdpSessionFactory.h"
#include "SelectReactor.h"
#include "UdpMDPackage.h"
#include "UdpMDSession.h"

#include <netinet/in.h>

#include <atomic>
#include <string>

class CPelkoFtdcUserApiImplBase;
class CPelkoTopicDepthMarketDataStorage;

// The login is repeated every second until answered.
const int TIMER_UDP_LOGIN = 1028;
const int UDP_LOGIN_INTERVAL = 1000;
// The reason of the disconnect that follows the loss of the TCP session.
const int DISCONNECT_UDP_TCP_LOST = 0x1006;
// Posted to the receiver itself: send the login now; drop the session whose
// id is the parameter.
const int EVENT_UDP_SEND_LOGIN = 0x41910;
const int EVENT_UDP_FORCE_DISCONNECT = 0x41911;
// The most fronts the receiver keeps between two clearings: every front of
// one name server's answer. It keeps one session, so more would only
// lengthen each check of its connecters; the fronts beyond are refused with
// one diagnostic line.
const int UDP_RECEIVER_MAX_FRONTS = NS_ANSWER_MAX_FRONTS;

class CUdpMDUserApiImplBase : public CPTOPUdpSessionFactory, public CUdpMDSessionCallback
{
public:
	// Bound to the reactor, which the receiver owns from now on.
	explicit CUdpMDUserApiImplBase(CSelectReactor *pReactor);
	// Stops the session factory part (its sessions are disconnected with
	// reason 0) and kills the login timer.
	~CUdpMDUserApiImplBase() override;

	void OnTimer(int nIDEvent) override;
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	CPTOPUdpSession *CreateSession(CChannel *pChannel, bool bIsListener) override;
	void OnSessionConnected(CPTOPUdpSession *pSession) override;
	void OnSessionDisconnected(CPTOPUdpSession *pSession, int nReason) override;

	// Starts the reactor's thread, then the connecter manager's; later calls
	// do nothing and give true. When one of them cannot be started, the one
	// started is stopped again, the line that says which one did not start
	// goes to failure, and the result is false: a later call tries again.
	virtual bool Init(std::string &failure);
	// 1 when the reactor's thread was waited for, else 0.
	virtual int Join();
	// Stops the reactor and waits for it, deletes the receiver, then the
	// reactor.
	virtual void Release();
	virtual void RegFtdcTcpUserApiImpl(CPelkoFtdcUserApiImplBase *pEngine);
	// A "udpp" address to connect to; beyond UDP_RECEIVER_MAX_FRONTS since
	// the last clearing it is refused.
	virtual void RegisterFront(char *pszAddress);
	// Forgets the addresses registered so far (a name server's answer
	// replaces them).
	void ClearFronts();
	// True on the receiver's reactor thread or its connecter thread.
	bool IsOwnThread();
	// The TCP session logged in with this id: log in with it (at once when a
	// session exists, then every second until answered), sending to pTarget,
	// the IPv4 address and port of the TCP session's front. Null (an IPv6
	// peer) sends to the address the session's channel was made for.
	virtual void ReqUdpUserLogin(unsigned int nKey, const struct sockaddr_in *pTarget);
	// The TCP session is lost: forget the login key and target and drop the
	// session.
	virtual void forceSessionDisconnected();

	int HandlePackage(CUdpMDPackage *pPackage, CUdpMDSession *pSession) override;
	virtual void OnIntlRtnDepthMarketData(CUdpMDPackage *pPackage, unsigned short nValue);
	virtual void OnIntlRtnForQuoteRsp(CUdpMDPackage *pPackage);

	// With the market-data mutex held: completes a received depth record
	// from the stored record of its instrument and updates that record, or
	// stores a normalised copy of a record of a new instrument. With
	// bBanding the two banding prices also come from the stored record.
	static void MergeDepthRecord(CPelkoTopicDepthMarketDataStorage &storage, CFTDDepthMarketDataField &received,
				     bool bBanding);

	// For tests: the login state.
	unsigned int GetLoginKey();
	bool IsLoginAnswered();
	bool HasSession();

protected:
	// With the login mutex held, on the reactor thread: writes the login
	// record for the login key and sends it on the session's channel, once
	// the channel points to the login target, or without one to the
	// session's front; without either, nothing.
	void SendLoginLocked();

	CUdpMDPackage m_loginPackage;
	bool m_bLoginAnswered;
	unsigned int m_nLoginKey;
	bool m_bHasTarget;
	struct sockaddr_in m_target;
	// The IPv4 address the session's channel was made for, taken when the
	// session is made.
	bool m_bHasSessionFront;
	struct sockaddr_in m_sessionFront;
	CPTOPUdpSession *m_pSession;
	CSelectReactor *m_pSelectReactor;
	std::atomic<CPelkoFtdcUserApiImplBase *> m_pEngine;
	CMutex m_mutexLogin;
	std::atomic<bool> m_bInitCalled;
	// The fronts registered since the last clearing, and whether one was
	// refused since; guarded by their own mutex.
	CMutex m_mutexFronts;
	int m_nFronts;
	bool m_bFrontRefused;
};

#endif

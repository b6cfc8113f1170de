// PelkoFtdcUserApiImplBase.h: the engine of the user API. It is the public
// interface CPelkoFtdcUserApi, the session factory that connects the fronts
// (asking a name server first when one is registered) and turns each
// connected channel into an FTDC session, and the receiver of every FTDC
// package that no subscriber takes. It owns everything that outlives one
// connection: the shared request package and its mutex, the subscribers and
// their flows, the depth-market-data store, the trading day and the
// handshake state. CPelkoFtdcUserApiImpl adds the request builders and the
// dispatcher HandleResponse.
//
// Threads: callers' threads make requests and subscriptions; the API reactor
// thread runs the sessions, the package handler, the hooks and every
// callback of TCP origin. Lock order: the request mutex, then the session's
// send mutex, then the channel's write mutex; or the request mutex, then the
// query subscriber's lock, then a request flow's lock. The market-data mutex
// (the store's) is never taken while the request mutex is held, and no
// callback is made while the request mutex is held.
//
// The engine belongs to the process that made it. In a child made by fork
// its threads do not exist and its locks may be held for ever by threads
// that were running in the parent: there every public operation does
// nothing and gives failure (each begins by asking MadeInThisProcess, before
// any lock), and Release returns at once, leaving the object to the child's
// end.
#ifndef PELKO_PELKOFTDCUSERAPIIMPLBASE_H
#define PELKO_PELKOFTDCUSERAPIIMPLBASE_H

#include "FTDCPackage.h"
#include "FTDCSession.h"
#include "FtdData.h"
#include "Mutex.h"
#include "NsSessionFactory.h"
#include "PelkoFtdcUserApi.h"
#include "PelkoFtdcUserDialogFlow.h"
#include "PelkoFtdcUserSubscriber.h"
#include "PelkoTopicDepthMarketDataStorage.h"
#include "PelkoUserFlow.h"
#include "SelectReactor.h"

#include <atomic>
#include <map>
#include <string>

#include <unistd.h>

class CChannel;
class CSession;
class CPelkoMarketDataFlowManager;
// The UDP and multicast market-data receivers; created by the first
// RegisterFront of an engine made with the UDP flag.
class CUdpMDUserApiImplBase;
class CMulticastMDUserApiImplBase;

// The API version text (GetApiVersion). The crypto key version the
// handshake sends is the first entry of g_strSupportVersion.
extern const char *const g_strApiVersion;

// Result of a request that finds its request queue full: the request is
// discarded.
const int REQUEST_QUEUE_REFUSED = -6;
// Result of SubmitUserSystemInfo for a record that fails the check.
const int REQUEST_INVALID_SYSTEM_INFO = -5;
// Result of a request given a null record (the value the builders use).
const int REQUEST_NULL_RECORD = -4;
// Result of a request or subscription that is not sent, as without a
// session; every one made in a child made by fork gives it.
const int REQUEST_NOT_SENT = -1;

// Error id and texts of the handshake failures the engine reports itself.
const int HANDSHAKE_ERROR_ID = 4040;
extern const char *const g_szShakeHandErrVersion;
extern const char *const g_szShakeHandErrNoField;
extern const char *const g_szShakeHandErrDecode;
extern const char *const g_szShakeHandErrEncode;
extern const char *const g_szShakeHandErr;
// Disconnect reason of a session whose handshake failed (refused by the
// front, not decrypted, or its verification refused).
const int DISCONNECT_HANDSHAKE_FAILED = 0xA002;

// Bytes the engine keeps of the session key.
const int SESSION_KEY_ROOM = 32;

class CPelkoFtdcUserApiImplBase : public CPelkoFtdcUserApi, public CNsSessionFactory, public CFTDCSessionCallback
{
public:
	CPelkoFtdcUserApiImplBase(const char *pszFlowPath, CSelectReactor *pReactor, bool bIsUsingUdp,
				  bool bIsMulticast);

	// False when a flow file could not be opened: CreateFtdcUserApi then
	// frees the engine and returns null.
	bool IsConstructed() const { return m_bConstructed; }

	// Operations of CPelkoFtdcUserApi the engine implements.
	// Release on one of the API's own threads (from a callback) is refused:
	// it would wait for its own thread. Nothing is stopped or freed then,
	// nor in a child made by fork.
	void Release() override;
	// The first Init starts the threads; later calls do nothing. Every thread
	// of the API starts, or none: when one cannot be started, those started
	// are stopped again before any connection attempt, one line on standard
	// output says which one and why (GetInitFailure), and a later Init tries
	// again.
	void Init() override;
	// The line of the last Init whose threads could not all be started;
	// empty when that Init started them (or before any Init).
	std::string GetInitFailure();
	// 1 once the API reactor's thread has ended (Release from another
	// thread ends it); 0 at once before Init and on the API's own threads
	// (the receivers' too). Several
	// threads may wait at once; Release waits until they have returned.
	int Join() override;
	// A copy of the trading day taken whole, in a buffer of the calling
	// thread that stays valid until that thread's next call.
	const char *GetTradingDay() override;
	// Also after Init: the front takes part in the next connection attempt.
	void RegisterFront(char *pszFrontAddress) override;
	// Before Init only; later calls are refused and register nothing.
	void RegisterNameServer(char *pszNsAddress) override;
	void RegisterLumoUserInfo(CPelkoFtdcLumoUserInfoField *pLumoUserInfo) override;
	// The name-server factory's record form stays reachable.
	using CNsSessionFactory::RegisterLumoUserInfo;
	void RegisterSpi(CPelkoFtdcUserSpi *pSpi) override;
	int SubscribeMarketData(char *ppInstrumentID[], int nCount) override;
	int UnSubscribeMarketData(char *ppInstrumentID[], int nCount) override;
	int SubscribeForQuoteRsp(char *ppInstrumentID[], int nCount) override;
	int UnSubscribeForQuoteRsp(char *ppInstrumentID[], int nCount) override;
	int SubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount) override;
	int UnSubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount) override;
	void SubscribePrivateTopic(PELKO_TE_RESUME_TYPE nResumeType) override;
	void SubscribePublicTopic(PELKO_TE_RESUME_TYPE nResumeType) override;
	int SubmitUserSystemInfo(CPelkoFtdcUserSystemInfoField *pUserSystemInfo) override;
	int ReqAuthenticate(CPelkoFtdcReqAuthenticateField *pReqAuthenticate, int nRequestID) override;
	int ReqUserLogin(CPelkoFtdcReqUserLoginField *pReqUserLogin, int nRequestID) override;
	int ReqUserPasswordUpdate(CPelkoFtdcUserPasswordUpdateField *pUserPasswordUpdate, int nRequestID) override;
	int ReqTradingAccountPasswordUpdate(CPelkoFtdcTradingAccountPasswordUpdateField *pTradingAccountPasswordUpdate,
					    int nRequestID) override;
	int ReqFromBankToFutureByFuture(CPelkoFtdcReqTransferField *pReqTransfer, int nRequestID) override;
	int ReqFromFutureToBankByFuture(CPelkoFtdcReqTransferField *pReqTransfer, int nRequestID) override;
	int ReqQueryBankAccountMoneyByFuture(CPelkoFtdcReqQueryAccountField *pReqQueryAccount, int nRequestID) override;

	virtual ~CPelkoFtdcUserApiImplBase();

	// With the request mutex held: finish the shared request package and
	// queue it. 0 queued; -1 no request flow; REQUEST_QUEUE_REFUSED when the
	// queue holds REQUEST_QUEUE_CAPACITY requests; the query flow also gives
	// -2 (window full) and -3 (rate exceeded) from the query gate.
	int RequestToDialogFlow();
	int RequestToQueryFlow();
	int RequestToQueryFlowWithOutFreqLimit();

	// Reached from the dispatcher on the reactor thread.
	void OnIntlRtnDissemination(CFTDCPackage *pPackage, unsigned short nValue);
	void OnIntlRtnDepthMarketData(CFTDCPackage *pPackage, unsigned short nValue);
	void OnRtnDepthMarketData(CFTDDepthMarketDataField *pDepthMarketData, unsigned short nValue);

	// The subscriber of a series (created on the flow when absent; an
	// existing one keeps its flow); its resume type becomes the given one.
	CPelkoFtdcUserSubscriber *CreateSubscriber(int nSeries, CFlow *pFlow, PELKO_TE_RESUME_TYPE type);
	CPelkoFtdcUserSubscriber *GetSubscriber(unsigned short nSeries);

	// True on a thread of the API: the API reactor's, the connecter's or a
	// receiver's.
	bool IsOwnThread();
	// False in a child made by fork from the process that made the engine,
	// where none of its threads runs.
	bool MadeInThisProcess() const { return getpid() == m_nCreator; }
	// The receivers, null while there is none.
	CUdpMDUserApiImplBase *GetUdpReceiver() const { return m_pUdpMDUserApi.load(); }
	CMulticastMDUserApiImplBase *GetMulticastReceiver() const { return m_pMulticastMDUserApi.load(); }

	// Called by the multicast receiver when its group delivers.
	void NotifyMulticastChannelReady(CFTDMulticastGroupInfoField *pGroup);

	// The id of the current session, 0 while there is none.
	unsigned int GetSessionID() const { return m_nSessionID.load(); }
	// The depth-market-data store (its mutex is the market-data mutex).
	CPelkoTopicDepthMarketDataStorage &GetDepthStorage() { return m_DepthStorage; }
	int GetFrontProtocolVersion() const { return m_nFrontProtocolVersion.load(); }
	// Bytes of the current session key (0 once a session has ended).
	int GetSessionKeyLength();

	// Forms "udpp" followed by the address from its first ':' on into out;
	// false, out empty, when the address has no ':' or the result does not
	// fit.
	static bool FormUdpAddress(const char *pszAddress, char *out, int nOutSize);
	// 0 when the record may be sent, -1 when it fails the check.
	static int CheckUserSystemInfo(CFTDUserSystemInfoField *pInfo);

	// Hooks of the dispatcher and the package handler, on the reactor
	// thread.
	virtual void OnRspAuthenticate(CFTDCPackage *pPackage, unsigned short nValue);
	virtual void OnRspUserPasswordUpdate(CFTDCPackage *pPackage, unsigned short nValue);
	virtual void HandleResponse(CFTDCPackage *pPackage, unsigned short nValue) = 0;

	// Every package no subscriber takes; returns 0. (The name-server
	// factory's form receives the name server's answer.)
	int HandlePackage(CFTDCPackage *pPackage, CFTDCSession *pSession) override;
	using CNsSessionFactory::HandlePackage;

	virtual void OnRspUserLogin(CFTDCPackage *pPackage, unsigned short nValue);

	// Session factory and session callbacks, on the reactor thread.
	CSession *CreateSession(CChannel *pChannel, bool bIsNs) override;
	void OnSessionConnected(CSession *pSession) override;
	void OnSessionDisconnected(CSession *pSession, int nReason) override;
	void OnSessionWarning(CSession *pSession, int nEvent, int nParam) override;
	// True once the front has verified the session's API key.
	bool IsSessionEstablished(CSession *pSession) override;

protected:
	// Writes nothing and returns -1: the login's MacAddress stays empty.
	virtual int GetEthernetMAC(char *pMac);

	// Handshake steps.
	void ReqApiHandshake();
	// False when the answer failed the handshake.
	bool OnRspApiHandshake(CFTDCPackage *pPackage);
	void ReqVerifyApiKey(CFTDReqVerifyApiKeyField *pField);

	// With the request mutex held: send the shared request package on the
	// current session; 0, or -1 without one.
	int RequestDirectly();

	void CreateDialogFlow();
	void CreateQueryFlow();
	void RemoveDialogFlow();
	void RemoveQueryFlow();

	template <class T>
	bool AddRequestField(T &field)
	{
		char *body = m_reqPackage.AllocField(T::m_Describe.m_FieldID,
						     static_cast<unsigned short>(T::m_Describe.m_StreamSize));
		if (body == nullptr)
			return false;
		T::m_Describe.StructToStream(reinterpret_cast<char *>(&field), body);
		return true;
	}

private:
	int SubscribeByInstrument(unsigned int nTid, char *ppInstrumentID[], int nCount);
	int SubscribeByExchange(unsigned int nTid, CPelkoFtdcExchangeField *pExchange, int nCount);
	int QueueRequest(CPelkoFtdcUserDialogFlow *pFlow);
	void ReportShakeHandError(const char *pszText, unsigned int nRequestId);
	void ReportShakeHandError(CFTDRspInfoField *pInfo, unsigned int nRequestId);
	void SetTradingDay(const char *pszDay);
	void EncodePassword(char *pPassword);
	// Wipes the session key, the kept authentication code, the password
	// members of the login record and the shared request package's bytes.
	void WipeSecrets();
	void WipeRequestPackage();
	bool OpenFlow(CPelkoUserFlow *&pFlow, const char *pszName, bool bReload);
	// A name server's answer replaces the fronts: the UDP receiver's too.
	void OnFrontsCleared() override;
	// Init's threads, the receivers' under m_mutexReceivers: true when all
	// of them run; false, with none running and the line in failure, when
	// one cannot be started.
	bool StartThreads(std::string &failure);
	// The receiver's threads, if a receiver exists, under m_mutexReceivers:
	// false, with the line in failure, when they cannot be started.
	bool StartReceivers(std::string &failure);
	void SetInitFailure(const std::string &failure);
	// Release's first step: the threads that look names up (the connecter,
	// for fronts and name servers, and the UDP receiver's connecter) start
	// no further lookup, so that Release waits at most for those in flight.
	void StopLookups();

public:
	// Read once per callback into a local: CPelkoFtdcUserSpi *pSpi = m_pSpi;
	std::atomic<CPelkoFtdcUserSpi *> m_pSpi;
	// The one package every request is built in, and its lock.
	CFTDCPackage m_reqPackage;
	CMutex m_mutexRequest;

protected:
	std::map<unsigned short, CPelkoFtdcUserSubscriber *> m_mapSubscriber;
	bool m_bIsUsingUdp;
	bool m_bIsMulticast;
	// Created on the caller's thread or, for fronts a name server names, on
	// the API reactor's thread, under m_mutexReceivers; read on any thread.
	std::atomic<CUdpMDUserApiImplBase *> m_pUdpMDUserApi;
	std::atomic<CMulticastMDUserApiImplBase *> m_pMulticastMDUserApi;
	CSelectReactor *m_pReactor;
	CPelkoFtdcUserDialogFlow *m_pDialogReqFlow;
	CPelkoUserFlow *m_pDialogRspFlow;
	CPelkoFtdcUserDialogFlow *m_pQueryReqFlow;
	CPelkoUserFlow *m_pQueryRspFlow;
	CPelkoUserFlow *m_pPrivateFlow;
	CPelkoUserFlow *m_pPublicFlow;
	CPelkoUserFlow *m_pTradingDayFlow;
	// Written on the reactor thread, read by GetTradingDay on any thread,
	// both under m_mutexTradingDay.
	char m_szTradingDay[9];
	CPelkoMarketDataFlowManager *m_pMarketDataFlowManager;
	std::atomic<unsigned int> m_nSessionID;
	// The session whose handshake completed (0: none yet).
	std::atomic<unsigned int> m_nEstablishedSessionID;
	std::string m_strFlowPath;
	// The depth-market-data store; it holds the market-data mutex.
	CPelkoTopicDepthMarketDataStorage m_DepthStorage;
	char AuthCode[17];
	CFTDReqUserLoginField m_LoginRecord;
	int m_nSessionKeyLen;
	unsigned char m_SessionKey[SESSION_KEY_ROOM];
	std::string m_strCryptoKeyVersion;
	std::atomic<int> m_nFrontProtocolVersion;

private:
	CMutex m_mutexTradingDay;
	// The session requests are sent on; set and cleared under the request
	// mutex, on the reactor thread.
	CFTDCSession *m_pSession;
	std::atomic<bool> m_bInitCalled;
	std::atomic<bool> m_bReactorStarted;
	// The callers inside Join.
	std::atomic<int> m_nJoiners;
	CMutex m_mutexReceivers;
	// Set by Release under m_mutexReceivers: a receiver made from then on
	// is not started.
	bool m_bReleasing;
	CMutex m_mutexInitFailure;
	std::string m_strInitFailure;
	bool m_bConstructed;
	// The process that made the engine.
	const pid_t m_nCreator;

	// A request built from the caller's record: its twin F, with its
	// passwords encrypted by encode(F &), goes out on the dialog flow; the
	// copies are wiped afterwards.
	template <class F, class P, class Encode>
	int RequestWithPasswords(unsigned int nTid, P *pRecord, int nRequestID, Encode encode);
	// A bank request: the two passwords encrypted for fronts past protocol
	// version 15.
	template <class F, class P>
	int RequestBankAccount(unsigned int nTid, P *pRecord, int nRequestID);
};

#endif

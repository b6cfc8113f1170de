// PelkoFtdcMdApi.h: the market-data programming interface: the API object
// (CPelkoFtdcMdApi) and the callback interface a program derives from
// (CPelkoFtdcMdSpi).
//
// An API object is made by CPelkoFtdcMdApi::CreateFtdcMdApi and ended by its
// Release; it is never deleted. The program owns its callback object, keeps it
// alive while it is registered and deletes it itself.
//
// Order of a session: Init connects to a front over TCP; the API then runs
// the handshake with the front, and OnFrontConnected reports that the front
// accepted it. Requests are sent from OnFrontConnected on: ReqUserLogin
// there, the subscriptions once OnRspUserLogin reported the login. Between
// the TCP connection and OnFrontConnected a request is sent (its result is
// 0), and the front refuses it in its answer ("handshake not completed").
//
// Threads: callbacks come from the API's own threads, the API reactor's for
// everything received over TCP, the UDP or multicast receiver's for market
// data received there; a callback object takes calls from both.
//
// Callbacks return quickly or hand their work to a thread of the program:
// the thread that runs a callback also sends the heartbeats and reads the
// front, so a callback slower than the data holds them up, the front drops
// the session for its silence, and the program hears of that only once what
// was received before has been handed over. An exception must not leave a
// callback: it ends the process.
//
// Subscriptions belong to a session: after a lost connection the API
// connects again and OnFrontConnected comes again, and the program logs in
// and subscribes again; nothing is renewed for it.
//
// Inside a callback a program may call the requests and subscriptions,
// GetTradingDay, RegisterSpi and RegisterLumoUserInfo. Release is refused
// there and does nothing, Join returns 0 at once and Init does nothing. The
// other registrations (RegisterFront, RegisterNameServer) are meant for the
// program's own threads.
//
// Processes: an API object belongs to the process that created it. In a
// child made by fork (while the API runs or not) the object is the parent's:
// Release returns at once, waiting for no thread and sending or closing
// nothing, so the parent's session goes on, and the object's memory is left
// to the child's end; every other call does nothing and gives failure (Join
// 0, GetTradingDay an empty text, the requests and subscriptions -1). The
// child may end as it likes, and may create APIs of its own, whenever the
// fork came (while a session shakes hands too). Release in the parent ends
// the connection on the wire at once, also while a child holds a copy of its
// socket. The same holds for the user API (CPelkoFtdcUserApi in
// PelkoFtdcUserApi.h).
//
// Records: the record pointers a callback gets are valid during that call
// only; the program copies what it keeps. A pointer may be null (an answer
// that carries no record). Each is the API's own copy of what
// arrived, which a write changes for that call alone, except the depth
// records of compact market data over TCP: OnRtnDepthMarketData then gets
// the API's stored record of the instrument itself, into which every later
// compact record of that instrument is merged, so that a write there carries
// into the records that follow. OnRtnDepthMarketData for compact records over
// TCP and for market data over UDP or multicast, and OnRtnForQuoteRsp for
// multicast, run while the API holds the lock of its depth-market-data store:
// until they return, the API stores no other depth record on any of its
// threads.
#ifndef PELKO_FTDC_MDAPI_H
#define PELKO_FTDC_MDAPI_H

#include "PelkoFtdcUserApiConstants.h"
#include "PelkoFtdcUserApiStruct.h"

// The default bodies do nothing and leave their parameters unused.
#if defined(__GNUC__) && !defined(SWIG)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

class CPelkoFtdcMdSpi
{
public:
	// The front accepted the connection's handshake: requests may be sent
	// from here on (ReqUserLogin first).
	virtual void OnFrontConnected() {}

	// The session with the front was lost; nReason, and when it can come:
	//   0x1001 read failed or peer closed: at any time, as soon as the front
	//          closes the connection or the read fails;
	//   0x1002 write failed: at a write to the front, a request or a
	//          heartbeat;
	//   0x2001 heartbeat time-out: 120 s after the last package from the
	//          front, before the handshake completed too (a front that
	//          accepts the connection and never answers);
	//   0x2002 heartbeat send failed: when a heartbeat is due, after 15 s
	//          without a write (or the interval the front asked for);
	//   0x2003 malformed transport package, 0xA001 malformed FTDC package:
	//          as the package arrives;
	//   0xA002 handshake failed: at one of the front's handshake answers,
	//          after its OnRspError, before any OnFrontConnected of the
	//          session;
	//   0      orderly: only within Release, which makes no callback.
	// The API connects again by itself: at once after a session whose
	// handshake had completed, otherwise 5 s later, at the next front.
	virtual void OnFrontDisconnected(int nReason) {}

	// Nothing was heard from the front for nTimeLapse seconds: after 60 s of
	// silence, half the heartbeat time-out.
	virtual void OnHeartBeatWarning(int nTimeLapse) {}

	// Answer to ReqUserLogin.
	virtual void OnRspUserLogin(CPelkoFtdcRspUserLoginField *pRspUserLogin,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// Answer to ReqUserLogout.
	virtual void OnRspUserLogout(CPelkoFtdcUserLogoutField *pUserLogout,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// Answer to ReqQryMulticastInstrument.
	virtual void OnRspQryMulticastInstrument(
		CPelkoFtdcMulticastInstrumentField *pMulticastInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// An error answer, or a handshake that failed or was refused.
	virtual void OnRspError(CPelkoFtdcRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) {}

	// Answer to SubscribeMarketData.
	virtual void OnRspSubMarketData(
		CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// Answer to UnSubscribeMarketData.
	virtual void OnRspUnSubMarketData(
		CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// Answer to SubscribeForQuoteRsp.
	virtual void OnRspSubForQuoteRsp(
		CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// Answer to UnSubscribeForQuoteRsp.
	virtual void OnRspUnSubForQuoteRsp(
		CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) {}

	// One depth-market-data record. For compact records over TCP it is the
	// API's stored record of the instrument (see the top of this file).
	virtual void OnRtnDepthMarketData(
		CPelkoFtdcDepthMarketDataField *pDepthMarketData) {}

	// One for-quote notice.
	virtual void OnRtnForQuoteRsp(CPelkoFtdcForQuoteRspField *pForQuoteRsp) {}
};

#if defined(__GNUC__) && !defined(SWIG)
#pragma GCC diagnostic pop
#endif

class CPelkoFtdcMdApi
{
public:
	// Creates an API object. pszFlowPath is the prefix of the flow file names,
	// not a folder: "md/" puts them into the folder md (which must exist),
	// "md" beside it as mdDialogRsp.con and so on. bIsUsingUdp asks for
	// market data over UDP, bIsMulticast (with bIsUsingUdp) over multicast.
	// Null when the flow files cannot be opened. Nothing connects until Init.
	//
	// Where SIGUSR1 has its default action, creation installs the API's
	// handler for it (with signal()), which does nothing, so that a stray
	// SIGUSR1 does not end the process; the API itself never sends SIGUSR1.
	// The release of the last API object puts the default action back if
	// that handler is still in place. A handler the program sets, or the
	// signal ignored, is never replaced or changed.
	static CPelkoFtdcMdApi *CreateFtdcMdApi(const char *pszFlowPath = "",
		const bool bIsUsingUdp = false, const bool bIsMulticast = false);

	// The version text of the library.
	static const char *GetApiVersion();

	// Stops the API's threads and frees the API object; the object must not
	// be used afterwards. Once Release has begun no callback starts: the one
	// under way finishes, and what was received and not yet handed over is
	// dropped. Called from a callback (on one of the API's own threads) it is
	// refused and does nothing: the API runs on until Release is called from
	// another thread. It may wait for the host-name lookups in flight when it
	// is called (up to the resolver's time-out), and starts none. In a child
	// made by fork it returns at once and leaves the parent's API running
	// (see the top of this file).
	virtual void Release() = 0;

	// Starts the API's threads: connecting begins. Only the first call
	// that starts them starts anything; later calls do nothing. Where the
	// system cannot start one of them (a small process limit), none runs
	// and nothing connects: one line on standard output says which thread
	// and why, and a later call tries again.
	virtual void Init() = 0;

	// Waits until the API's thread ends, which Release from another thread
	// brings about: 1 then. 0 at once before Init and when called from a
	// callback. Several threads may wait at once; Release returns after
	// each of them has.
	virtual int Join() = 0;

	// The trading day of the last login (before it, the one kept in the flow
	// files): a copy in a buffer of the calling thread, valid until that
	// thread's next call and until Release.
	virtual const char *GetTradingDay() = 0;

	// Adds a front address, such as "tcp://127.0.0.1:17001". Also after
	// Init: the front takes part in the next connection attempt; the call
	// never waits for one. A front given by address is connected at once,
	// whatever lookups are still unanswered; a host given by name is looked
	// up at each attempt beside the connections of the others, and the
	// addresses of its answer are opened at once, one address of each
	// answer in turn, up to 64 connections under way (fewer while fronts
	// given by address need room), the rest as room frees, each with 5 s to
	// connect. An answer or a connection that comes after the attempt's 5 s
	// is still used while no session has been made.
	virtual void RegisterFront(char *pszFrontAddress) = 0;

	// Adds a name-server address, which hands out the front addresses.
	// Before Init only: after it the call is refused and does nothing.
	virtual void RegisterNameServer(char *pszNsAddress) = 0;

	// The user record sent to a name server; also after Init, for the name
	// servers asked from then on. The API writes '0' into the LoginMode of
	// the caller's record (it stays so) and keeps a copy; null registers an
	// empty record.
	virtual void RegisterLumoUserInfo(
		CPelkoFtdcLumoUserInfoField *pLumoUserInfo) = 0;

	// Registers the callback object; null stops all callbacks. Every
	// callback made after the call goes to the new object; one that had
	// begun before it may still be running in the old object, so a program
	// keeps each object it registered alive until Release.
	virtual void RegisterSpi(CPelkoFtdcMdSpi *pSpi) = 0;

	// Subscriptions by instrument id: 0 when everything was sent, -1 without
	// a TCP connection to a front (before Init, until the connection exists
	// and after it was lost). 0 comes as soon as the connection exists, also
	// before OnFrontConnected and before the login: the front then refuses
	// them in its answer. Subscribe once OnRspUserLogin reported the login.
	virtual int SubscribeMarketData(char **ppInstrumentID, int nCount) = 0;
	virtual int UnSubscribeMarketData(char **ppInstrumentID, int nCount) = 0;
	virtual int SubscribeForQuoteRsp(char **ppInstrumentID, int nCount) = 0;
	virtual int UnSubscribeForQuoteRsp(char **ppInstrumentID, int nCount) = 0;

	// Logs in: 0 when sent, -1 without a TCP connection to a front (before
	// Init, until the connection exists and after it was lost), -4 for a null
	// record. 0 comes as soon as the connection exists, before
	// OnFrontConnected too, when the front refuses the login ("handshake not
	// completed"): call it from OnFrontConnected.
	virtual int ReqUserLogin(CPelkoFtdcReqUserLoginField *pReqUserLoginField,
		int nRequestID) = 0;

	// Logs out: 0 when queued (the API's thread sends it), -1 without a TCP
	// connection to a front, -4 for a null record, -6 when the request queue
	// is full (the request is dropped).
	virtual int ReqUserLogout(CPelkoFtdcUserLogoutField *pUserLogout,
		int nRequestID) = 0;

	// Asks for the instruments of a multicast topic: as ReqUserLogout, and
	// -2 while an earlier query still awaits its last answer (for up to
	// 30 s), -3 when this second's queries have reached the rate the front
	// gave at login (one a second until then).
	virtual int ReqQryMulticastInstrument(
		CPelkoFtdcQryMulticastInstrumentField *pQryMulticastInstrument,
		int nRequestID) = 0;
};

#endif

// PelkoFtdcUserApiImplBase.cpp: creation and lifecycle of the engine, its
// sessions with the handshake and login, the request queues and topics, and
// the market-data subscriptions with the store steps.
#include "PelkoFtdcUserApiImplBase.h"

#include "Date.h"
#include "FieldCopy.h"
#include "HandshakeCipher.h"
#include "KAES.h"
#include "MulticastMDUserApiImplBase.h"
#include "PelkoFtdcUserApiImpl.h"
#include "PelkoMarketDataFlowManager.h"
#include "UdpMDUserApiImplBase.h"

#include <openssl/crypto.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

// PELKO_API_VERSION: the project's version (CMakeLists.txt).
const char *const g_strApiVersion = "v" PELKO_API_VERSION "_macOS_20220302 10:00:00";

// Handshake error texts: the text overload of ReportShakeHandError copies each into the ErrorMsg
// of a zeroed response info carrying HANDSHAKE_ERROR_ID, cut to the member's width less one. Each
// text stands for one failed step of the handshake or of the key check.
const char *const g_szShakeHandErrVersion = "QEM:API Front shake hand err :version err";
const char *const g_szShakeHandErrNoField = "QEM:API Front shake hand err: no field";
const char *const g_szShakeHandErrDecode = "QEM:API Front shake hand err: decode err";
const char *const g_szShakeHandErrEncode = "QEM:API Front shake hand err: encode err";
const char *const g_szShakeHandErr = "QEM:API Front shake hand err";

namespace {

// Transaction ids the engine sends or reads itself.
const unsigned int TID_REQ_USER_LOGIN = 0x3000;
// Read by HandlePackage to update the trading day and to start the UDP login. The same package
// then goes on to HandleResponse for the caller's callbacks.
const unsigned int TID_RSP_USER_LOGIN = 0x3001;
const unsigned int TID_REQ_USER_PASSWORD_UPDATE = 0x300A;
const unsigned int TID_REQ_TRADING_ACCOUNT_PASSWORD_UPDATE = 0x300E;
const unsigned int TID_REQ_AUTHENTICATE = 0x3010;
// HandlePackage passes this package to the multicast receiver and returns early, so HandleResponse
// never sees it.
const unsigned int TID_RTN_MULTICAST_GROUP_INFO = 0x3012;
const unsigned int TID_REQ_MULTICAST_READY = 0x3013;
const unsigned int TID_REQ_USER_SYSTEM_INFO = 0x3024;
// The handshake pair opens every session: the request is sent on connect, and OnRspApiHandshake
// reads the answer and sends the verify request.
const unsigned int TID_REQ_API_HANDSHAKE = 0x3025;
const unsigned int TID_RSP_API_HANDSHAKE = 0x3026;
const unsigned int TID_REQ_VERIFY_API_KEY = 0x3027;
const unsigned int TID_RSP_VERIFY_API_KEY = 0x3028;
// These subscription ids are used only by the Subscribe/UnSubscribe members, which all send
// through SubscribeByInstrument or SubscribeByExchange.
const unsigned int TID_REQ_SUB_MARKET_DATA = 0x4401;
const unsigned int TID_REQ_UNSUB_MARKET_DATA = 0x4403;
const unsigned int TID_REQ_SUB_MARKET_DATA_BY_EXCHANGE = 0x4405;
const unsigned int TID_REQ_UNSUB_MARKET_DATA_BY_EXCHANGE = 0x4407;
const unsigned int TID_REQ_SUB_FOR_QUOTE_RSP = 0x4409;
const unsigned int TID_REQ_UNSUB_FOR_QUOTE_RSP = 0x440B;
const unsigned int TID_REQ_FROM_BANK_TO_FUTURE = 0x1800B;
const unsigned int TID_REQ_FROM_FUTURE_TO_BANK = 0x1800D;
const unsigned int TID_REQ_QUERY_BANK_ACCOUNT_MONEY = 0x18019;
// For this transaction id only, HandlePackage passes the low 16 bits of the package's request id
// to HandleResponse as its series value. Every other id passes 0.
const unsigned int TID_RTN_DEPTH_MARKET_DATA = 0xF101;

// The version of every package the engine builds itself. ReqUserLogin also writes the prepared
// package's version into ProtocolInfo.
const unsigned char REQUEST_VERSION = 16;
// Given to every session in CreateSession.
const int HEARTBEAT_TIMEOUT_SECONDS = 120;
// Passed as is to every session's SetCompressMethod.
const unsigned char ZERO_COMPRESSION = 3;
// SubmitUserSystemInfo always sends under this request id, whatever request id the caller uses
// elsewhere.
const int SYSTEM_INFO_REQUEST_ID = 1000;

// The body is empty, so a SIGUSR1 is received and ignored instead of running the default action.
void sig_api_handler(int)
{
}

// Where the UDP login of a TCP session goes: its peer's IPv4 address and
// port, the UDP server sharing the front's port number. The peer is the
// front itself: a front behind a proxy is never logged in, as no proxy
// handshake is made. False for an IPv6 peer, or when the socket has none:
// the receiver then logs in at the first IPv4 address of the front's name,
// which its session was made for.
bool UdpLoginTarget(CSession *pSession, struct sockaddr_in &target)
{
	// A null session or a session without a channel gives false before any socket call.
	CChannel *pChannel = pSession != nullptr ? pSession->GetChannel() : nullptr;
	if (pChannel == nullptr)
		return false;
	// A sockaddr_storage fits any family, so getpeername does not cut an IPv6 peer short; the
	// family is checked next.
	struct sockaddr_storage peer;
	socklen_t length = sizeof(peer);
	if (getpeername(pChannel->GetSelectId(), reinterpret_cast<struct sockaddr *>(&peer), &length) != 0 ||
	    peer.ss_family != AF_INET)
		return false;
	// Only the sockaddr_in part is copied. Since the family is AF_INET, the storage begins with
	// that layout, including the peer's port.
	memcpy(&target, &peer, sizeof(target));
	return true;
}

// The API's SIGUSR1 handler only keeps a stray SIGUSR1 from ending the
// process. It goes in only where SIGUSR1 has its default action, and the last
// engine's release puts the default back while the API's handler is still
// the one in place. No other action is ever saved or put back: whatever the
// program sets stays, and a second copy of this library in the process (a
// plugin built over the archive, say) never takes the first copy's handler
// for the program's, so no action is left behind that points into a copy
// that has been unloaded.
std::mutex g_SignalMutex;
// Counts the engines made by CreateFtdcUserApi that have not yet given the action back. It is
// changed only under g_SignalMutex.
int g_nLiveEngines = 0;

// With SA_SIGINFO set, sa_sigaction is the member in use, so sa_handler is compared only when that
// flag is clear.
bool IsPlainHandler(const struct sigaction &action, void (*handler)(int))
{
	return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == handler;
}

// Counts the engine in every case, then installs the handler. When the current action is the
// default, or the query itself fails, the handler goes in; any other action is left alone.
void InstallApiHandler()
{
	// The count and the check-then-set share one lock, so two engines created at once cannot both
	// see the default and race on the action.
	std::lock_guard<std::mutex> guard(g_SignalMutex);
	g_nLiveEngines++;
	struct sigaction current;
	if (sigaction(SIGUSR1, nullptr, &current) == 0 && !IsPlainHandler(current, SIG_DFL))
		return;
	// A failure here is only printed. The count has already risen, so the matching
	// GiveBackDefaultAction still balances it.
	if (signal(SIGUSR1, sig_api_handler) == SIG_ERR)
		puts("SIG_ERR");
}

// Called by Release and by the failure path of CreateFtdcUserApi, once for each earlier
// InstallApiHandler.
void GiveBackDefaultAction()
{
	std::lock_guard<std::mutex> guard(g_SignalMutex);
	// Only the release that brings the count to zero goes on. With two engines the count goes 2 to
	// 1 and returns, then 1 to 0 and checks the action.
	if (--g_nLiveEngines != 0)
		return;
	struct sigaction current;
	// The default comes back only if this library's handler is still the one installed; a handler
	// the program set in the meantime stays.
	if (sigaction(SIGUSR1, nullptr, &current) == 0 && IsPlainHandler(current, sig_api_handler))
		signal(SIGUSR1, SIG_DFL);
}

// The text of a member, at most width - 1 bytes up to its NUL, into a
// member of another width (NUL-ended, rest zero).
void CopyText(char *target, size_t targetWidth, const char *source, size_t sourceWidth)
{
	// A zero width writes nothing at all, not even a NUL.
	if (targetWidth == 0)
		return;
	size_t n = 0;
	// The copy stops at target width less one, at the source width or at a NUL. For example, a
	// 13-wide source "ABCDEFGHIJ" into 9 bytes gives limit 8 and copies "ABCDEFGH". A 5-wide
	// source without a NUL gives limit 5 and is never read past its fifth byte.
	size_t limit = targetWidth - 1 < sourceWidth ? targetWidth - 1 : sourceWidth;
	while (n < limit && source[n] != '\0')
		n++;
	memcpy(target, source, n);
	// Zeroes from n to the end of the target. Since n is at most width less one, at least one zero
	// byte always ends the text.
	memset(target + n, 0, targetWidth - n);
}

// Both widths come from the array types, so a call cannot pass a size that differs from the
// member.
template <size_t N, size_t M>
void CopyMember(char (&target)[N], const char (&source)[M])
{
	CopyText(target, N, source, M);
}

// Only the text up to its first NUL is searched, so an '@' in the padding after the NUL is not
// found.
bool ContainsAt(const char *text, size_t width)
{
	for (size_t i = 0; i < width && text[i] != '\0'; i++)
		if (text[i] == '@')
			return true;
	return false;
}

// OPENSSL_cleanse is used so the compiler cannot drop the clearing of a secret as a dead store.
template <class T>
void Wipe(T &object)
{
	OPENSSL_cleanse(&object, sizeof(object));
}

} // namespace

// The order matters: the signal count rises first, then the reactor and the engine are made. The
// engine owns the reactor from then on, and Release deletes the reactor after the engine.
CPelkoFtdcUserApi *CPelkoFtdcUserApi::CreateFtdcUserApi(const char *pszFlowPath, bool bIsUsingUdp, bool bIsMulticast)
{
	// Installing before construction means the failure path below must give the action back to
	// keep g_nLiveEngines balanced.
	InstallApiHandler();
	CSelectReactor *pReactor = new CSelectReactor();
	CPelkoFtdcUserApiImpl *pEngine =
		new CPelkoFtdcUserApiImpl(pszFlowPath != nullptr ? pszFlowPath : "", pReactor, bIsUsingUdp, bIsMulticast);
	// The base constructor sets m_bConstructed only after all three flow files have opened. If any
	// failed, the engine and its reactor are freed here and the caller gets null.
	if (!pEngine->IsConstructed()) {
		delete pEngine;
		delete pReactor;
		GiveBackDefaultAction();
		return nullptr;
	}
	return pEngine;
}

// Returns a pointer to a static string, which stays valid for the life of the process.
const char *CPelkoFtdcUserApi::GetApiVersion()
{
	return g_strApiVersion;
}

// Every pointer starts null and m_nCreator records the creating process. Fork checks compare
// against it, and the destructor's deletes work from these nulls even when construction stops
// early.
CPelkoFtdcUserApiImplBase::CPelkoFtdcUserApiImplBase(const char *pszFlowPath, CSelectReactor *pReactor,
						     bool bIsUsingUdp, bool bIsMulticast)
	: CNsSessionFactory(pReactor, 1), m_pSpi(nullptr), m_bIsUsingUdp(bIsUsingUdp), m_bIsMulticast(bIsMulticast),
	  m_pUdpMDUserApi(nullptr), m_pMulticastMDUserApi(nullptr), m_pReactor(pReactor), m_pDialogReqFlow(nullptr),
	  m_pDialogRspFlow(nullptr), m_pQueryReqFlow(nullptr), m_pQueryRspFlow(nullptr), m_pPrivateFlow(nullptr),
	  m_pPublicFlow(nullptr), m_pTradingDayFlow(nullptr), m_pMarketDataFlowManager(nullptr), m_nSessionID(0),
	  m_nEstablishedSessionID(0),
	  m_nSessionKeyLen(0), m_nFrontProtocolVersion(0), m_pSession(nullptr), m_bInitCalled(false), m_bReactorStarted(false), m_nJoiners(0), m_bReleasing(false), m_bConstructed(false), m_nCreator(getpid())
{
	// Zeroing the trading day, the auth code, the kept login record and the session key means
	// WipeSecrets and GetTradingDay act on defined bytes before any login.
	memset(m_szTradingDay, 0, sizeof(m_szTradingDay));
	memset(AuthCode, 0, sizeof(AuthCode));
	memset(&m_LoginRecord, 0, sizeof(m_LoginRecord));
	memset(m_SessionKey, 0, sizeof(m_SessionKey));
	// The single request package reused by every builder, always filled under m_mutexRequest.
	m_reqPackage.ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, 1000);
	m_strFlowPath = pszFlowPath != nullptr ? pszFlowPath : "";
	// The handshake starts with the first entry of g_strSupportVersion. The same string is used to
	// decrypt and encrypt the handshake data later.
	m_strCryptoKeyVersion = g_strSupportVersion[0];

	// Short-circuit order: the first flow that fails to open stops the rest. Flows opened before
	// it stay set and those after it stay null, so the destructor's deletes cover any mix.
	if (!OpenFlow(m_pDialogRspFlow, "DialogRsp", false) || !OpenFlow(m_pQueryRspFlow, "QueryRsp", false) ||
	    !OpenFlow(m_pTradingDayFlow, "TradingDay", true))
		return;

	// The dialog and query series always resume from their stored counts. This is the resume type
	// ReqUserLogin announces for them.
	CreateSubscriber(SERIES_DIALOG, m_pDialogRspFlow, PELKO_TERT_RESUME);
	CreateSubscriber(SERIES_QUERY, m_pQueryRspFlow, PELKO_TERT_RESUME);
	m_pMarketDataFlowManager = new CPelkoMarketDataFlowManager(m_strFlowPath.c_str());
	// The starting trading day comes from the TradingDay flow's stored phase number, converted by
	// CDate, so a restart shows the last day a login set.
	SetTradingDay(CDate::LongToDate(m_pTradingDayFlow->GetCommPhaseNo()));
	// Set last, so only a fully built engine is handed out by CreateFtdcUserApi.
	m_bConstructed = true;
}

// On failure the pointer is reset to null, so the destructor's delete does nothing, and
// SubscribePrivateTopic or SubscribePublicTopic can try again on a later call.
bool CPelkoFtdcUserApiImplBase::OpenFlow(CPelkoUserFlow *&pFlow, const char *pszName, bool bReload)
{
	pFlow = new CPelkoUserFlow();
	if (pFlow->OpenFile(pszName, m_strFlowPath.c_str(), bReload))
		return true;
	delete pFlow;
	pFlow = nullptr;
	return false;
}

// The factory is stopped first, so no session thread is still using the flows and subscribers
// deleted below.
CPelkoFtdcUserApiImplBase::~CPelkoFtdcUserApiImplBase()
{
	CAPISessionFactory::Stop();
	// The map owns its subscribers; each is deleted once here and the map is then emptied.
	for (auto &entry : m_mapSubscriber)
		delete entry.second;
	m_mapSubscriber.clear();
	delete m_pDialogReqFlow;
	m_pDialogReqFlow = nullptr;
	delete m_pQueryReqFlow;
	m_pQueryReqFlow = nullptr;
	delete m_pDialogRspFlow;
	delete m_pQueryRspFlow;
	delete m_pPrivateFlow;
	delete m_pPublicFlow;
	delete m_pTradingDayFlow;
	delete m_pMarketDataFlowManager;
	// exchange(nullptr) clears the pointer before the release, so IsOwnThread and the handlers,
	// which load it, cannot reach a released receiver through the engine.
	if (CUdpMDUserApiImplBase *pUdp = m_pUdpMDUserApi.exchange(nullptr))
		pUdp->Release();
	if (CMulticastMDUserApiImplBase *pMulticast = m_pMulticastMDUserApi.exchange(nullptr))
		pMulticast->Release();
	// Key, auth code, kept passwords and the request buffer are cleared last, after nothing can
	// build a request any more.
	WipeSecrets();
}

// True on the API reactor's thread, the connecter's thread or a receiver's thread. Release and
// Join use it to refuse a call from inside a callback.
bool CPelkoFtdcUserApiImplBase::IsOwnThread()
{
	if (m_pReactor->IsCurrentThread() || m_pConnecterReactor->IsCurrentThread())
		return true;
	// Taken under the receivers' lock, so the pointers are read consistently with RegisterFront,
	// which creates the receivers under the same lock.
	CMutexGuard<CMutex> guard(m_mutexReceivers);
	CUdpMDUserApiImplBase *pUdp = m_pUdpMDUserApi.load();
	CMulticastMDUserApiImplBase *pMulticast = m_pMulticastMDUserApi.load();
	return (pUdp != nullptr && pUdp->IsOwnThread()) || (pMulticast != nullptr && pMulticast->IsOwnThread());
}

void CPelkoFtdcUserApiImplBase::Release()
{
	// In a child made by fork the engine is the parent's: its threads are
	// not there to be stopped, its locks may stay held for ever, and its
	// sessions are the parent's. A thread of the API cannot wait for itself,
	// nor free what it runs on.
	if (!MadeInThisProcess() || IsOwnThread())
		return;
	// No callback starts from here on: the one under way finishes, and what
	// still waits in the sockets and queues is dropped with the sessions.
	m_pSpi.store(nullptr);
	// The lookups are told to stop before the connecter is joined, so the join does not wait out a
	// resolver time-out.
	StopLookups();
	// The connecter thread first, so that no attempt runs any more, then the
	// API reactor; the sessions left go without a disconnect report.
	StopConnecter();
	// True only after a successful Init, so an engine that was never started skips the stop and
	// the join.
	if (m_bReactorStarted) {
		m_pReactor->Stop(STOP_CODE_POST);
		m_pReactor->Join();
		// Callers waiting in Join return now; they leave before the engine
		// goes.
		while (m_nJoiners.load() != 0)
			CThread::SleepMs(1);
		// Cleared before the final DispatchEvents, so a Join arriving now returns 0 without
		// touching the stopped reactor.
		m_bReactorStarted = false;
		// What the loop left queued behind its stop event, such as the
		// deletion of a session lost in its last pass, is delivered here.
		m_pReactor->DispatchEvents();
	}
	// The receivers' threads still run and may report readiness: they find no
	// session from here on, before any session is deleted.
	{
		CMutexGuard<CMutex> guard(m_mutexRequest);
		// Cleared under the request lock, so RequestDirectly in a builder or a receiver's
		// readiness report either sees the old session fully or sees null.
		m_pSession = nullptr;
	}
	// Each session is erased from the map before it is deleted, so the map never holds a freed
	// pointer while the loop goes on.
	while (CHashNode<unsigned int, CSession *> *pNode = m_mapSession.First()) {
		CSession *pSession = pNode->value;
		m_mapSession.Erase(pNode->key);
		delete pSession;
	}
	// The reactor pointer is copied before delete this, because the member cannot be read
	// afterwards.
	CSelectReactor *pReactor = m_pReactor;
	delete this;
	delete pReactor;
	// Runs last, once per successful CreateFtdcUserApi, matching the earlier InstallApiHandler.
	GiveBackDefaultAction();
}

void CPelkoFtdcUserApiImplBase::Init()
{
	if (!MadeInThisProcess())
		return;
	// A second start would queue a second connect and start the receivers'
	// threads again.
	bool bFirst = false;
	// Only the caller that moves the flag from false to true goes on; concurrent or repeated calls
	// return at once.
	if (!m_bInitCalled.compare_exchange_strong(bFirst, true))
		return;
	std::string failure;
	bool bStarted;
	{
		// Every thread before the first connection attempt: when one cannot
		// be started (a process limit), those started are stopped again and
		// nothing has been sent, so a later Init starts afresh.
		CMutexGuard<CMutex> guard(m_mutexReceivers);
		// The receivers' lock keeps RegisterFront from creating and starting a receiver halfway
		// through this start.
		bStarted = StartThreads(failure);
		SetInitFailure(failure);
		m_bReactorStarted = bStarted;
		// The flag is reset to false on failure, so a later Init passes the compare-exchange and
		// starts again from the beginning.
		m_bInitCalled.store(bStarted);
	}
	if (!bStarted) {
		// The failure text is printed here and also kept, so GetInitFailure can return it later.
		printf("%s\n", failure.c_str());
		fflush(stdout);
		return;
	}
	// The first connection is queued only once every thread is running.
	ConnectFirst();
}

void CPelkoFtdcUserApiImplBase::StopLookups()
{
	// Each of these threads may be in a lookup that lasts the resolver's
	// time-out: all are told before any is waited for.
	AbortAttempts(true);
	CMutexGuard<CMutex> guard(m_mutexReceivers);
	// m_bReleasing is set under the receivers' lock, so RegisterFront, which checks it under the
	// same lock, cannot start a receiver after this point.
	m_bReleasing = true;
	if (CUdpMDUserApiImplBase *pUdp = m_pUdpMDUserApi.load())
		pUdp->EnableConnecter(false);
}

// Threads start in order: API reactor, connecter, receivers. On failure the ones already started
// are stopped in reverse order, and failure holds the text of the first step that failed.
bool CPelkoFtdcUserApiImplBase::StartThreads(std::string &failure)
{
	if (!m_pReactor->Create()) {
		failure = m_pReactor->DescribeStartFailure("the API reactor's thread");
		return false;
	}
	if (StartConnecter()) {
		if (StartReceivers(failure))
			return true;
		StopConnecter();
	} else {
		failure = m_pConnecterReactor->DescribeStartFailure("the connecter's thread");
	}
	// Reached for every failure after the reactor's thread has started, so no stray reactor thread
	// is left behind.
	m_pReactor->Stop(STOP_CODE_POST);
	m_pReactor->Join();
	return false;
}

bool CPelkoFtdcUserApiImplBase::StartReceivers(std::string &failure)
{
	// One receiver at most: the UDP flag makes one or the other.
	CUdpMDUserApiImplBase *pUdp = m_pUdpMDUserApi.load();
	CMulticastMDUserApiImplBase *pMulticast = m_pMulticastMDUserApi.load();
	// Short-circuit: a receiver that is not there counts as started, and a UDP failure skips the
	// multicast one. Both write their reason into failure.
	return (pUdp == nullptr || pUdp->Init(failure)) && (pMulticast == nullptr || pMulticast->Init(failure));
}

void CPelkoFtdcUserApiImplBase::SetInitFailure(const std::string &failure)
{
	// Init failures are written on the caller's thread and may be read from any thread, so this
	// string has its own lock.
	CMutexGuard<CMutex> guard(m_mutexInitFailure);
	m_strInitFailure = failure;
}

std::string CPelkoFtdcUserApiImplBase::GetInitFailure()
{
	CMutexGuard<CMutex> guard(m_mutexInitFailure);
	return m_strInitFailure;
}

int CPelkoFtdcUserApiImplBase::Join()
{
	if (!MadeInThisProcess())
		return 0;
	// The joiner is counted before anything else is read. Release waits for the count to reach
	// zero before it frees the engine.
	m_nJoiners.fetch_add(1);
	// A callback would hold up its thread until Release.
	int nResult = m_bReactorStarted.load() && !IsOwnThread() && m_pReactor->Join() ? 1 : 0;
	// The last access: Release may free the engine from here on.
	m_nJoiners.fetch_sub(1);
	// Returns 1 only when the reactor was started, the caller is not an API thread, and the
	// reactor's Join succeeded.
	return nResult;
}

const char *CPelkoFtdcUserApiImplBase::GetTradingDay()
{
	if (!MadeInThisProcess())
		return "";
	// A copy per calling thread, taken whole under the lock the reactor
	// thread writes it under.
	static thread_local char s_szTradingDay[sizeof(m_szTradingDay)];
	// The copy is taken whole under m_mutexTradingDay, so a reader never sees half of a day being
	// written by SetTradingDay. The returned pointer stays valid until the same thread calls
	// again.
	CMutexGuard<CMutex> guard(m_mutexTradingDay);
	memcpy(s_szTradingDay, m_szTradingDay, sizeof(s_szTradingDay));
	return s_szTradingDay;
}

void CPelkoFtdcUserApiImplBase::SetTradingDay(const char *pszDay)
{
	CMutexGuard<CMutex> guard(m_mutexTradingDay);
	// The whole member is zeroed and at most its width less one is copied, so it always ends in a
	// NUL even when pszDay is longer.
	memset(m_szTradingDay, 0, sizeof(m_szTradingDay));
	strncpy(m_szTradingDay, pszDay, sizeof(m_szTradingDay) - 1);
}

bool CPelkoFtdcUserApiImplBase::FormUdpAddress(const char *pszAddress, char *out, int nOutSize)
{
	if (out == nullptr || nOutSize <= 0)
		return false;
	out[0] = '\0';
	const char *colon = pszAddress != nullptr ? strchr(pszAddress, ':') : nullptr;
	if (colon == nullptr)
		return false;
	// A result of nOutSize or more means snprintf cut the text short; the partial text is cleared
	// and false returned.
	int n = snprintf(out, static_cast<size_t>(nOutSize), "udpp%s", colon);
	if (n < 0 || n >= nOutSize) {
		out[0] = '\0';
		return false;
	}
	return true;
}

void CPelkoFtdcUserApiImplBase::RegisterFront(char *pszFrontAddress)
{
	if (!MadeInThisProcess() || pszFrontAddress == nullptr)
		return;
	// The front always goes to the TCP connecter; the receivers are touched only when the engine
	// was made with the UDP flag.
	RegisterConnecter(pszFrontAddress);
	if (!m_bIsUsingUdp)
		return;
	// The caller's thread and the name server's answers on the API reactor's
	// thread may both get here after Init.
	CMutexGuard<CMutex> guard(m_mutexReceivers);
	bool bCreated = false;
	// The multicast flag picks the kind of receiver, and each kind is created at most once per
	// engine; later fronts reuse it.
	if (m_bIsMulticast) {
		if (m_pMulticastMDUserApi.load() == nullptr) {
			m_pMulticastMDUserApi.store(new CMulticastMDUserApiImplBase(new CSelectReactor(), this));
			bCreated = true;
		}
	} else if (m_pUdpMDUserApi.load() == nullptr) {
		m_pUdpMDUserApi.store(new CUdpMDUserApiImplBase(new CSelectReactor()));
		bCreated = true;
	}
	if (CUdpMDUserApiImplBase *pUdp = m_pUdpMDUserApi.load()) {
		// An address without ':' or too long for the UDP form is left to the
		// session factory alone.
		char szUdpAddress[72];
		if (FormUdpAddress(pszFrontAddress, szUdpAddress, sizeof(szUdpAddress)))
			pUdp->RegisterFront(szUdpAddress);
		// The engine is registered with the UDP receiver on every call, whether the receiver is
		// new or existing.
		pUdp->RegFtdcTcpUserApiImpl(this);
	}
	// A receiver made for the first front of a name server's answer comes
	// after Init, which starts receivers made before it: it starts here.
	if (bCreated && m_bInitCalled.load() && !m_bReleasing) {
		std::string failure;
		if (!StartReceivers(failure)) {
			printf("%s\n", failure.c_str());
			fflush(stdout);
		}
	}
}

void CPelkoFtdcUserApiImplBase::OnFrontsCleared()
{
	CMutexGuard<CMutex> guard(m_mutexReceivers);
	// Clears the UDP receiver's fronts when the factory's fronts are cleared; the multicast
	// receiver is not told.
	if (CUdpMDUserApiImplBase *pUdp = m_pUdpMDUserApi.load())
		pUdp->ClearFronts();
}

void CPelkoFtdcUserApiImplBase::RegisterNameServer(char *pszNsAddress)
{
	if (!MadeInThisProcess())
		return;
	// The factory chooses between name servers and fronts when it starts; a
	// name server added later would take the fronts' channels for its own.
	if (pszNsAddress == nullptr || m_bInitCalled.load())
		return;
	CNsSessionFactory::RegisterNameServer(pszNsAddress);
}

void CPelkoFtdcUserApiImplBase::RegisterLumoUserInfo(CPelkoFtdcLumoUserInfoField *pLumoUserInfo)
{
	if (!MadeInThisProcess())
		return;
	// A fixed 28-byte record: broker text in bytes 0 to 10, user text in bytes 11 to 26, the login
	// mode in byte 27. Each text is cut to its slot less one and NUL-padded. A null argument sends
	// all zeros.
	char record[28];
	memset(record, 0, sizeof(record));
	if (pLumoUserInfo != nullptr) {
		CopyText(record, 11, pLumoUserInfo->BrokerID, sizeof(pLumoUserInfo->BrokerID));
		CopyText(record + 11, 16, pLumoUserInfo->UserID, sizeof(pLumoUserInfo->UserID));
		record[27] = pLumoUserInfo->LoginMode;
	}
	CNsSessionFactory::RegisterLumoUserInfo(record, sizeof(record));
}

void CPelkoFtdcUserApiImplBase::RegisterSpi(CPelkoFtdcUserSpi *pSpi)
{
	if (MadeInThisProcess())
		m_pSpi.store(pSpi);
}

// Always -1 and writes nothing, so ReqUserLogin's MAC buffer stays zeroed and the login's
// MacAddress goes out empty.
int CPelkoFtdcUserApiImplBase::GetEthernetMAC(char *)
{
	return -1;
}

//////////////////////////////////////////////////////////////////////////
// Subscribers, request queues, topics

CPelkoFtdcUserSubscriber *CPelkoFtdcUserApiImplBase::CreateSubscriber(int nSeries, CFlow *pFlow,
								      PELKO_TE_RESUME_TYPE type)
{
	// The series is narrowed to the map's key type; all series used here fit in it.
	unsigned short series = static_cast<unsigned short>(nSeries);
	// A series that already has a subscriber keeps it; only its resume type is replaced.
	CPelkoFtdcUserSubscriber *pSubscriber = GetSubscriber(series);
	if (pSubscriber == nullptr) {
		pSubscriber = new CPelkoFtdcUserSubscriber(this, pFlow, series);
		m_mapSubscriber[series] = pSubscriber;
	}
	pSubscriber->SetResumeType(type);
	return pSubscriber;
}

CPelkoFtdcUserSubscriber *CPelkoFtdcUserApiImplBase::GetSubscriber(unsigned short nSeries)
{
	auto it = m_mapSubscriber.find(nSeries);
	return it != m_mapSubscriber.end() ? it->second : nullptr;
}

void CPelkoFtdcUserApiImplBase::SubscribePrivateTopic(PELKO_TE_RESUME_TYPE nResumeType)
{
	if (!MadeInThisProcess())
		return;
	if (m_pPrivateFlow == nullptr && !OpenFlow(m_pPrivateFlow, "Private", true))
		return;
	// For the private topic, PELKO_TERT_NONE is turned into PELKO_TERT_RESUME; the public topic
	// passes the caller's type unchanged.
	CreateSubscriber(SERIES_PRIVATE, m_pPrivateFlow, nResumeType == PELKO_TERT_NONE ? PELKO_TERT_RESUME : nResumeType);
}

void CPelkoFtdcUserApiImplBase::SubscribePublicTopic(PELKO_TE_RESUME_TYPE nResumeType)
{
	if (!MadeInThisProcess())
		return;
	// The flow file is opened on the first call and kept. A failed open leaves the topic
	// unsubscribed without an error.
	if (m_pPublicFlow == nullptr && !OpenFlow(m_pPublicFlow, "Public", true))
		return;
	CreateSubscriber(SERIES_PUBLIC, m_pPublicFlow, nResumeType);
}

// Called under m_mutexRequest from CreateSession. The previous session's request flow is deleted
// and a fresh one made for the new session.
void CPelkoFtdcUserApiImplBase::CreateDialogFlow()
{
	delete m_pDialogReqFlow;
	m_pDialogReqFlow = new CPelkoFtdcUserDialogFlow();
	m_pDialogReqFlow->SetNotifyThread(m_pReactor);
}

void CPelkoFtdcUserApiImplBase::CreateQueryFlow()
{
	delete m_pQueryReqFlow;
	m_pQueryReqFlow = new CPelkoFtdcUserDialogFlow();
	m_pQueryReqFlow->SetNotifyThread(m_pReactor);
}

// Called under m_mutexRequest on disconnect, so RequestToDialogFlow returns -1 until the next
// session makes a new flow.
void CPelkoFtdcUserApiImplBase::RemoveDialogFlow()
{
	delete m_pDialogReqFlow;
	m_pDialogReqFlow = nullptr;
}

void CPelkoFtdcUserApiImplBase::RemoveQueryFlow()
{
	delete m_pQueryReqFlow;
	m_pQueryReqFlow = nullptr;
}

int CPelkoFtdcUserApiImplBase::QueueRequest(CPelkoFtdcUserDialogFlow *pFlow)
{
	// Encodes the prepared package; on failure nothing is queued and -1 returned.
	if (m_reqPackage.MakePackage() < 0)
		return -1;
	int id = pFlow->Append(m_reqPackage.m_pHead, static_cast<int>(m_reqPackage.m_pTail - m_reqPackage.m_pHead));
	// The whole encoded package is appended as one entry; a negative id means the flow refused it.
	return id < 0 ? REQUEST_QUEUE_REFUSED : 0;
}

int CPelkoFtdcUserApiImplBase::RequestToDialogFlow()
{
	// With no session there is no dialog flow, and the request fails with -1 instead of being kept
	// for later.
	if (m_pDialogReqFlow == nullptr)
		return -1;
	return QueueRequest(m_pDialogReqFlow);
}

int CPelkoFtdcUserApiImplBase::RequestToQueryFlow()
{
	if (m_pQueryReqFlow == nullptr)
		return -1;
	CPelkoFtdcUserSubscriber *pQuery = GetSubscriber(SERIES_QUERY);
	// The query subscriber's AddOneToFlow acts as a gate, and any nonzero result is returned to
	// the caller as is. With no subscriber the gate is open.
	int gate = pQuery != nullptr ? pQuery->AddOneToFlow() : 0;
	if (gate != 0)
		return gate;
	int rc = QueueRequest(m_pQueryReqFlow);
	// A query that never leaves takes no place in the window.
	if (rc != 0 && pQuery != nullptr)
		pQuery->TakeBackOne();
	return rc;
}

// The same queue without the frequency gate, for queries that must not count against it.
int CPelkoFtdcUserApiImplBase::RequestToQueryFlowWithOutFreqLimit()
{
	if (m_pQueryReqFlow == nullptr)
		return -1;
	return QueueRequest(m_pQueryReqFlow);
}

int CPelkoFtdcUserApiImplBase::RequestDirectly()
{
	// Sends on the current session now, without a flow. Without a session the package is dropped
	// with -1; nothing keeps it for a later connection.
	if (m_pSession == nullptr)
		return -1;
	return m_pSession->SendRequestPackage(&m_reqPackage) < 0 ? -1 : 0;
}

void CPelkoFtdcUserApiImplBase::OnIntlRtnDissemination(CFTDCPackage *pPackage, unsigned short)
{
	CFTDDisseminationField field;
	CNamedFieldIterator it(pPackage->m_pHead, pPackage->m_pTail, &CFTDDisseminationField::m_Describe);
	// Each dissemination record moves the count of its own series, in the order the records appear
	// in the package.
	while (it.m_pCurrData != nullptr) {
		it.Retrieve(&field);
		it.Next();
		CPelkoFtdcUserSubscriber *pSubscriber = GetSubscriber(static_cast<unsigned short>(field.SequenceSeries));
		// Records for a series this engine has no subscriber for are skipped.
		if (pSubscriber == nullptr)
			continue;
		// A count is a position from 0. A negative one would be stored and
		// announced at the next login as a control value (-1 quick, -2
		// none), and the series' packages would fail the in-order check
		// until then: the count stays.
		if (field.SequenceNo < 0) {
			printf("Dissemination for series %d refused: the position %d is negative, the count stays %d\n",
			       field.SequenceSeries, field.SequenceNo, pSubscriber->GetReceivedCount());
			fflush(stdout);
			continue;
		}
		// A count of 0 or more replaces the subscriber's received count.
		pSubscriber->MoveTo(field.SequenceNo);
	}
}

//////////////////////////////////////////////////////////////////////////
// Sessions

CSession *CPelkoFtdcUserApiImplBase::CreateSession(CChannel *pChannel, bool)
{
	// One session per channel, all on the API reactor, each with the same heartbeat time-out and
	// compress method.
	CFTDCSession *pSession = new CFTDCSession(m_pReactor, pChannel);
	pSession->SetHeartbeatTimeout(HEARTBEAT_TIMEOUT_SECONDS);
	pSession->SetCompressMethod(ZERO_COMPRESSION);
	{
		CMutexGuard<CMutex> guard(m_mutexRequest);
		// Under the request lock, so no builder queues into a flow while it is being replaced.
		// Each response flow is truncated to 0 as its new request flow is published at 0 on this
		// session.
		CreateDialogFlow();
		m_pDialogRspFlow->Truncate(0);
		pSession->Publish(m_pDialogReqFlow, SERIES_DIALOG, 0);
		CreateQueryFlow();
		m_pQueryRspFlow->Truncate(0);
		pSession->Publish(m_pQueryReqFlow, SERIES_QUERY, 0);
	}
	// Every subscriber known so far, including private and public topics subscribed before
	// connecting, receives this session's packages.
	for (auto &entry : m_mapSubscriber)
		pSession->RegisterSubscriber(entry.second);
	// The engine handles every package of the session, which sends them to HandlePackage.
	pSession->RegisterPackageHandler(this);
	return pSession;
}

void CPelkoFtdcUserApiImplBase::OnSessionConnected(CSession *pSession)
{
	// The dialog and query windows are reset for the new session before any request can be sent on
	// it.
	if (CPelkoFtdcUserSubscriber *p = GetSubscriber(SERIES_DIALOG))
		p->CleanControl();
	if (CPelkoFtdcUserSubscriber *p = GetSubscriber(SERIES_QUERY))
		p->CleanControl();
	{
		CMutexGuard<CMutex> guard(m_mutexRequest);
		// The session becomes the target of RequestDirectly under the request lock, so a builder
		// never mixes the old and new session.
		m_pSession = static_cast<CFTDCSession *>(pSession);
		m_nSessionID.store(pSession->GetSessionID());
	}
	CAPISessionFactory::OnSessionConnected(pSession);
	// The handshake is the first request of every session; OnFrontConnected waits for the verify
	// answer.
	ReqApiHandshake();
}

void CPelkoFtdcUserApiImplBase::OnSessionDisconnected(CSession *pSession, int nReason)
{
	{
		CMutexGuard<CMutex> guard(m_mutexRequest);
		printf("CPelkoFtdcUserApiImplBase::OnSessionDisconnected[%p][%5d][%5d]\n", static_cast<void *>(pSession),
		       pSession->GetSessionID(), nReason);
		fflush(stdout);
		// The base factory is told inside the request lock, together with the clearing below, so
		// builders see either the whole old state or none of it.
		CAPISessionFactory::OnSessionDisconnected(pSession, nReason);
		// Only the current session is cleared; a session that was never current leaves m_pSession
		// alone.
		if (m_pSession == pSession)
			m_pSession = nullptr;
		// The zero protocol version means the password builders send passwords unencoded until the
		// next login answer sets it again.
		m_nSessionID.store(0);
		m_nFrontProtocolVersion.store(0);
		RemoveDialogFlow();
		RemoveQueryFlow();
		// The receivers learn of the loss inside the same lock. The multicast one gets nulls in
		// place of a group and a channel.
		if (m_pUdpMDUserApi != nullptr)
			m_pUdpMDUserApi.load()->forceSessionDisconnected();
		if (m_pMulticastMDUserApi != nullptr)
			m_pMulticastMDUserApi.load()->NotifyGroupStatus(nullptr, nullptr);
		// The session key, auth code and kept passwords belong to this session and are cleared
		// with it.
		WipeSecrets();
	}
	// The depth store is cleared under its own lock, outside the request lock.
	m_DepthStorage.ClearLocked();
	// m_pSpi is read once, so a Release on another thread cannot make it null between the check
	// and the call.
	CPelkoFtdcUserSpi *pSpi = m_pSpi;
	if (pSpi != nullptr)
		pSpi->OnFrontDisconnected(nReason);
}

bool CPelkoFtdcUserApiImplBase::IsSessionEstablished(CSession *pSession)
{
	// A session counts as established only once the verify answer stored its id; until then it is
	// only connected.
	return pSession->GetSessionID() == m_nEstablishedSessionID.load();
}

void CPelkoFtdcUserApiImplBase::OnSessionWarning(CSession *, int, int nParam)
{
	// The warning's parameter is passed on as is; the warning kind is not.
	CPelkoFtdcUserSpi *pSpi = m_pSpi;
	if (pSpi != nullptr)
		pSpi->OnHeartBeatWarning(nParam);
}

//////////////////////////////////////////////////////////////////////////
// Handshake

void CPelkoFtdcUserApiImplBase::ReqApiHandshake()
{
	// Sent at once on the new session instead of through a flow, because the dialog flow's
	// requests wait on the session being established.
	CMutexGuard<CMutex> guard(m_mutexRequest);
	m_reqPackage.PreparePackage(TID_REQ_API_HANDSHAKE, FTDC_CHAIN_LAST, REQUEST_VERSION);
	CFTDReqApiHandshakeField field;
	memset(&field, 0, sizeof(field));
	// The key version is cut to its member's width less one and NUL-ended by the zeroed field.
	strncpy(field.CryptoKeyVersion, m_strCryptoKeyVersion.c_str(), sizeof(field.CryptoKeyVersion) - 1);
	AddRequestField(field);
	RequestDirectly();
}

void CPelkoFtdcUserApiImplBase::ReportShakeHandError(CFTDRspInfoField *pInfo, unsigned int nRequestId)
{
	// Reported through OnRspError with bIsLast set, carrying the answer's request id.
	CPelkoFtdcUserSpi *pSpi = m_pSpi;
	if (pSpi != nullptr)
		pSpi->OnRspError(reinterpret_cast<CPelkoFtdcRspInfoField *>(pInfo), static_cast<int>(nRequestId), true);
}

void CPelkoFtdcUserApiImplBase::ReportShakeHandError(const char *pszText, unsigned int nRequestId)
{
	CFTDRspInfoField info;
	memset(&info, 0, sizeof(info));
	// The fixed error id marks every handshake failure the engine itself reports.
	info.ErrorID = HANDSHAKE_ERROR_ID;
	strncpy(info.ErrorMsg, pszText, sizeof(info.ErrorMsg) - 1);
	ReportShakeHandError(&info, nRequestId);
}

// Returns false when the handshake fails, and HandlePackage then ends the session. An answer
// without a response info returns true and the session stays as it is.
bool CPelkoFtdcUserApiImplBase::OnRspApiHandshake(CFTDCPackage *pPackage)
{
	unsigned int requestId = pPackage->GetRequestId();
	CFTDRspInfoField info;
	memset(&info, 0, sizeof(info));
	if (pPackage->GetSingleField(&CFTDRspInfoField::m_Describe, &info) <= 0)
		return true;
	if (info.ErrorID != 0) {
		puts("Unsupported API");
		fflush(stdout);
		ReportShakeHandError(&info, requestId);
		return false;
	}
	// Answers at package version 14 or below are refused, before their data is read.
	if (pPackage->GetVersion() <= 14) {
		ReportShakeHandError(g_szShakeHandErrVersion, requestId);
		return false;
	}
	CFTDRspApiHandshakeField answer;
	memset(&answer, 0, sizeof(answer));
	if (pPackage->GetSingleField(&CFTDRspApiHandshakeField::m_Describe, &answer) <= 0) {
		puts("API Handshake failed");
		fflush(stdout);
		ReportShakeHandError(g_szShakeHandErrNoField, requestId);
		return false;
	}

	// The front's data is one RSA block: a length that does not fit the
	// member or the block fails the handshake, as does a key longer than
	// the engine keeps.
	int dataLen = answer.FrontHandshakeDataLen;
	// The decrypted key is first held in this block-sized scratch, so it reaches m_SessionKey only
	// if its length fits.
	unsigned char scratch[HANDSHAKE_RSA_BLOCK];
	int keyLen = 0;
	// Checked in this order, and decryption runs only when the length fits both the block and the
	// member. A length of 0 or one above HANDSHAKE_RSA_BLOCK fails without calling it, and so does
	// a key of 0 or more than SESSION_KEY_ROOM bytes.
	bool decoded = dataLen > 0 && dataLen <= HANDSHAKE_RSA_BLOCK &&
		       dataLen <= static_cast<int>(sizeof(answer.FrontHandshakeData)) &&
		       ApidecryptFrontShakeHandData(reinterpret_cast<unsigned char *>(answer.FrontHandshakeData), dataLen,
						    scratch, &keyLen, m_strCryptoKeyVersion.c_str()) == 0 &&
		       keyLen > 0 && keyLen <= SESSION_KEY_ROOM;
	// The answer's encrypted data is cleared whether or not decoding worked.
	Wipe(answer);
	CFTDReqVerifyApiKeyField verify;
	memset(&verify, 0, sizeof(verify));
	bool encoded = false;
	if (decoded) {
		// The session key is written under the request lock, because the builders and
		// GetSessionKeyLength read it under that lock.
		CMutexGuard<CMutex> guard(m_mutexRequest);
		memset(m_SessionKey, 0, sizeof(m_SessionKey));
		memcpy(m_SessionKey, scratch, static_cast<size_t>(keyLen));
		m_nSessionKeyLen = keyLen;
		int outLen = 0;
		encoded = ApiEncryptFrontShakeHandData(m_SessionKey, m_nSessionKeyLen,
						       reinterpret_cast<unsigned char *>(verify.ApiHandshakeData), &outLen,
						       m_strCryptoKeyVersion.c_str()) == 0;
		// The length is sent only for a successful encoding; otherwise it stays 0 and the request
		// is not sent.
		verify.ApiHandshakeDataLen = encoded ? outLen : 0;
	}
	// The scratch copy of the key is cleared on every path before any return.
	Wipe(scratch);
	if (!decoded) {
		ReportShakeHandError(g_szShakeHandErrDecode, requestId);
		puts("Decrypt handshake data failed");
		fflush(stdout);
		return false;
	}
	if (!encoded) {
		ReportShakeHandError(g_szShakeHandErrEncode, requestId);
		puts("Encrypt handshake data failed");
		fflush(stdout);
		return false;
	}
	// The verify request goes out on success only. The local copy is cleared after it has been
	// encoded into the package.
	ReqVerifyApiKey(&verify);
	Wipe(verify);
	return true;
}

void CPelkoFtdcUserApiImplBase::ReqVerifyApiKey(CFTDReqVerifyApiKeyField *pField)
{
	CMutexGuard<CMutex> guard(m_mutexRequest);
	// Sent directly like the handshake, and the buffer is cleared right after, since it held the
	// encrypted key data.
	m_reqPackage.PreparePackage(TID_REQ_VERIFY_API_KEY, FTDC_CHAIN_LAST, REQUEST_VERSION);
	AddRequestField(*pField);
	RequestDirectly();
	WipeRequestPackage();
}

//////////////////////////////////////////////////////////////////////////
// The package handler and the answer hooks

int CPelkoFtdcUserApiImplBase::HandlePackage(CFTDCPackage *pPackage, CFTDCSession *pSession)
{
	// The engine first handles the few ids it needs itself, then HandleResponse routes the package
	// to the caller's callbacks; the group-info case and a malformed login answer return before
	// that.
	unsigned int tid = pPackage->GetTID();
	bool bShakeHandFailed = false;
	switch (tid) {
	case TID_RSP_USER_LOGIN: {
		CFTDRspUserLoginField login;
		CFTDRspInfoField info;
		memset(&login, 0, sizeof(login));
		memset(&info, 0, sizeof(info));
		// Both the login record and the response info are required; an answer missing either one
		// is dropped here, with no callback.
		if (pPackage->GetSingleField(&CFTDRspUserLoginField::m_Describe, &login) <= 0 ||
		    pPackage->GetSingleField(&CFTDRspInfoField::m_Describe, &info) <= 0)
			return 0;
		if (info.ErrorID == 0) {
			// The answer's day is cut to 8 characters and NUL-ended before it is compared and
			// stored.
			char day[9];
			CopyMember(day, login.TradingDay);
			bool changed;
			{
				CMutexGuard<CMutex> guard(m_mutexTradingDay);
				// Only compared under the lock. SetTradingDay then takes the lock again itself.
				changed = strcmp(day, m_szTradingDay) != 0;
			}
			if (changed) {
				SetTradingDay(day);
				// The day's number from CDate is narrowed to unsigned short, and every series
				// except dialog and query, plus the TradingDay flow, gets this phase.
				unsigned short phase = static_cast<unsigned short>(CDate::DateToLong(day));
				for (auto &entry : m_mapSubscriber)
					if (entry.first != SERIES_DIALOG && entry.first != SERIES_QUERY)
						entry.second->SetCommPhaseNo(phase);
				m_pTradingDayFlow->SetCommPhaseNo(phase);
			}
			// After a successful login the UDP receiver logs in with the session id from the
			// answer, aimed at the TCP peer when one can be found.
			if (m_pUdpMDUserApi != nullptr) {
				struct sockaddr_in target;
				bool bTarget = UdpLoginTarget(pSession, target);
				m_pUdpMDUserApi.load()->ReqUdpUserLogin(static_cast<unsigned int>(login.SessionID),
									bTarget ? &target : nullptr);
			}
		}
		break;
	}
	case TID_RTN_MULTICAST_GROUP_INFO: {
		CFTDMulticastGroupInfoField group;
		memset(&group, 0, sizeof(group));
		if (m_pMulticastMDUserApi != nullptr &&
		    pPackage->GetSingleField(&CFTDMulticastGroupInfoField::m_Describe, &group) > 0)
			m_pMulticastMDUserApi.load()->NotifyGroupStatus(&group, pSession != nullptr ? pSession->GetChannel() : nullptr);
		return 0;
	}
	case TID_RSP_API_HANDSHAKE:
		// A failed handshake is remembered; the session ends after HandleResponse has seen the
		// package.
		bShakeHandFailed = !OnRspApiHandshake(pPackage);
		break;
	case TID_RSP_VERIFY_API_KEY: {
		CFTDRspInfoField info;
		memset(&info, 0, sizeof(info));
		if (pPackage->GetSingleField(&CFTDRspInfoField::m_Describe, &info) > 0) {
			CPelkoFtdcUserSpi *pSpi = m_pSpi;
			// The session becomes established only on a zero error at package version 15 or above.
			// Any other answer is reported and the session is ended below.
			if (info.ErrorID == 0 && pPackage->GetVersion() >= 15) {
				// The package's session id is used when there is one; otherwise the id stored on
				// connect.
				m_nEstablishedSessionID.store(pSession != nullptr ? pSession->GetSessionID() : m_nSessionID.load());
				if (pSpi != nullptr)
					pSpi->OnFrontConnected();
			} else {
				ReportShakeHandError(g_szShakeHandErr, pPackage->GetRequestId());
				bShakeHandFailed = true;
			}
		}
		break;
	}
	default:
		break;
	}
	// For depth data the low 16 bits of the request id are passed as the series value; for every
	// other id, 0.
	unsigned short value = tid == TID_RTN_DEPTH_MARKET_DATA ? static_cast<unsigned short>(pPackage->GetRequestId() & 0xFFFF) : 0;
	HandleResponse(pPackage, value);
	// A failed handshake ends its session once this package is done; the
	// next attempt follows as after any session that was not established.
	if (bShakeHandFailed && pSession != nullptr)
		EndSession(pSession->GetSessionID(), DISCONNECT_HANDSHAKE_FAILED);
	return 0;
}

void CPelkoFtdcUserApiImplBase::OnRspUserLogin(CFTDCPackage *pPackage, unsigned short)
{
	CFTDQueryFreqField freq;
	// The query frequency from the answer is applied to the query gate before any callback, so a
	// query sent from inside OnRspUserLogin is already held to it.
	if (pPackage->GetSingleField(&CFTDQueryFreqField::m_Describe, &freq) > 0) {
		if (CPelkoFtdcUserSubscriber *pQuery = GetSubscriber(SERIES_QUERY))
			pQuery->SetQueryFreq(freq.QueryFreq);
	}
	// The front's package version decides whether the password builders encode passwords; versions
	// above 15 do.
	m_nFrontProtocolVersion.store(pPackage->GetVersion());

	// The answer's callbacks, by the response handlers' own steps.
	CFTDRspUserLoginField login;
	// One OnRspUserLogin per login record. The last flag is true only on the final record of a
	// last-chain package.
	CResponseReader reader(pPackage, &CFTDRspUserLoginField::m_Describe, true);
	while (reader.Next(&login)) {
		CPelkoFtdcUserSpi *pSpi = m_pSpi;
		if (pSpi != nullptr) {
			pSpi->OnRspUserLogin(reinterpret_cast<CPelkoFtdcRspUserLoginField *>(&login), reader.RspInfo(),
					     reader.RequestId(), reader.IsLast());
			reader.Delivered();
		}
	}
	CPelkoFtdcUserSpi *pSpi = m_pSpi;
	// An answer with no login record, or with no SPI set while reading, still gets one callback
	// with a null record and the last flag set, if an SPI is set by then.
	if (!reader.WasDelivered() && pSpi != nullptr)
		pSpi->OnRspUserLogin(nullptr, reader.RspInfo(), reader.RequestId(), true);
}

void CPelkoFtdcUserApiImplBase::OnRspUserPasswordUpdate(CFTDCPackage *pPackage, unsigned short)
{
	CFTDUserPasswordUpdateField record;
	CResponseReader reader(pPackage, &CFTDUserPasswordUpdateField::m_Describe, true);
	while (reader.Next(&record)) {
		CPelkoFtdcUserSpi *pSpi = m_pSpi;
		if (pSpi != nullptr) {
			// The record type is cast to the public type; the two share a layout, as the static
			// checks in the builders require for such twins.
			pSpi->OnRspUserPasswordUpdate(reinterpret_cast<CPelkoFtdcUserPasswordUpdateField *>(&record),
						      reader.RspInfo(), reader.RequestId(), reader.IsLast());
			reader.Delivered();
		}
	}
	// The record held passwords, so it is cleared once every record has been delivered.
	Wipe(record);
	CPelkoFtdcUserSpi *pSpi = m_pSpi;
	if (!reader.WasDelivered() && pSpi != nullptr)
		pSpi->OnRspUserPasswordUpdate(nullptr, reader.RspInfo(), reader.RequestId(), true);
}

void CPelkoFtdcUserApiImplBase::OnRspAuthenticate(CFTDCPackage *pPackage, unsigned short)
{
	CFTDRspInfoField info;
	// A missing response info is passed to the callbacks as null.
	CFTDRspInfoField *pInfo = pPackage->GetSingleField(&CFTDRspInfoField::m_Describe, &info) > 0 ? &info : nullptr;
	int requestId = static_cast<int>(pPackage->GetRequestId());
	CFTDAuthenticationInfoField field;
	memset(&field, 0, sizeof(field));
	CNamedFieldIterator it(pPackage->m_pHead, pPackage->m_pTail, &CFTDAuthenticationInfoField::m_Describe);
	// An answer without an authentication record gives one callback with a null record and the
	// last flag set.
	if (it.m_pCurrData == nullptr) {
		CPelkoFtdcUserSpi *pSpi = m_pSpi;
		if (pSpi != nullptr)
			pSpi->OnRspAuthenticate(nullptr, reinterpret_cast<CPelkoFtdcRspInfoField *>(pInfo), requestId, true);
		return;
	}
	it.Retrieve(&field);
	it.Next();
	// A nonzero IsResult marks the final result; zero marks a challenge that needs a reply.
	if (field.IsResult != 0) {
		CPelkoFtdcRspAuthenticateField result;
		memset(&result, 0, sizeof(result));
		CopyMember(result.BrokerID, field.BrokerID);
		CopyMember(result.UserID, field.UserID);
		CopyMember(result.UserProductInfo, field.UserProductInfo);
		CopyMember(result.AppID, field.AppID);
		result.AppType = field.AppType;
		// Last only in a last-chain package with no further authentication record after this one.
		bool last = pPackage->GetChain() == FTDC_CHAIN_LAST && it.m_pCurrData == nullptr;
		CPelkoFtdcUserSpi *pSpi = m_pSpi;
		if (pSpi != nullptr)
			pSpi->OnRspAuthenticate(&result, reinterpret_cast<CPelkoFtdcRspInfoField *>(pInfo), requestId, last);
		return;
	}

	// A challenge: answer it with the digest of its 128 bytes under the kept
	// authentication code.
	CMutexGuard<CMutex> guard(m_mutexRequest);
	// The kept AuthCode from ReqAuthenticate is the key. Each of the eight 16-byte blocks of
	// AuthInfo is transformed in place, and byte 128 is then set to NUL.
	KAES aes(16, AuthCode);
	unsigned char *p = reinterpret_cast<unsigned char *>(field.AuthInfo);
	for (int i = 0; i < 128; i += 16)
		aes.AESAuth(p + i, p + i);
	field.AuthInfo[128] = '\0';
	m_reqPackage.PreparePackage(TID_REQ_AUTHENTICATE, FTDC_CHAIN_LAST, REQUEST_VERSION);
	// The reply carries the challenge's request id and goes through the dialog flow, so it is sent
	// in order with the other dialog requests.
	m_reqPackage.SetRequestId(static_cast<unsigned int>(requestId));
	if (AddRequestField(field))
		RequestToDialogFlow();
	// The transformed field and the encoded package are both cleared after queuing; the flow holds
	// its own copy.
	Wipe(field);
	WipeRequestPackage();
}

//////////////////////////////////////////////////////////////////////////
// Requests the engine fills in itself

void CPelkoFtdcUserApiImplBase::EncodePassword(char *pPassword)
{
	// On success exactly 40 bytes are copied over the password member, so each member passed in
	// must be at least 40 bytes wide. On failure the member keeps its plain text.
	unsigned char out[40];
	if (EncodeDataUsingAesKey(reinterpret_cast<unsigned char *>(pPassword), out, m_SessionKey) == 0)
		memcpy(pPassword, out, sizeof(out));
	Wipe(out);
}

int CPelkoFtdcUserApiImplBase::ReqUserLogin(CPelkoFtdcReqUserLoginField *pReqUserLogin, int nRequestID)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	if (pReqUserLogin == nullptr)
		return REQUEST_NULL_RECORD;
	// The login record is built in m_LoginRecord under the request lock, as the session key is
	// read by EncodePassword.
	CMutexGuard<CMutex> guard(m_mutexRequest);
	static_assert(sizeof(CFTDReqUserLoginField) == sizeof(CPelkoFtdcReqUserLoginField), "twin layouts");
	memcpy(&m_LoginRecord, pReqUserLogin, sizeof(m_LoginRecord));
	{
		CMutexGuard<CMutex> dayGuard(m_mutexTradingDay);
		// The trading day the engine holds is sent, whatever the caller's record carried.
		CopyMember(m_LoginRecord.TradingDay, m_szTradingDay);
	}
	CopyText(m_LoginRecord.InterfaceProductInfo, sizeof(m_LoginRecord.InterfaceProductInfo), "PELKO User",
		 sizeof("PELKO User"));
	// The client IP, MAC and product info are set here and override what the caller filled in.
	m_LoginRecord.ClientIPAddress[0] = '\0';
	char mac[64];
	memset(mac, 0, sizeof(mac));
	GetEthernetMAC(mac);
	// The MAC text is cut to the member's width less one; with GetEthernetMAC writing nothing it
	// stays empty.
	mac[sizeof(m_LoginRecord.MacAddress) - 1] = '\0';
	memset(m_LoginRecord.MacAddress, 0, sizeof(m_LoginRecord.MacAddress));
	memcpy(m_LoginRecord.MacAddress, mac, strnlen(mac, sizeof(m_LoginRecord.MacAddress) - 1));
	// The password is encoded with the session key from the handshake, so a login is only useful
	// after the handshake has run.
	EncodePassword(m_LoginRecord.Password);

	m_reqPackage.PreparePackage(TID_REQ_USER_LOGIN, FTDC_CHAIN_LAST, REQUEST_VERSION);
	m_reqPackage.SetRequestId(static_cast<unsigned int>(nRequestID));
	char protocol[32];
	// ProtocolInfo names the prepared package's version, cut to the member's width less one.
	snprintf(protocol, sizeof(protocol), "FTDC %d", m_reqPackage.GetVersion());
	memset(m_LoginRecord.ProtocolInfo, 0, sizeof(m_LoginRecord.ProtocolInfo));
	memcpy(m_LoginRecord.ProtocolInfo, protocol, strnlen(protocol, sizeof(m_LoginRecord.ProtocolInfo) - 1));
	AddRequestField(m_LoginRecord);
	// One dissemination field per subscriber tells the front where each series starts: restart 0,
	// resume the received count, quick -1, none -2. For example, a resumed series with 57 packages
	// received sends 57.
	for (auto &entry : m_mapSubscriber) {
		CFTDDisseminationField dissemination;
		dissemination.SequenceSeries = static_cast<short>(entry.first);
		switch (entry.second->GetResumeType()) {
		case PELKO_TERT_RESTART:
			dissemination.SequenceNo = 0;
			break;
		case PELKO_TERT_RESUME:
			dissemination.SequenceNo = entry.second->GetReceivedCount();
			break;
		case PELKO_TERT_QUICK:
			dissemination.SequenceNo = -1;
			break;
		case PELKO_TERT_NONE:
			dissemination.SequenceNo = -2;
			break;
		default:
			dissemination.SequenceNo = entry.second->GetReceivedCount();
			break;
		}
		AddRequestField(dissemination);
	}
	// The login goes directly on the session; without a session it returns -1 and nothing is kept.
	int rc = RequestDirectly();
	// Nothing reads the passwords of the kept record again.
	Wipe(m_LoginRecord.Password);
	Wipe(m_LoginRecord.OneTimePassword);
	WipeRequestPackage();
	return rc;
}

int CPelkoFtdcUserApiImplBase::ReqAuthenticate(CPelkoFtdcReqAuthenticateField *pReqAuthenticate, int nRequestID)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	// A null request is sent as an all-zero record instead of being refused, unlike the other
	// builders.
	CPelkoFtdcReqAuthenticateField empty;
	memset(&empty, 0, sizeof(empty));
	if (pReqAuthenticate == nullptr)
		pReqAuthenticate = &empty;
	CMutexGuard<CMutex> guard(m_mutexRequest);
	m_reqPackage.PreparePackage(TID_REQ_AUTHENTICATE, FTDC_CHAIN_LAST, REQUEST_VERSION);
	m_reqPackage.SetRequestId(static_cast<unsigned int>(nRequestID));
	CFTDAuthenticationInfoField field;
	memset(&field, 0, sizeof(field));
	CopyMember(field.BrokerID, pReqAuthenticate->BrokerID);
	CopyMember(field.UserID, pReqAuthenticate->UserID);
	CopyMember(field.UserProductInfo, pReqAuthenticate->UserProductInfo);
	CopyMember(field.AppID, pReqAuthenticate->AppID);
	// The app type is always '4' and IsResult 0, whatever the caller passed.
	field.AppType = '4';
	field.IsResult = 0;
	// The caller's AuthCode is kept until the challenge arrives in OnRspAuthenticate; WipeSecrets
	// clears it on disconnect.
	CopyMember(AuthCode, pReqAuthenticate->AuthCode);
	AddRequestField(field);
	// Queued through the dialog flow, so it returns -1 when no session has created one.
	return RequestToDialogFlow();
}

namespace {

// Copies a public record into its internal twin, checked at compile time to be the same size. A
// null record gives false and nothing is copied.
template <class Field, class Public>
bool CopyTwin(Field &field, const Public *pRecord)
{
	static_assert(sizeof(Field) == sizeof(Public), "twin layouts");
	if (pRecord == nullptr)
		return false;
	memcpy(&field, pRecord, sizeof(field));
	return true;
}

} // namespace

// Copies, encodes and appends under the request lock. The local field is cleared once appended,
// and the package buffer once queued, so the passwords stay only in the flow's copy.
template <class F, class P, class Encode>
int CPelkoFtdcUserApiImplBase::RequestWithPasswords(unsigned int nTid, P *pRecord, int nRequestID, Encode encode)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	F field;
	if (!CopyTwin(field, pRecord))
		return REQUEST_NULL_RECORD;
	// The lock covers preparing, encoding and queuing, since EncodePassword reads the session key
	// and the package is shared.
	CMutexGuard<CMutex> guard(m_mutexRequest);
	m_reqPackage.PreparePackage(nTid, FTDC_CHAIN_LAST, REQUEST_VERSION);
	m_reqPackage.SetRequestId(static_cast<unsigned int>(nRequestID));
	encode(field);
	AddRequestField(field);
	Wipe(field);
	int rc = RequestToDialogFlow();
	WipeRequestPackage();
	return rc;
}

int CPelkoFtdcUserApiImplBase::ReqUserPasswordUpdate(CPelkoFtdcUserPasswordUpdateField *pRecord, int nRequestID)
{
	return RequestWithPasswords<CFTDUserPasswordUpdateField>(TID_REQ_USER_PASSWORD_UPDATE, pRecord, nRequestID,
		[this](CFTDUserPasswordUpdateField &field) {
			EncodePassword(field.OldPassword);
			EncodePassword(field.NewPassword);
		});
}

int CPelkoFtdcUserApiImplBase::ReqTradingAccountPasswordUpdate(CPelkoFtdcTradingAccountPasswordUpdateField *pRecord,
							       int nRequestID)
{
	return RequestWithPasswords<CFTDTradingAccountPasswordUpdateField>(
		TID_REQ_TRADING_ACCOUNT_PASSWORD_UPDATE, pRecord, nRequestID,
		[this](CFTDTradingAccountPasswordUpdateField &field) {
			// The trading-account passwords are encoded only for a front above version 15; an
			// older front, or one not yet logged in, gets them as given.
			if (m_nFrontProtocolVersion.load() > 15) {
				EncodePassword(field.NewPassword);
				EncodePassword(field.OldPassword);
			}
		});
}

template <class F, class P>
int CPelkoFtdcUserApiImplBase::RequestBankAccount(unsigned int nTid, P *pRecord, int nRequestID)
{
	// Both bank-request passwords follow the same version rule as the trading-account update.
	return RequestWithPasswords<F>(nTid, pRecord, nRequestID, [this](F &field) {
		if (m_nFrontProtocolVersion.load() > 15) {
			EncodePassword(field.Password);
			EncodePassword(field.BankPassWord);
		}
	});
}

int CPelkoFtdcUserApiImplBase::ReqFromBankToFutureByFuture(CPelkoFtdcReqTransferField *pRecord, int nRequestID)
{
	return RequestBankAccount<CFTDReqTransferField>(TID_REQ_FROM_BANK_TO_FUTURE, pRecord, nRequestID);
}

int CPelkoFtdcUserApiImplBase::ReqFromFutureToBankByFuture(CPelkoFtdcReqTransferField *pRecord, int nRequestID)
{
	return RequestBankAccount<CFTDReqTransferField>(TID_REQ_FROM_FUTURE_TO_BANK, pRecord, nRequestID);
}

int CPelkoFtdcUserApiImplBase::ReqQueryBankAccountMoneyByFuture(CPelkoFtdcReqQueryAccountField *pRecord, int nRequestID)
{
	return RequestBankAccount<CFTDReqQueryAccountField>(TID_REQ_QUERY_BANK_ACCOUNT_MONEY, pRecord, nRequestID);
}

int CPelkoFtdcUserApiImplBase::CheckUserSystemInfo(CFTDUserSystemInfoField *pInfo)
{
	// Any '@' before the NUL in a broker, user, public IP, login time or app id text refuses the
	// record.
	if (ContainsAt(pInfo->BrokerID, sizeof(pInfo->BrokerID)) || ContainsAt(pInfo->UserID, sizeof(pInfo->UserID)))
		return -1;
	// The system info length must be from 1 to 272; 0, negatives and longer values are refused.
	if (pInfo->ClientSystemInfoLen < 1 || pInfo->ClientSystemInfoLen > 272)
		return -1;
	if (ContainsAt(pInfo->ClientPublicIP, sizeof(pInfo->ClientPublicIP)))
		return -1;
	// The cast makes a negative port, such as -1, a large unsigned value, so it is refused along
	// with ports above 65535.
	if (static_cast<unsigned int>(pInfo->ClientIPPort) > 65535)
		return -1;
	if (ContainsAt(pInfo->ClientLoginTime, sizeof(pInfo->ClientLoginTime)) ||
	    ContainsAt(pInfo->ClientAppID, sizeof(pInfo->ClientAppID)))
		return -1;
	return 0;
}

int CPelkoFtdcUserApiImplBase::SubmitUserSystemInfo(CPelkoFtdcUserSystemInfoField *pUserSystemInfo)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	CFTDUserSystemInfoField field;
	if (!CopyTwin(field, pUserSystemInfo))
		return REQUEST_NULL_RECORD;
	CMutexGuard<CMutex> guard(m_mutexRequest);
	// Checked under the request lock on the copied twin. A refused record returns
	// REQUEST_INVALID_SYSTEM_INFO and nothing is prepared.
	if (CheckUserSystemInfo(&field) != 0)
		return REQUEST_INVALID_SYSTEM_INFO;
	m_reqPackage.PreparePackage(TID_REQ_USER_SYSTEM_INFO, FTDC_CHAIN_LAST, REQUEST_VERSION);
	m_reqPackage.SetRequestId(SYSTEM_INFO_REQUEST_ID);
	AddRequestField(field);
	// Sent directly on the session with the fixed request id; without a session it returns -1.
	return RequestDirectly();
}

void CPelkoFtdcUserApiImplBase::NotifyMulticastChannelReady(CFTDMulticastGroupInfoField *pGroup)
{
	// A null group is ignored; otherwise the group record goes straight to the front as the ready
	// notice.
	if (pGroup == nullptr)
		return;
	CMutexGuard<CMutex> guard(m_mutexRequest);
	m_reqPackage.PreparePackage(TID_REQ_MULTICAST_READY, FTDC_CHAIN_LAST, REQUEST_VERSION);
	AddRequestField(*pGroup);
	RequestDirectly();
}

int CPelkoFtdcUserApiImplBase::GetSessionKeyLength()
{
	// Read under the request lock, which the handshake and WipeSecrets use when they write the
	// key.
	CMutexGuard<CMutex> guard(m_mutexRequest);
	return m_nSessionKeyLen;
}

void CPelkoFtdcUserApiImplBase::WipeRequestPackage()
{
	// The whole buffer length is cleared, not just the last package, so leftovers of longer
	// earlier packages go too.
	if (m_reqPackage.m_pPackageBuffer != nullptr)
		OPENSSL_cleanse(m_reqPackage.m_pPackageBuffer->m_pData,
				static_cast<size_t>(m_reqPackage.m_pPackageBuffer->m_nLength));
}

void CPelkoFtdcUserApiImplBase::WipeSecrets()
{
	// Clears the session key, auth code and kept passwords together. Called on disconnect and in
	// the destructor, after which only a new handshake and login restore them.
	Wipe(m_SessionKey);
	m_nSessionKeyLen = 0;
	Wipe(AuthCode);
	Wipe(m_LoginRecord.Password);
	Wipe(m_LoginRecord.OneTimePassword);
	WipeRequestPackage();
}

//////////////////////////////////////////////////////////////////////////
// Market-data subscriptions and the store steps

int CPelkoFtdcUserApiImplBase::SubscribeByInstrument(unsigned int nTid, char *ppInstrumentID[], int nCount)
{
	CMutexGuard<CMutex> guard(m_mutexRequest);
	m_reqPackage.PreparePackage(nTid, FTDC_CHAIN_LAST, REQUEST_VERSION);
	// When a field no longer fits, the full package is sent and a new one started with that field.
	// With nCount 0 or less, one package with no fields is sent.
	for (int i = 0; i < nCount; i++) {
		CFTDSpecificInstrumentField field;
		memset(&field, 0, sizeof(field));
		// A null array or a null entry gives a field with an empty instrument id, still counted.
		const char *id = ppInstrumentID != nullptr ? ppInstrumentID[i] : nullptr;
		if (id != nullptr)
			strncpy(field.InstrumentID, id, sizeof(field.InstrumentID) - 1);
		if (!AddRequestField(field)) {
			// A failed send mid-way returns -1, and the packages already sent stay sent.
			if (RequestDirectly() != 0)
				return -1;
			m_reqPackage.PreparePackage(nTid, FTDC_CHAIN_LAST, REQUEST_VERSION);
			AddRequestField(field);
		}
	}
	return RequestDirectly();
}

int CPelkoFtdcUserApiImplBase::SubscribeByExchange(unsigned int nTid, CPelkoFtdcExchangeField *pExchange, int nCount)
{
	// A count of records behind no array is the caller's error: nothing is
	// sent. Without records at all the package leaves without fields.
	if (pExchange == nullptr && nCount > 0)
		return REQUEST_NULL_RECORD;
	if (pExchange == nullptr)
		nCount = 0;
	CMutexGuard<CMutex> guard(m_mutexRequest);
	m_reqPackage.PreparePackage(nTid, FTDC_CHAIN_LAST, REQUEST_VERSION);
	for (int i = 0; i < nCount; i++) {
		CFTDExchangeField field;
		memset(&field, 0, sizeof(field));
		CopyMember(field.ExchangeID, pExchange[i].ExchangeID);
		CopyMember(field.ExchangeName, pExchange[i].ExchangeName);
		field.ExchangeProperty = pExchange[i].ExchangeProperty;
		// Splitting works as in SubscribeByInstrument: a field that does not fit goes into a new
		// package after the full one is sent.
		if (!AddRequestField(field)) {
			if (RequestDirectly() != 0)
				return -1;
			m_reqPackage.PreparePackage(nTid, FTDC_CHAIN_LAST, REQUEST_VERSION);
			AddRequestField(field);
		}
	}
	return RequestDirectly();
}

int CPelkoFtdcUserApiImplBase::SubscribeMarketData(char *ppInstrumentID[], int nCount)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	// The multicast receiver gets the same list first, then the front; the front's result is
	// returned.
	if (m_pMulticastMDUserApi != nullptr)
		m_pMulticastMDUserApi.load()->SubscribeMarketData(ppInstrumentID, nCount);
	return SubscribeByInstrument(TID_REQ_SUB_MARKET_DATA, ppInstrumentID, nCount);
}

int CPelkoFtdcUserApiImplBase::UnSubscribeMarketData(char *ppInstrumentID[], int nCount)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	if (m_pMulticastMDUserApi != nullptr)
		m_pMulticastMDUserApi.load()->UnSubscribeMarketData(ppInstrumentID, nCount);
	return SubscribeByInstrument(TID_REQ_UNSUB_MARKET_DATA, ppInstrumentID, nCount);
}

int CPelkoFtdcUserApiImplBase::SubscribeForQuoteRsp(char *ppInstrumentID[], int nCount)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	// Quote-response subscriptions go only to the front, never to a receiver.
	return SubscribeByInstrument(TID_REQ_SUB_FOR_QUOTE_RSP, ppInstrumentID, nCount);
}

int CPelkoFtdcUserApiImplBase::UnSubscribeForQuoteRsp(char *ppInstrumentID[], int nCount)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	return SubscribeByInstrument(TID_REQ_UNSUB_FOR_QUOTE_RSP, ppInstrumentID, nCount);
}

int CPelkoFtdcUserApiImplBase::SubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	if (m_pMulticastMDUserApi != nullptr)
		m_pMulticastMDUserApi.load()->SubscribeMarketDataByExchange(pExchange, nCount);
	return SubscribeByExchange(TID_REQ_SUB_MARKET_DATA_BY_EXCHANGE, pExchange, nCount);
}

int CPelkoFtdcUserApiImplBase::UnSubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount)
{
	if (!MadeInThisProcess())
		return REQUEST_NOT_SENT;
	if (m_pMulticastMDUserApi != nullptr)
		m_pMulticastMDUserApi.load()->UnSubscribeMarketDataByExchange(pExchange, nCount);
	return SubscribeByExchange(TID_REQ_UNSUB_MARKET_DATA_BY_EXCHANGE, pExchange, nCount);
}

void CPelkoFtdcUserApiImplBase::OnRtnDepthMarketData(CFTDDepthMarketDataField *pDepthMarketData, unsigned short)
{
	// A full depth record replaces the stored one under the storage's own lock; a null pointer is
	// skipped.
	if (pDepthMarketData != nullptr)
		m_DepthStorage.StoreFullRecordLocked(*pDepthMarketData);
}

void CPelkoFtdcUserApiImplBase::OnIntlRtnDepthMarketData(CFTDCPackage *pPackage, unsigned short)
{
	// The storage lock is held across the callback, so the merged record cannot change or be
	// cleared while the SPI reads it.
	CMutexGuard<CMutex> guard(m_DepthStorage.GetMutex());
	CPelkoFtdcDepthMarketDataField *pRecord = m_DepthStorage.MergeCompactRecord(pPackage);
	CPelkoFtdcUserSpi *pSpi = m_pSpi;
	// A package the store cannot merge gives null and no callback.
	if (pRecord != nullptr && pSpi != nullptr)
		pSpi->OnRtnDepthMarketData(pRecord);
}

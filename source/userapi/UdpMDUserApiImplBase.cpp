/*
 * Receives UDP market data for the engine on its own reactor thread, keeping at most one session
 * to a registered front. Login state lives under the login mutex; the engine's thread changes the
 * key and target, then posts an event so the reactor thread sends the login or drops the session.
 * A one-second timer resends the login until a login answer arrives, and a disconnect clears that
 * answer so the next session logs in again. Each depth record is merged with the engine's depth
 * store under the market-data mutex and handed to the callback while that mutex is still held;
 * for-quote records go straight to the callback.
 */
#include "UdpMDUserApiImplBase.h"

#include "FieldCopy.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "PelkoTopicDepthMarketDataStorage.h"
#include "UdpChannel.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

// A received double that carries no value: the marker DBL_MAX, or a value
// between -1e-9 and 1e-9, both included. NaN carries one.
bool IsAbsent(double value)
{
	// Every comparison with NaN is false, so NaN counts as present; 0.0 and 5e-10 count as absent,
	// while 2e-9 does not.
	return value == DBL_MAX || (value >= -1e-9 && value <= 1e-9);
}

// Fills one price in both directions. A received 0.0 takes the stored 3500.0, normalised, and the
// store keeps it; a received 3600.0 replaces the stored value and is sent on unchanged.
void TakeOrGive(double &received, double &stored)
{
	if (IsAbsent(received))
		received = NormaliseStoredDouble(stored);
	else
		stored = received;
}

}

CUdpMDUserApiImplBase::CUdpMDUserApiImplBase(CSelectReactor *pReactor)
	: CPTOPUdpSessionFactory(pReactor, 1), m_bLoginAnswered(false), m_nLoginKey(0), m_bHasTarget(false),
	  m_bHasSessionFront(false), m_pSession(nullptr), m_pSelectReactor(pReactor), m_pEngine(nullptr),
	  m_bInitCalled(false), m_nFronts(0), m_bFrontRefused(false)
{
	memset(&m_target, 0, sizeof(m_target));
	memset(&m_sessionFront, 0, sizeof(m_sessionFront));
	m_loginPackage.CreatePackage(0);
	// Starts the one-second login resend before any session exists; OnTimer does nothing until a
	// session and a non-zero key are both present.
	SetTimer(TIMER_UDP_LOGIN, UDP_LOGIN_INTERVAL);
}

CUdpMDUserApiImplBase::~CUdpMDUserApiImplBase()
{
	// Here, not in the base: the sessions' disconnects still reach this
	// class's OnSessionDisconnected.
	Stop();
	KillTimer(TIMER_UDP_LOGIN);
}

bool CUdpMDUserApiImplBase::Init(std::string &failure)
{
	bool bFirst = false;
	// Only the first caller swaps false for true and goes on; concurrent or later callers return
	// true at once.
	if (!m_bInitCalled.compare_exchange_strong(bFirst, true))
		return true;
	if (!m_pSelectReactor->Create()) {
		failure = m_pSelectReactor->DescribeStartFailure("the UDP receiver's thread");
	} else if (!Start()) {
		// The manager lives until the destructor.
		failure = GetConnecterManager()->DescribeStartFailure("the UDP receiver's connecter thread");
		m_pSelectReactor->Stop(STOP_CODE_POST);
		m_pSelectReactor->Join();
	} else {
		return true;
	}
	// Setting the flag back lets a later Init try both starts again.
	m_bInitCalled.store(false);
	return false;
}

bool CUdpMDUserApiImplBase::IsOwnThread()
{
	CPTOPUdpConnecterManager *pManager = GetConnecterManager();
	return m_pSelectReactor->IsCurrentThread() || (pManager != nullptr && pManager->IsCurrentThread());
}

void CUdpMDUserApiImplBase::ClearFronts()
{
	CMutexGuard<CMutex> guard(m_mutexFronts);
	ClearConnecters();
	m_nFronts = 0;
	m_bFrontRefused = false;
}

int CUdpMDUserApiImplBase::Join()
{
	return m_pSelectReactor->Join() ? 1 : 0;
}

void CUdpMDUserApiImplBase::Release()
{
	// Copied first because the member cannot be read once this object is deleted. The reactor is
	// deleted last because the receiver is bound to it until its own destructor finishes.
	CSelectReactor *pReactor = m_pSelectReactor;
	pReactor->Stop(STOP_CODE_POST);
	pReactor->Join();
	delete this;
	delete pReactor;
}

void CUdpMDUserApiImplBase::RegFtdcTcpUserApiImpl(CPelkoFtdcUserApiImplBase *pEngine)
{
	m_pEngine.store(pEngine);
}

void CUdpMDUserApiImplBase::RegisterFront(char *pszAddress)
{
	CMutexGuard<CMutex> guard(m_mutexFronts);
	// The refusal line is printed once per clearing, since ClearFronts resets both the count and
	// the flag.
	if (m_nFronts >= UDP_RECEIVER_MAX_FRONTS) {
		if (!m_bFrontRefused) {
			printf("UDP market data: more than %d fronts, the rest is not registered\n", UDP_RECEIVER_MAX_FRONTS);
			fflush(stdout);
			m_bFrontRefused = true;
		}
		return;
	}
	// Only a registration that succeeds counts toward the limit.
	if (RegisterConnecter(pszAddress))
		m_nFronts++;
}

unsigned int CUdpMDUserApiImplBase::GetLoginKey()
{
	CMutexGuard<CMutex> guard(m_mutexLogin);
	return m_nLoginKey;
}

bool CUdpMDUserApiImplBase::IsLoginAnswered()
{
	CMutexGuard<CMutex> guard(m_mutexLogin);
	return m_bLoginAnswered;
}

bool CUdpMDUserApiImplBase::HasSession()
{
	CMutexGuard<CMutex> guard(m_mutexLogin);
	return m_pSession != nullptr;
}

void CUdpMDUserApiImplBase::ReqUdpUserLogin(unsigned int nKey, const struct sockaddr_in *pTarget)
{
	CMutexGuard<CMutex> guard(m_mutexLogin);
	// A key of 0 means there is no login, and both the timer and the posted event skip sending.
	m_nLoginKey = nKey;
	m_bHasTarget = pTarget != nullptr;
	if (pTarget != nullptr)
		m_target = *pTarget;
	// The session belongs to the receiver's thread, which sends the login.
	if (m_pSession != nullptr)
		PostEvent(EVENT_UDP_SEND_LOGIN, 0, nullptr);
}

void CUdpMDUserApiImplBase::forceSessionDisconnected()
{
	CMutexGuard<CMutex> guard(m_mutexLogin);
	m_nLoginKey = 0;
	m_bHasTarget = false;
	if (m_pSession != nullptr)
		PostEvent(EVENT_UDP_FORCE_DISCONNECT, m_pSession->GetSessionID(), nullptr);
}

void CUdpMDUserApiImplBase::SendLoginLocked()
{
	// The channel was made for one of the fronts (the first IPv4 address of
	// its name); a session made later, after a lost one, is pointed again
	// here. Without the TCP session's peer the login goes to that front,
	// the channel pointed back there when an earlier login moved it.
	const struct sockaddr_in *pTarget = m_bHasTarget ? &m_target : m_bHasSessionFront ? &m_sessionFront : nullptr;
	if (pTarget == nullptr)
		return;
	CUdpChannel *pChannel = dynamic_cast<CUdpChannel *>(m_pSession->GetChannel());
	// If the channel cannot be pointed, nothing is sent; the next timer tick tries again while the
	// login is still unanswered.
	if (pChannel == nullptr || !pChannel->PointTo(*pTarget))
		return;
	int nLength = m_loginPackage.makeUserLogin(m_nLoginKey);
	if (nLength > 0)
		pChannel->Write(nLength, m_loginPackage.m_pHead);
}

void CUdpMDUserApiImplBase::OnTimer(int nIDEvent)
{
	if (nIDEvent != TIMER_UDP_LOGIN)
		return;
	CMutexGuard<CMutex> guard(m_mutexLogin);
	// Resending stops once a login answer arrives and starts again when the session is lost,
	// because OnSessionDisconnected clears the flag.
	if (!m_bLoginAnswered && m_pSession != nullptr && m_nLoginKey != 0)
		SendLoginLocked();
}

int CUdpMDUserApiImplBase::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	switch (nEventID) {
	case EVENT_UDP_SEND_LOGIN: {
		CMutexGuard<CMutex> guard(m_mutexLogin);
		if (m_pSession != nullptr && m_nLoginKey != 0)
			SendLoginLocked();
		return 0;
	}
	case EVENT_UDP_FORCE_DISCONNECT: {
		// The session pointer changes only on this thread; the disconnect
		// takes the login mutex itself.
		CPTOPUdpSession *pSession;
		{
			CMutexGuard<CMutex> guard(m_mutexLogin);
			pSession = m_pSession;
		}
		// A session made after the post has a different id and is kept.
		if (pSession != nullptr && pSession->GetSessionID() == dwParam)
			pSession->Disconnect(DISCONNECT_UDP_TCP_LOST);
		return 0;
	}
	default:
		return CPTOPUdpSessionFactory::HandleEvent(nEventID, dwParam, pParam);
	}
}

CPTOPUdpSession *CUdpMDUserApiImplBase::CreateSession(CChannel *pChannel, bool)
{
	CUdpMDSession *pSession = new CUdpMDSession(m_pReactor, pChannel);
	pSession->RegisterPackageHandler(this);
	// No heartbeat runs on this session; only the login timer sends on it.
	pSession->EnableHeartbeat(false);
	return pSession;
}

void CUdpMDUserApiImplBase::OnSessionConnected(CPTOPUdpSession *pSession)
{
	CPTOPUdpSessionFactory::OnSessionConnected(pSession);
	// The channel comes connected to the address it was made for.
	struct sockaddr_in front;
	CUdpChannel *pChannel = dynamic_cast<CUdpChannel *>(pSession->GetChannel());
	// The peer is read before the login mutex is taken and is stored together with the session
	// pointer.
	bool bFront = pChannel != nullptr && pChannel->GetPeer(front);
	CMutexGuard<CMutex> guard(m_mutexLogin);
	m_pSession = pSession;
	m_bHasSessionFront = bFront;
	if (bFront)
		m_sessionFront = front;
}

void CUdpMDUserApiImplBase::OnSessionDisconnected(CPTOPUdpSession *pSession, int nReason)
{
	CPTOPUdpSessionFactory::OnSessionDisconnected(pSession, nReason);
	CMutexGuard<CMutex> guard(m_mutexLogin);
	m_bLoginAnswered = false;
	// A disconnect of a session that is no longer current leaves the current pointer alone, but
	// the answer flag is always cleared.
	if (m_pSession == pSession) {
		m_pSession = nullptr;
		m_bHasSessionFront = false;
	}
}

int CUdpMDUserApiImplBase::HandlePackage(CUdpMDPackage *pPackage, CUdpMDSession *)
{
	// Until the engine is registered, every package is dropped, login answers included, so the
	// login keeps being resent.
	if (m_pEngine.load() == nullptr)
		return 0;
	switch (pPackage->GetTID()) {
	case UDPMD_TID_DEPTH_MARKET_DATA:
		OnIntlRtnDepthMarketData(pPackage, 0);
		break;
	case UDPMD_TID_LOGIN_ANSWER: {
		CMutexGuard<CMutex> guard(m_mutexLogin);
		m_bLoginAnswered = true;
		break;
	}
	case UDPMD_TID_FOR_QUOTE_RSP:
		OnIntlRtnForQuoteRsp(pPackage);
		break;
	default:
		break;
	}
	return 0;
}

void CUdpMDUserApiImplBase::MergeDepthRecord(CPelkoTopicDepthMarketDataStorage &storage,
					     CFTDDepthMarketDataField &received, bool bBanding)
{
	CPelkoTopicDepthMarketDataField *pStored = storage.Find(received.InstrumentID);
	// First record of an instrument: the store gets a normalised copy under series 0, and the
	// received record goes to the callback as it was decoded.
	if (pStored == nullptr) {
		pStored = storage.FindOrAppend(received.InstrumentID);
		static_cast<CFTDDepthMarketDataField &>(*pStored) = CFTDDepthMarketDataField(received);
		pStored->SequenceSeries = 0;
		return;
	}
	CopyBoundedText(received.TradingDay, pStored->TradingDay, sizeof(received.TradingDay));
	if (received.ExchangeID[0] == '\0')
		CopyBoundedText(received.ExchangeID, pStored->ExchangeID, sizeof(received.ExchangeID));
	if (received.ExchangeInstID[0] == '\0')
		CopyBoundedText(received.ExchangeInstID, pStored->ExchangeInstID, sizeof(received.ExchangeInstID));
	TakeOrGive(received.LowerLimitPrice, pStored->LowerLimitPrice);
	TakeOrGive(received.UpperLimitPrice, pStored->UpperLimitPrice);
	TakeOrGive(received.PreDelta, pStored->PreDelta);
	TakeOrGive(received.PreClosePrice, pStored->PreClosePrice);
	TakeOrGive(received.PreSettlementPrice, pStored->PreSettlementPrice);
	TakeOrGive(received.CurrDelta, pStored->CurrDelta);
	// Levels 2 to 5 always come from the stored record, and this merge never changes them in the
	// store, so the callback sees the last stored depth and not what this package carried at those
	// levels.
	received.BidPrice2 = NormaliseStoredDouble(pStored->BidPrice2);
	received.BidVolume2 = pStored->BidVolume2;
	received.AskPrice2 = NormaliseStoredDouble(pStored->AskPrice2);
	received.AskVolume2 = pStored->AskVolume2;
	received.BidPrice3 = NormaliseStoredDouble(pStored->BidPrice3);
	received.BidVolume3 = pStored->BidVolume3;
	received.AskPrice3 = NormaliseStoredDouble(pStored->AskPrice3);
	received.AskVolume3 = pStored->AskVolume3;
	received.BidPrice4 = NormaliseStoredDouble(pStored->BidPrice4);
	received.BidVolume4 = pStored->BidVolume4;
	received.AskPrice4 = NormaliseStoredDouble(pStored->AskPrice4);
	received.AskVolume4 = pStored->AskVolume4;
	received.BidPrice5 = NormaliseStoredDouble(pStored->BidPrice5);
	received.BidVolume5 = pStored->BidVolume5;
	received.AskPrice5 = NormaliseStoredDouble(pStored->AskPrice5);
	received.AskVolume5 = pStored->AskVolume5;
	if (bBanding) {
		received.BandingUpperPrice = NormaliseStoredDouble(pStored->BandingUpperPrice);
		received.BandingLowerPrice = NormaliseStoredDouble(pStored->BandingLowerPrice);
	}
}

void CUdpMDUserApiImplBase::OnIntlRtnDepthMarketData(CUdpMDPackage *pPackage, unsigned short)
{
	CPelkoFtdcUserApiImplBase *pEngine = m_pEngine.load();
	if (pEngine == nullptr)
		return;
	CFTDDepthMarketDataField received;
	// Members the package leaves unset stay zero, and IsAbsent treats zero as absent, so such
	// prices are filled from the store.
	memset(static_cast<void *>(&received), 0, sizeof(received));
	unsigned int nLeading = 0;
	pPackage->getMarketData(nLeading, &received);

	CPelkoTopicDepthMarketDataStorage &storage = pEngine->GetDepthStorage();
	// Held across the merge and the callback. The callback gets the merged received record, not
	// the stored one, and must not take this mutex again.
	CMutexGuard<CMutex> guard(storage.GetMutex());
	MergeDepthRecord(storage, received, false);
	CPelkoFtdcUserSpi *pSpi = pEngine->m_pSpi;
	if (pSpi != nullptr)
		pSpi->OnRtnDepthMarketData(CPelkoTopicDepthMarketDataStorage::AsPublic(&received));
}

void CUdpMDUserApiImplBase::OnIntlRtnForQuoteRsp(CUdpMDPackage *pPackage)
{
	CPelkoFtdcUserApiImplBase *pEngine = m_pEngine.load();
	if (pEngine == nullptr)
		return;
	CFTDForQuoteRspField received;
	// No store step and no market-data mutex here: each for-quote record is passed on exactly as
	// it was decoded.
	memset(&received, 0, sizeof(received));
	pPackage->getForQuoteRsp(&received);
	CPelkoFtdcUserSpi *pSpi = pEngine->m_pSpi;
	if (pSpi != nullptr)
		pSpi->OnRtnForQuoteRsp(reinterpret_cast<CPelkoFtdcForQuoteRspField *>(&received));
}

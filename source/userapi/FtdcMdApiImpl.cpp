/*
 * Implements the market-data API as a facade over a general user API. Create builds the user API
 * and registers this object as its callback, and every request method forwards to it. Each
 * callback from the user API goes on to the market-data SPI the application registers. That SPI is
 * held atomically and read once per callback, so callbacks that arrive before RegisterSpi are
 * dropped. Release and the registration calls do nothing in a process other than the one that
 * built the user API.
 */
#include "FtdcMdApiImpl.h"

#include "PelkoFtdcUserApiImplBase.h"

#include <memory>

CPelkoFtdcMdApi *CPelkoFtdcMdApi::CreateFtdcMdApi(const char *pszFlowPath, const bool bIsUsingUdp,
	const bool bIsMulticast)
{
	return CFtdcMdApiImpl::Create(pszFlowPath, bIsUsingUdp, bIsMulticast);
}

const char *CPelkoFtdcMdApi::GetApiVersion()
{
	return CPelkoFtdcUserApi::GetApiVersion();
}

CFtdcMdApiImpl *CFtdcMdApiImpl::Create(const char *pszFlowPath, bool bIsUsingUdp, bool bIsMulticast)
{
	// Freed again if the user API cannot be made, or if making it throws.
	std::unique_ptr<CFtdcMdApiImpl> pApi(new CFtdcMdApiImpl());
	pApi->m_pUserApi = CPelkoFtdcUserApi::CreateFtdcUserApi(pszFlowPath, bIsUsingUdp, bIsMulticast);
	if (pApi->m_pUserApi == nullptr)
		return nullptr;
	// The facade has to be the user API's SPI, so that the On methods below receive its callbacks
	// before passing them on.
	pApi->m_pUserApi->RegisterSpi(pApi.get());
	// Until the application registers its SPI, every callback is dropped.
	pApi->m_pSpi.store(nullptr);
	// Ownership passes to the caller, who ends the object with Release, which deletes it.
	return pApi.release();
}

void CFtdcMdApiImpl::Release()
{
	// In a child made by fork the API is the parent's: its threads are not
	// there to be stopped, its locks may stay held for ever, and its
	// sessions are the parent's. The object is left to the child's end.
	if (!MadeInThisProcess())
		return;
	// Refused on the API's own threads, as the user API refuses it: the
	// facade stays for the callbacks still to come.
	if (m_pUserApi != nullptr) {
		if (IsOwnThread())
			return;
		// The user API is released first, while the facade it calls back into still exists.
		m_pUserApi->Release();
	}
	delete this;
}

bool CFtdcMdApiImpl::IsOwnThread() const
{
	// When there is no user API, no thread counts as its own. The cast assumes the user API is an
	// instance of the implementation base class.
	return m_pUserApi != nullptr && static_cast<CPelkoFtdcUserApiImplBase *>(m_pUserApi)->IsOwnThread();
}

bool CFtdcMdApiImpl::MadeInThisProcess() const
{
	// A facade without a user API counts as made in this process, so Release still deletes it.
	return m_pUserApi == nullptr || static_cast<CPelkoFtdcUserApiImplBase *>(m_pUserApi)->MadeInThisProcess();
}

std::string CFtdcMdApiImpl::GetInitFailure() const
{
	return static_cast<CPelkoFtdcUserApiImplBase *>(m_pUserApi)->GetInitFailure();
}

void CFtdcMdApiImpl::Init()
{
	// Init, Join and the request methods below forward without change, and they rely on the user
	// API that Create installed.
	m_pUserApi->Init();
}

int CFtdcMdApiImpl::Join()
{
	return m_pUserApi->Join();
}

const char *CFtdcMdApiImpl::GetTradingDay()
{
	return m_pUserApi->GetTradingDay();
}

void CFtdcMdApiImpl::RegisterFront(char *pszFrontAddress)
{
	m_pUserApi->RegisterFront(pszFrontAddress);
}

void CFtdcMdApiImpl::RegisterNameServer(char *pszNsAddress)
{
	m_pUserApi->RegisterNameServer(pszNsAddress);
}

void CFtdcMdApiImpl::RegisterLumoUserInfo(CPelkoFtdcLumoUserInfoField *pLumoUserInfo)
{
	// The market-data API always logs in to the name server in mode '0';
	// the program's record keeps that mode (but not in a child made by
	// fork, where the call does nothing).
	if (!MadeInThisProcess())
		return;
	// A null record is passed on unchanged, with no mode set.
	if (pLumoUserInfo != nullptr)
		pLumoUserInfo->LoginMode = '0';
	m_pUserApi->RegisterLumoUserInfo(pLumoUserInfo);
}

void CFtdcMdApiImpl::RegisterSpi(CPelkoFtdcMdSpi *pSpi)
{
	// In a forked child the call leaves the SPI as it was.
	if (MadeInThisProcess())
		m_pSpi.store(pSpi);
}

int CFtdcMdApiImpl::SubscribeMarketData(char **ppInstrumentID, int nCount)
{
	// Instrument lists and counts go to the user API as given, and its return code comes back
	// unchanged.
	return m_pUserApi->SubscribeMarketData(ppInstrumentID, nCount);
}

int CFtdcMdApiImpl::UnSubscribeMarketData(char **ppInstrumentID, int nCount)
{
	return m_pUserApi->UnSubscribeMarketData(ppInstrumentID, nCount);
}

int CFtdcMdApiImpl::SubscribeForQuoteRsp(char **ppInstrumentID, int nCount)
{
	return m_pUserApi->SubscribeForQuoteRsp(ppInstrumentID, nCount);
}

int CFtdcMdApiImpl::UnSubscribeForQuoteRsp(char **ppInstrumentID, int nCount)
{
	return m_pUserApi->UnSubscribeForQuoteRsp(ppInstrumentID, nCount);
}

int CFtdcMdApiImpl::ReqUserLogin(CPelkoFtdcReqUserLoginField *pReqUserLoginField, int nRequestID)
{
	return m_pUserApi->ReqUserLogin(pReqUserLoginField, nRequestID);
}

int CFtdcMdApiImpl::ReqUserLogout(CPelkoFtdcUserLogoutField *pUserLogout, int nRequestID)
{
	return m_pUserApi->ReqUserLogout(pUserLogout, nRequestID);
}

int CFtdcMdApiImpl::ReqQryMulticastInstrument(CPelkoFtdcQryMulticastInstrumentField *pQryMulticastInstrument,
	int nRequestID)
{
	return m_pUserApi->ReqQryMulticastInstrument(pQryMulticastInstrument, nRequestID);
}

void CFtdcMdApiImpl::OnFrontConnected()
{
	// Loading the SPI once into a local means a concurrent RegisterSpi cannot change it between
	// the null check and the call. Every callback below follows the same pattern.
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnFrontConnected();
}

void CFtdcMdApiImpl::OnFrontDisconnected(int nReason)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnFrontDisconnected(nReason);
}

void CFtdcMdApiImpl::OnHeartBeatWarning(int nTimeLapse)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnHeartBeatWarning(nTimeLapse);
}

void CFtdcMdApiImpl::OnRspUserLogin(CPelkoFtdcRspUserLoginField *pRspUserLogin, CPelkoFtdcRspInfoField *pRspInfo,
	int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspUserLogin(pRspUserLogin, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspUserLogout(CPelkoFtdcUserLogoutField *pUserLogout, CPelkoFtdcRspInfoField *pRspInfo,
	int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspUserLogout(pUserLogout, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspQryMulticastInstrument(CPelkoFtdcMulticastInstrumentField *pMulticastInstrument,
	CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspQryMulticastInstrument(pMulticastInstrument, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspError(CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspError(pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspSubMarketData(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
	CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspSubMarketData(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspUnSubMarketData(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
	CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspUnSubMarketData(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspSubForQuoteRsp(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
	CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspSubForQuoteRsp(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRspUnSubForQuoteRsp(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
	CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	if (pSpi != nullptr)
		pSpi->OnRspUnSubForQuoteRsp(pSpecificInstrument, pRspInfo, nRequestID, bIsLast);
}

void CFtdcMdApiImpl::OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *pDepthMarketData)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	// Market-data pushes go straight through: the facade keeps no copy of the record.
	if (pSpi != nullptr)
		pSpi->OnRtnDepthMarketData(pDepthMarketData);
}

void CFtdcMdApiImpl::OnRtnForQuoteRsp(CPelkoFtdcForQuoteRspField *pForQuoteRsp)
{
	CPelkoFtdcMdSpi *pSpi = m_pSpi.load();
	// As with every callback here, a quote-request push that arrives with no SPI registered is
	// dropped, not queued.
	if (pSpi != nullptr)
		pSpi->OnRtnForQuoteRsp(pForQuoteRsp);
}

// FtdcMdApiImpl.h: the market-data API on top of the user API. It owns one
// user API object, passes every market-data operation on to it, and is that
// object's callback object: the market-data callbacks it takes are passed on
// to the program's CPelkoFtdcMdSpi, every other user callback ends in its
// empty default. It keeps no other state, takes no lock and runs no thread.
//
// The API belongs to the process that made it (the engine remembers which).
// In a child made by fork the API's threads do not exist and its locks may
// be held for ever by threads that were running in the parent: there every
// call does nothing and gives failure (the engine refuses what is passed on
// to it; RegisterSpi and RegisterLumoUserInfo check here) and Release
// leaves the object to the child's end.
#ifndef PELKO_FTDCMDAPIIMPL_H
#define PELKO_FTDCMDAPIIMPL_H

#include "PelkoFtdcMdApi.h"
#include "PelkoFtdcUserApi.h"

#include <atomic>
#include <string>

class CFtdcMdApiImpl final : public CPelkoFtdcMdApi, public CPelkoFtdcUserSpi
{
public:
	// A facade over a new user API object (the same three arguments); null,
	// with nothing kept, when the user API cannot be created.
	static CFtdcMdApiImpl *Create(const char *pszFlowPath, bool bIsUsingUdp, bool bIsMulticast);

	void Release() override;
	void Init() override;
	int Join() override;
	const char *GetTradingDay() override;
	void RegisterFront(char *pszFrontAddress) override;
	void RegisterNameServer(char *pszNsAddress) override;
	void RegisterLumoUserInfo(CPelkoFtdcLumoUserInfoField *pLumoUserInfo) override;
	void RegisterSpi(CPelkoFtdcMdSpi *pSpi) override;
	int SubscribeMarketData(char **ppInstrumentID, int nCount) override;
	int UnSubscribeMarketData(char **ppInstrumentID, int nCount) override;
	int SubscribeForQuoteRsp(char **ppInstrumentID, int nCount) override;
	int UnSubscribeForQuoteRsp(char **ppInstrumentID, int nCount) override;
	int ReqUserLogin(CPelkoFtdcReqUserLoginField *pReqUserLoginField, int nRequestID) override;
	int ReqUserLogout(CPelkoFtdcUserLogoutField *pUserLogout, int nRequestID) override;
	int ReqQryMulticastInstrument(CPelkoFtdcQryMulticastInstrumentField *pQryMulticastInstrument,
		int nRequestID) override;

	void OnFrontConnected() override;
	void OnFrontDisconnected(int nReason) override;
	void OnHeartBeatWarning(int nTimeLapse) override;
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *pRspUserLogin, CPelkoFtdcRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override;
	void OnRspUserLogout(CPelkoFtdcUserLogoutField *pUserLogout, CPelkoFtdcRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override;
	void OnRspQryMulticastInstrument(CPelkoFtdcMulticastInstrumentField *pMulticastInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override;
	void OnRspError(CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override;
	void OnRspSubMarketData(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override;
	void OnRspUnSubMarketData(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override;
	void OnRspSubForQuoteRsp(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override;
	void OnRspUnSubForQuoteRsp(CPelkoFtdcSpecificInstrumentField *pSpecificInstrument,
		CPelkoFtdcRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override;
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *pDepthMarketData) override;
	void OnRtnForQuoteRsp(CPelkoFtdcForQuoteRspField *pForQuoteRsp) override;

	// True on one of the API's own threads (its reactors' and receivers'),
	// where Release is refused. For the Python module, which tells its
	// callers why.
	bool IsOwnThread() const;

	// False in a child made by fork from the process that made the API.
	bool MadeInThisProcess() const;

	// The line of the last Init that could not start the API's threads;
	// empty when it started them. For the Python module, which raises it.
	std::string GetInitFailure() const;

	// The user API object behind the facade, for tests and benchmarks that
	// drive it directly.
	CPelkoFtdcUserApi *GetUserApi() const { return m_pUserApi; }

private:
	CFtdcMdApiImpl() : m_pUserApi(nullptr), m_pSpi(nullptr) {}

	// The user API; owned, set at creation and never changed.
	CPelkoFtdcUserApi *m_pUserApi;
	// The program's callback object; not owned. Written by RegisterSpi and
	// read once before every callback, each as one indivisible value.
	std::atomic<CPelkoFtdcMdSpi *> m_pSpi;
};

#endif

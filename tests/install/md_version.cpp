// Built against an installed tree: prints the API's version; given a flow
// directory, creates and releases an API object; given a front address too,
// logs in there as broker 9999, user demo (password from PELKO_MD_PASSWORD),
// subscribes to cu2702 and waits up to 10 s for its first record.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "PelkoFtdcMdApi.h"

class CFirstRecordSpi : public CPelkoFtdcMdSpi
{
public:
	CPelkoFtdcMdApi *m_pApi = nullptr;
	std::mutex m_mutex;
	std::condition_variable m_cond;
	bool m_bDone = false;

	void OnFrontConnected() override
	{
		CPelkoFtdcReqUserLoginField login;
		std::memset(&login, 0, sizeof(login));
		std::strcpy(login.BrokerID, "9999");
		std::strcpy(login.UserID, "demo");
		const char *pPassword = std::getenv("PELKO_MD_PASSWORD");
		std::snprintf(login.Password, sizeof(login.Password), "%s", pPassword ? pPassword : "");
		m_pApi->ReqUserLogin(&login, 1);
	}

	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *, CPelkoFtdcRspInfoField *pRspInfo, int, bool) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0)
		{
			std::fprintf(stderr, "login refused: %d\n", pRspInfo->ErrorID);
			return;
		}
		char instrument[] = "cu2702";
		char *ids[] = {instrument};
		m_pApi->SubscribeMarketData(ids, 1);
	}

	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *pDepthMarketData) override
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		if (!m_bDone)
			std::printf("%s last %g\n", pDepthMarketData->InstrumentID, pDepthMarketData->LastPrice);
		m_bDone = true;
		m_cond.notify_all();
	}
};

int main(int argc, char **argv)
{
	std::printf("%s\n", CPelkoFtdcMdApi::GetApiVersion());
	if (argc < 2)
		return 0;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(argv[1]);
	if (pApi == nullptr)
	{
		std::fprintf(stderr, "no API object for the flow path %s\n", argv[1]);
		return 1;
	}
	CFirstRecordSpi spi;
	spi.m_pApi = pApi;
	pApi->RegisterSpi(&spi);
	bool bGot = true;
	if (argc > 2)
	{
		pApi->RegisterFront(argv[2]);
		pApi->Init();
		std::unique_lock<std::mutex> lock(spi.m_mutex);
		bGot = spi.m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return spi.m_bDone; });
	}
	pApi->Release();
	if (!bGot)
		std::fprintf(stderr, "no record within 10 s\n");
	return bGot ? 0 : 1;
}

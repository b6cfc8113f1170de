// UserApiBench.cpp: the generated response handlers and request builders of
// the user API object, on the real engine without a session: an answer of
// three trade records with an error field dispatched to a callback object
// that reads them; a full depth record dispatched through the store step to
// the callback; a request built into the shared request package (refused
// with -1 for want of a session, so the queue's copy is not measured).
// Every timed loop must allocate nothing.
#include "BenchSupport.h"
#include "PelkoFtdcUserApiImpl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

class CReadingSpi : public CPelkoFtdcUserSpi
{
public:
	void OnRspQryTrade(CPelkoFtdcTradeField *pTrade, CPelkoFtdcRspInfoField *pRspInfo, int requestId,
		bool isLast) override
	{
		m_nSum += pTrade->Volume + pRspInfo->ErrorID + requestId + isLast;
	}
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *pDepth) override
	{
		m_nSum += pDepth->Volume;
	}
	long m_nSum = 0;
};

// One API object for the whole run, in a flow folder of its own.
struct CBenchApi {
	CBenchApi()
	{
		char name[] = "/tmp/userapibench-XXXXXX";
		if (mkdtemp(name) == nullptr)
			abort();
		m_Dir = name;
		m_pApi = static_cast<CPelkoFtdcUserApiImpl *>(
			CPelkoFtdcUserApi::CreateFtdcUserApi((m_Dir + "/").c_str(), false, false));
		if (m_pApi == nullptr)
			abort();
		m_pApi->RegisterSpi(&m_Spi);
	}
	~CBenchApi()
	{
		m_pApi->Release();
		std::filesystem::remove_all(m_Dir);
	}
	std::string m_Dir;
	CReadingSpi m_Spi;
	CPelkoFtdcUserApiImpl *m_pApi;
};

CBenchApi &Api()
{
	static CBenchApi api;
	return api;
}

template <class T>
void Append(CFTDCPackage &pkg, T &field)
{
	char *body = pkg.AllocField(T::m_Describe.m_FieldID, (unsigned short)T::m_Describe.m_StreamSize);
	T::m_Describe.StructToStream((char *)&field, body);
}

void BM_DispatchThreeTrades(benchmark::State &state)
{
	CBenchApi &api = Api();
	CFTDCPackage pkg;
	pkg.ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, 0);
	pkg.PreparePackage(0x8003, 'L', 16);
	pkg.SetRequestId(9);
	CFTDRspInfoField info;
	memset(&info, 0, sizeof(info));
	Append(pkg, info);
	for (int i = 0; i < 3; i++) {
		CFTDTradeField trade;
		memset(&trade, 0, sizeof(trade));
		snprintf(trade.TradeID, sizeof(trade.TradeID), "%d", 1000 + i);
		trade.Volume = i + 1;
		trade.Price = 4321.5;
		Append(pkg, trade);
	}
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			api.m_pApi->HandleResponse(&pkg, 0);
			benchmark::ClobberMemory();
		}
	}
	benchmark::DoNotOptimize(api.m_Spi.m_nSum);
	state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_DispatchThreeTrades);

void BM_DispatchDepthThroughTheStore(benchmark::State &state)
{
	CBenchApi &api = Api();
	CFTDCPackage pkg;
	pkg.ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, 0);
	pkg.PreparePackage(0xF101, 'L', 16);
	CFTDDepthMarketDataField depth;
	FillDepth(depth, 0);
	Append(pkg, depth);
	// The first record of an instrument enters the store; later ones replace it.
	api.m_pApi->HandleResponse(&pkg, 0);
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			api.m_pApi->HandleResponse(&pkg, 0);
			benchmark::ClobberMemory();
		}
	}
	benchmark::DoNotOptimize(api.m_Spi.m_nSum);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchDepthThroughTheStore);

void BM_BuildOrderInsert(benchmark::State &state)
{
	CBenchApi &api = Api();
	CPelkoFtdcInputOrderField order;
	memset(&order, 0, sizeof(order));
	strcpy(order.InstrumentID, "ag2512");
	order.LimitPrice = 5123.0;
	order.VolumeTotalOriginal = 3;
	int result = 0;
	{
		CAllocationCheck check(state);
		for (auto _ : state) {
			result += api.m_pApi->ReqOrderInsert(&order, 7);
			benchmark::ClobberMemory();
		}
	}
	benchmark::DoNotOptimize(result);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildOrderInsert);

}

BENCHMARK_MAIN();

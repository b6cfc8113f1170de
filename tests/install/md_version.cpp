// Built against an installed tree: prints the API's version, and creates and
// releases an API object with the flow directory given as the argument.
#include <cstdio>

#include "PelkoFtdcMdApi.h"

class CQuietSpi : public CPelkoFtdcMdSpi
{
public:
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *pDepthMarketData) override
	{
		std::printf("%s %g\n", pDepthMarketData->InstrumentID, pDepthMarketData->LastPrice);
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
	CQuietSpi spi;
	pApi->RegisterSpi(&spi);
	pApi->Release();
	return 0;
}

// CallbackDriver.h: test helper that makes the callbacks of a callback
// object the way the API does, from a native thread of its own or from the
// calling thread, with the interpreter lock released by its wrapper.
#ifndef PELKO_CALLBACK_DRIVER_H
#define PELKO_CALLBACK_DRIVER_H

#include "PelkoFtdcMdApi.h"

#include <cstring>
#include <thread>

class CCallbackDriver
{
public:
	// Makes every callback of the interface once per round, in slot order,
	// the record callbacks with the given depth record (its InstrumentID is
	// copied into the other records; LastPrice counts the rounds up from
	// its value) and null error information. Returns the rounds made.
	static int CallAll(CPelkoFtdcMdSpi *pSpi, CPelkoFtdcDepthMarketDataField *pDepth, int nRounds,
		bool bOwnThread)
	{
		int nDone = 0;
		auto run = [&]() {
			CPelkoFtdcDepthMarketDataField depth = *pDepth;
			CPelkoFtdcRspUserLoginField login;
			CPelkoFtdcUserLogoutField logout;
			CPelkoFtdcMulticastInstrumentField multicast;
			CPelkoFtdcSpecificInstrumentField specific;
			CPelkoFtdcForQuoteRspField quote;
			CPelkoFtdcRspInfoField info;
			memset(&login, 0, sizeof(login));
			memset(&logout, 0, sizeof(logout));
			memset(&multicast, 0, sizeof(multicast));
			memset(&specific, 0, sizeof(specific));
			memset(&quote, 0, sizeof(quote));
			memset(&info, 0, sizeof(info));
			strcpy(login.TradingDay, "20260102");
			strcpy(logout.UserID, "u1");
			strcpy(multicast.InstrumentID, depth.InstrumentID);
			strcpy(specific.InstrumentID, depth.InstrumentID);
			strcpy(quote.InstrumentID, depth.InstrumentID);
			info.ErrorID = 7;
			strcpy(info.ErrorMsg, "err");
			for (int i = 0; i < nRounds; ++i) {
				pSpi->OnFrontConnected();
				pSpi->OnFrontDisconnected(0x1001);
				pSpi->OnHeartBeatWarning(i);
				pSpi->OnRspUserLogin(&login, nullptr, i, true);
				pSpi->OnRspUserLogout(&logout, &info, i, false);
				pSpi->OnRspQryMulticastInstrument(&multicast, &info, i, true);
				pSpi->OnRspError(nullptr, i, true);
				pSpi->OnRspSubMarketData(&specific, &info, i, true);
				pSpi->OnRspUnSubMarketData(&specific, &info, i, true);
				pSpi->OnRspSubForQuoteRsp(&specific, &info, i, true);
				pSpi->OnRspUnSubForQuoteRsp(&specific, &info, i, true);
				pSpi->OnRtnDepthMarketData(&depth);
				pSpi->OnRtnForQuoteRsp(&quote);
				depth.LastPrice += 1;
				++nDone;
			}
		};
		if (bOwnThread) {
			std::thread t(run);
			t.join();
		} else {
			run();
		}
		return nDone;
	}
};

#endif

// Stand-in for the market-data factory while the library has no facade: it
// makes no API object, so the module loads and every API test skips.
#include "PelkoFtdcMdApi.h"

CPelkoFtdcMdApi *CPelkoFtdcMdApi::CreateFtdcMdApi(const char *, const bool, const bool)
{
	return nullptr;
}

const char *CPelkoFtdcMdApi::GetApiVersion()
{
	return "";
}

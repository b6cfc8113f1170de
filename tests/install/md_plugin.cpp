// A plugin built over the installed archive, with a copy of the library of
// its own: one function creates an API object with the flow folder given,
// the other releases it.
#include "PelkoFtdcMdApi.h"

namespace {
CPelkoFtdcMdApi *g_pApi = nullptr;
}

extern "C" __attribute__((visibility("default"))) int pelko_plugin_create(const char *pszFlowPath)
{
	g_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(pszFlowPath);
	return g_pApi != nullptr ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) void pelko_plugin_release()
{
	if (g_pApi != nullptr)
		g_pApi->Release();
	g_pApi = nullptr;
}

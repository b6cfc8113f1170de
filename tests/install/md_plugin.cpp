// A plugin built over the installed archive: its one function creates an API
// object with the flow folder given and releases it.
#include "PelkoFtdcMdApi.h"

extern "C" __attribute__((visibility("default"))) int pelko_plugin_use(const char *pszFlowPath)
{
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(pszFlowPath);
	if (pApi == nullptr)
		return 1;
	pApi->Release();
	return 0;
}

// The program's second source: the public headers, generated ones included,
// come with pelkomduserapi::pelkomduserapi and the library's internal ones do
// not; its own logger library's CLogger is the one that runs.
#include <cstdio>
#include <cstdlib>

#include "PelkoFtdcMdApi.h"
#include "PelkoFtdcUserApi.h"
#include "PelkoFtdcUserApiStruct.h"
#include "own_logger.h"

#if __has_include("Package.h") || __has_include("Reactor.h") || __has_include("CLogger.h") || \
	__has_include("FtdData.h") || __has_include("Session.h") || __has_include("UserApiCatalogueList.h")
#error "internal include folders of the library reach the program"
#endif

// The resume types and the codes come with PelkoFtdcMdApi.h in the build too.
static_assert(PELKO_FTDC_D_Sell == '1' && PELKO_FTDC_EBL_True == '1' && PELKO_TERT_QUICK == 2,
	"the public constants");

namespace
{
struct COwnLoggerCheck
{
	COwnLoggerCheck()
	{
		CLogger logger;
		if (logger.Output("one") != 1 || logger.Output("two") != 2)
		{
			std::fprintf(stderr, "the program's own CLogger did not run\n");
			std::exit(1);
		}
	}
} g_OwnLoggerCheck;
}

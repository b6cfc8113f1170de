// DispatchFuzz.cpp: arbitrary content under a transaction id of the response
// dispatcher (the first two bytes pick one of the ids with a handler of the
// catalogue's, the third is the chain flag), handed to HandleResponse of a
// user API object. The content lies in a block of exactly its size, so a
// read past it is caught. Every record and error record a callback receives
// is read whole.
#include "PelkoFtdcUserApiImpl.h"
#include "UserApiCatalogueList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

unsigned long g_nSum;

void Touch(const void *p, size_t n)
{
	const unsigned char *b = (const unsigned char *)p;
	for (size_t i = 0; i < n; i++)
		g_nSum += b[i];
}

class CReadingSpi : public CPelkoFtdcUserSpi
{
public:
#define FUZZ_RSP(slot, name, Public) \
	void name(Public *p, CPelkoFtdcRspInfoField *pRspInfo, int, bool) override \
	{ if (p) Touch(p, sizeof(Public)); if (pRspInfo) Touch(pRspInfo, sizeof(*pRspInfo)); }
#define FUZZ_ERRRTN(slot, name, Public) \
	void name(Public *p, CPelkoFtdcRspInfoField *pRspInfo) override \
	{ if (p) Touch(p, sizeof(Public)); if (pRspInfo) Touch(pRspInfo, sizeof(*pRspInfo)); }
#define FUZZ_RTN(slot, name, Public) \
	void name(Public *p) override { Touch(p, sizeof(Public)); }
	PELKO_USERAPI_FOR_EACH_RSP_CALLBACK(FUZZ_RSP)
	PELKO_USERAPI_FOR_EACH_ERRRTN_CALLBACK(FUZZ_ERRRTN)
	PELKO_USERAPI_FOR_EACH_RTN_CALLBACK(FUZZ_RTN)
	void OnRspError(CPelkoFtdcRspInfoField *pRspInfo, int, bool) override
	{
		if (pRspInfo)
			Touch(pRspInfo, sizeof(*pRspInfo));
	}
};

// The ids whose handlers are the catalogue's, and one outside the table.
#define FUZZ_ID(tid, kind, slot, Twin) tid,
const unsigned int g_Ids[] = {PELKO_USERAPI_FOR_EACH_INCOMING_RECORD(FUZZ_ID) 0x1u, 0x10001u};

// One API object for the run, in a flow folder of its own that goes with it.
struct CFuzzApi {
	CFuzzApi()
	{
		char name[] = "/tmp/dispatchfuzz-XXXXXX";
		if (mkdtemp(name) == nullptr)
			abort();
		m_Dir = name;
		CPelkoFtdcUserApi *p = CPelkoFtdcUserApi::CreateFtdcUserApi((m_Dir + "/").c_str(), false, false);
		if (p == nullptr)
			abort();
		p->RegisterSpi(&m_Spi);
		m_pApi = static_cast<CPelkoFtdcUserApiImpl *>(p);
	}
	~CFuzzApi()
	{
		m_pApi->Release();
		std::filesystem::remove_all(m_Dir);
	}
	std::string m_Dir;
	CReadingSpi m_Spi;
	CPelkoFtdcUserApiImpl *m_pApi;
};

CPelkoFtdcUserApiImpl *Api()
{
	static CFuzzApi api;
	return api.m_pApi;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3 || size > 9000)
		return 0;
	unsigned int tid = g_Ids[((data[0] << 8) | data[1]) % (sizeof(g_Ids) / sizeof(g_Ids[0]))];
	size_t n = size - 3;
	char *content = (char *)malloc(n == 0 ? 1 : n);
	memcpy(content, data + 3, n);
	CFTDCPackage package;
	package.SetData(content, (int)n);
	package.GetFTDCHeader()->TransactionId = tid;
	package.GetFTDCHeader()->Chain = (char)data[2];
	package.GetFTDCHeader()->RequestId = 7;
	Api()->HandleResponse(&package, 0);
	free(content);
	return 0;
}

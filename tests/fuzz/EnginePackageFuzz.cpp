// EnginePackageFuzz.cpp: arbitrary content under the transaction ids the
// engine's package handler reads itself (login answer, multicast group
// notice, handshake and verification answers, authentication answer,
// dissemination and compact depth notices), handed to HandlePackage of a
// user API object with topic subscribers. The first byte picks the id, the
// second the header version, the third the chain flag. The content lies in
// a block of exactly its size, so a read past it is caught.
#include "PelkoFtdcUserApiImpl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
	void OnRspError(CPelkoFtdcRspInfoField *p, int, bool) override { Touch(p, sizeof(*p)); }
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *p, CPelkoFtdcRspInfoField *pInfo, int, bool) override
	{
		if (p)
			Touch(p, sizeof(*p));
		if (pInfo)
			Touch(pInfo, sizeof(*pInfo));
	}
	void OnRspAuthenticate(CPelkoFtdcRspAuthenticateField *p, CPelkoFtdcRspInfoField *pInfo, int, bool) override
	{
		if (p)
			Touch(p, sizeof(*p));
		if (pInfo)
			Touch(pInfo, sizeof(*pInfo));
	}
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override { Touch(p, sizeof(*p)); }
};

const unsigned int g_Ids[] = {0x3001, 0x3012, 0x3026, 0x3028, 0x3011, 0x300B, 0xF102, 0xF103, 0xF101};

struct CFuzzApi {
	CFuzzApi()
	{
		// The engine's diagnostic lines would flood the run's log.
		if (freopen("/dev/null", "w", stdout) == nullptr)
			abort();
		char name[] = "/tmp/enginefuzz-XXXXXX";
		if (mkdtemp(name) == nullptr)
			abort();
		m_Dir = name;
		CPelkoFtdcUserApi *p = CPelkoFtdcUserApi::CreateFtdcUserApi((m_Dir + "/").c_str(), false, false);
		if (p == nullptr)
			abort();
		p->RegisterSpi(&m_Spi);
		p->SubscribePrivateTopic(PELKO_TERT_RESUME);
		p->SubscribePublicTopic(PELKO_TERT_QUICK);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3 || size > 9000)
		return 0;
	unsigned int tid = g_Ids[data[0] % (sizeof(g_Ids) / sizeof(g_Ids[0]))];
	size_t n = size - 3;
	char *content = (char *)malloc(n == 0 ? 1 : n);
	memcpy(content, data + 3, n);
	CFTDCPackage package;
	package.SetData(content, (int)n);
	package.GetFTDCHeader()->TransactionId = tid;
	package.GetFTDCHeader()->Version = data[1];
	package.GetFTDCHeader()->Chain = (char)data[2];
	package.GetFTDCHeader()->RequestId = 7;
	Api()->HandlePackage(&package, nullptr);
	free(content);
	return 0;
}

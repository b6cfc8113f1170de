// ReceiveFuzz.cpp: arbitrary bytes from the peer, in arbitrary splits, into
// an FTDC session's receive path: transport framing, zero expansion, FTDC
// header and the field walk of each package that arrives. The first byte
// seeds the split sizes. Properties: every package handed up holds exactly
// the content its header announces, and its fields decode within it.
#include "FTDCSession.h"
#include "FtdData.h"
#include "SelectReactor.h"

#include "FakeChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fail(const char *what)
{
	fprintf(stderr, "fuzz check failed: %s\n", what);
	abort();
}

void CheckPackage(CFTDCPackage *pPackage)
{
	if (pPackage->Length() != pPackage->GetFTDCHeader()->FTDCContentLength)
		Fail("content differs from the announced length");
	CFTDDepthMarketDataField depth;
	for (CFieldTypeIterator it(pPackage->m_pHead, pPackage->m_pTail); it.m_pCurrData != nullptr; it.Next()) {
		if (it.m_pCurrData + it.m_CurrLength > pPackage->m_pTail)
			Fail("field outside the package");
		if (it.m_CurrFieldID == CFTDDepthMarketDataField::m_Describe.m_FieldID)
			it.Retrieve(&CFTDDepthMarketDataField::m_Describe, &depth);
	}
}

class CHandler : public CFTDCSessionCallback
{
public:
	int HandlePackage(CFTDCPackage *pPackage, CFTDCSession *) override
	{
		CheckPackage(pPackage);
		return 0;
	}
};

class CSubscriber : public CFTDCSubscriber
{
public:
	explicit CSubscriber(unsigned short series) : m_nSeries(series) {}
	void SetCommPhaseNo(unsigned short) override {}
	unsigned short GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nReceived; }
	void HandleMessage(CFTDCPackage *pPackage) override
	{
		if (pPackage->GetSequenceNumber() != (unsigned)m_nReceived + 1)
			Fail("subscriber got a package out of sequence");
		CheckPackage(pPackage);
		m_nReceived++;
	}
	unsigned short m_nSeries;
	int m_nReceived = 0;
};

class CCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int) override { m_bDisconnected = true; }
	void OnSessionWarning(CSession *, int, int) override {}
	bool m_bDisconnected = false;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 100000)
		return 0;
	// A reactor of its own per input: the timers of earlier sessions would
	// pile up in one that never runs.
	CSelectReactor reactor;
	uint32_t seed = data[0] * 2654435761u + 1;
	CFakeChannel *pChannel = new CFakeChannel();
	for (size_t i = 1; i < size;) {
		seed = seed * 1103515245u + 12345u;
		size_t chunk = 1 + (seed >> 16) % 700;
		if (chunk > size - i)
			chunk = size - i;
		pChannel->m_reads.push_back(std::string((const char *)data + i, chunk));
		i += chunk;
	}
	CFTDCSession *pSession = new CFTDCSession(&reactor, pChannel);
	CCallback callback;
	CHandler handler;
	CSubscriber one(1), three(3);
	pSession->SetCallback(&callback);
	pSession->RegisterPackageHandler(&handler);
	pSession->RegisterSubscriber(&one);
	pSession->RegisterSubscriber(&three);
	while (!pChannel->m_reads.empty() && !callback.m_bDisconnected)
		pSession->HandleInput();
	if (callback.m_bDisconnected)
		reactor.DispatchEvents();
	else
		delete pSession;
	return 0;
}

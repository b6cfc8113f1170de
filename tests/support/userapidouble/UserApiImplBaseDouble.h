// UserApiImplBaseDouble.h: a stand-in for the engine base of the user API
// object, with the members the request builders and the response dispatcher
// use. It records what reaches it: the packages queued (with the queue and
// whether the request mutex was held) and the calls of the engine's hooks.
#ifndef PELKO_USERAPI_IMPL_BASE_DOUBLE_H
#define PELKO_USERAPI_IMPL_BASE_DOUBLE_H

#include "FTDCPackage.h"
#include "FtdData.h"
#include "Mutex.h"
#include "PelkoFtdcUserApi.h"
#include "UserApiCatalogueList.h"

#include <atomic>
#include <string>
#include <vector>

class CSelectReactor;

// Result of a request given a null record.
const int REQUEST_NULL_RECORD = -4;
// Result of a request that is not sent.
const int REQUEST_NOT_SENT = -1;

// A plain mutex that knows whether it is held and counts its locks.
class CRecordingMutex
{
public:
	void Lock() { m_mutex.Lock(); m_bHeld = true; m_nLocks++; }
	void UnLock() { m_bHeld = false; m_mutex.UnLock(); }

	CMutex m_mutex;
	bool m_bHeld = false;
	int m_nLocks = 0;
};

// One package as a queue operation found it.
struct CQueuedRequest {
	std::string queue;      // name of the queue operation
	bool mutexHeld;
	TFTDCHeader header;
	std::vector<char> content;
};

// One call of an engine hook.
struct CEngineCall {
	std::string name;
	unsigned int tid;
	unsigned short series;
};

class CPelkoFtdcUserApiImplBase : public CPelkoFtdcUserApi
{
public:
	CPelkoFtdcUserApiImplBase(const char *pszFlowPath, CSelectReactor *pReactor, bool bIsUsingUdp,
		bool bIsMulticast);
	virtual ~CPelkoFtdcUserApiImplBase();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
	PELKO_USERAPI_ENGINE_OPERATION_STUBS
#pragma GCC diagnostic pop

	int RequestToDialogFlow() { return Queue("RequestToDialogFlow"); }
	int RequestToQueryFlow() { return Queue("RequestToQueryFlow"); }
	int RequestToQueryFlowWithOutFreqLimit() { return Queue("RequestToQueryFlowWithOutFreqLimit"); }

	std::atomic<CPelkoFtdcUserSpi *> m_pSpi;
	CRecordingMutex m_mutexRequest;
	CFTDCPackage m_reqPackage;

	// Test side: the result of every queue operation, and what reached them.
	int m_nQueueResult;
	std::vector<CQueuedRequest> m_queued;
	std::vector<CEngineCall> m_engineCalls;
	std::vector<std::vector<char>> m_stored;  // depth records, as bytes
	// False stands for a child made by fork from the engine's process.
	bool m_bMadeInThisProcess = true;

protected:
	// The engine's question of its public operations, on the flag above.
	bool MadeInThisProcess() const { return m_bMadeInThisProcess; }

	virtual void OnRspAuthenticate(CFTDCPackage *pPackage, unsigned short nSequenceSeries);
	virtual void OnRspUserPasswordUpdate(CFTDCPackage *pPackage, unsigned short nSequenceSeries);
	virtual void HandleResponse(CFTDCPackage *pPackage, unsigned short nSequenceSeries) = 0;
	virtual void OnRspUserLogin(CFTDCPackage *pPackage, unsigned short nSequenceSeries);
	void OnIntlRtnDissemination(CFTDCPackage *pPackage, unsigned short nSequenceSeries);
	void OnIntlRtnDepthMarketData(CFTDCPackage *pPackage, unsigned short nSequenceSeries);
	void OnRtnDepthMarketData(CFTDDepthMarketDataField *pDepthMarketData, unsigned short nSequenceSeries);

private:
	int Queue(const char *name);
	void Record(const char *name, CFTDCPackage *pPackage, unsigned short nSequenceSeries);
};

#endif

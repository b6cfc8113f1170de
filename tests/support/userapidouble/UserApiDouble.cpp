/*
 * Records what the request builders and response dispatcher hand to the engine base instead of
 * acting on it. The constructor sizes the request package once. Queue snapshots that package each
 * time a queue operation runs and returns whatever result the test set in m_nQueueResult. The
 * response hooks log only their own name, the package's transaction id and the sequence series.
 */
#include "UserApiImplBaseDouble.h"


const int REQUEST_CONTENT = 4000;
const int REQUEST_HEAD_ROOM = 1000;

CPelkoFtdcUserApiImplBase::CPelkoFtdcUserApiImplBase(const char *, CSelectReactor *, bool, bool)
	: m_pSpi(nullptr), m_nQueueResult(0)
{
	// The request package is sized once, here, with 4000 bytes for content and 1000 bytes of head
	// room before it.
	m_reqPackage.ConstructAllocate(REQUEST_CONTENT, REQUEST_HEAD_ROOM);
}

CPelkoFtdcUserApiImplBase::~CPelkoFtdcUserApiImplBase()
{
}

int CPelkoFtdcUserApiImplBase::Queue(const char *name)
{
	CQueuedRequest r;
	r.queue = name;
	// Whether the request mutex was held at the moment of queuing, so tests can check that a
	// builder queues under the lock.
	r.mutexHeld = m_mutexRequest.m_bHeld;
	r.header = m_reqPackage.m_FTDCHeader;
	// The content is copied out, from head to tail, so preparing the next request does not change
	// this entry.
	r.content.assign(m_reqPackage.m_pHead, m_reqPackage.m_pTail);
	m_queued.push_back(r);
	return m_nQueueResult;
}

void CPelkoFtdcUserApiImplBase::Record(const char *name, CFTDCPackage *pPackage,
	unsigned short nSequenceSeries)
{
	m_engineCalls.push_back(CEngineCall{name, pPackage->GetTID(), nSequenceSeries});
}

void CPelkoFtdcUserApiImplBase::OnRspAuthenticate(CFTDCPackage *pPackage, unsigned short n)
{
	Record("OnRspAuthenticate", pPackage, n);
}

void CPelkoFtdcUserApiImplBase::OnRspUserPasswordUpdate(CFTDCPackage *pPackage, unsigned short n)
{
	Record("OnRspUserPasswordUpdate", pPackage, n);
}

void CPelkoFtdcUserApiImplBase::OnRspUserLogin(CFTDCPackage *pPackage, unsigned short n)
{
	Record("OnRspUserLogin", pPackage, n);
}

void CPelkoFtdcUserApiImplBase::OnIntlRtnDissemination(CFTDCPackage *pPackage, unsigned short n)
{
	Record("OnIntlRtnDissemination", pPackage, n);
}

void CPelkoFtdcUserApiImplBase::OnIntlRtnDepthMarketData(CFTDCPackage *pPackage, unsigned short n)
{
	Record("OnIntlRtnDepthMarketData", pPackage, n);
}

void CPelkoFtdcUserApiImplBase::OnRtnDepthMarketData(CFTDDepthMarketDataField *pField,
	unsigned short n)
{
	// The record as it came, byte for byte (the copy constructor would
	// normalise it).
	m_stored.emplace_back((const char *)pField, (const char *)pField + sizeof(*pField));
	// No package reaches this hook, so a fixed constant fills the tid slot of the record.
	m_engineCalls.push_back(CEngineCall{"OnRtnDepthMarketData", 0xF101u, n});
}

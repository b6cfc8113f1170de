#include "FTDCProtocol.h"

CFTDCSubscriber::~CFTDCSubscriber()
{
}

CFTDCSubEndPoint::CFTDCSubEndPoint(CFTDCSubscriber *pSubscriber) : m_pSubscriber(pSubscriber)
{
}

CFTDCSubEndPoint::~CFTDCSubEndPoint()
{
}

int CFTDCSubEndPoint::HandlePackage(CFTDCPackage *pPackage)
{
	unsigned int expected = (unsigned int)m_pSubscriber->GetReceivedCount() + 1u;
	if (pPackage->GetSequenceNumber() != expected)
		return -1;
	m_pSubscriber->HandleMessage(pPackage);
	return 0;
}

CFTDCPubEndPoint::CFTDCPubEndPoint(CReadOnlyFlow *pFlow, unsigned short nSequenceSeries, int nStartId,
	CProtocol *pSendProtocol)
	: m_nSequenceSeries(nSequenceSeries), m_pFlow(pFlow), m_pSendProtocol(pSendProtocol)
{
	m_package.ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, FTDC_PUBLISH_HEAD_ROOM);
	m_reader.AttachFlow(pFlow, nStartId);
}

CFTDCPubEndPoint::~CFTDCPubEndPoint()
{
}

void CFTDCPubEndPoint::MoveTo(int nId)
{
	m_reader.AttachFlow(m_pFlow, nId);
}

CFTDCPackage *CFTDCPubEndPoint::GetNextDataPackage()
{
	// The stored object is a whole package, header included: it is read
	// into the content room and the 20 bytes in front of it, so that the
	// largest package built (4000 bytes of content) fits.
	m_package.AllocateMax();
	m_package.Push(FTDC_HEADER_LENGTH);
	if (!m_reader.GetNext(&m_package))
		return nullptr;
	TFTDCHeader *pHeader = m_package.GetFTDCHeader();
	pHeader->SequenceNumber = (unsigned int)m_reader.m_nNextId;
	pHeader->SequenceSeries = m_nSequenceSeries;
	return &m_package;
}

int CFTDCPubEndPoint::PublishSend()
{
	int sent = 0;
	while (sent < FTDC_PUBLISH_PASS_MAX) {
		CFTDCPackage *pPackage = GetNextDataPackage();
		if (pPackage == nullptr)
			break;
		// A failed send ends the pass; the next one goes on with the next
		// object. The object is not read again: a request queue drops
		// what it has handed out, and a package that failed to go down
		// the stack would fail again.
		if (m_pSendProtocol->Send(pPackage, m_pSendProtocol) != 0)
			break;
		sent++;
	}
	return sent;
}

CFTDCProtocol::CFTDCProtocol(CReactor *pReactor)
	: CProtocol(pReactor, FTDC_HEADER_LENGTH, new CFTDCPackage(), new CFTDCPackage())
{
}

CFTDCProtocol::~CFTDCProtocol()
{
	Clear();
}

int CFTDCProtocol::Pop(CPackage *pPackage)
{
	CFTDCPackage *pFTDC = static_cast<CFTDCPackage *>(pPackage);
	CFTDCSubEndPoint *pEndPoint = m_subEndPoints.Find(pFTDC->GetSequenceSeries());
	if (pEndPoint != nullptr) {
		// A refused package is dropped; the ones behind it go on.
		pEndPoint->HandlePackage(pFTDC);
		return 0;
	}
	if (m_pPackageHandler != nullptr)
		m_pPackageHandler->HandlePackage(pPackage, this);
	return 0;
}

int CFTDCProtocol::OnRecvErrorPackage(CPackage *)
{
	if (m_pErrorHandler != nullptr)
		m_pErrorHandler->SendEvent(EVENT_FTDC_ERROR_PACKAGE, 0, this);
	return 0;
}

void CFTDCProtocol::RegisterSubscriber(CFTDCSubscriber *pSubscriber)
{
	unsigned short series = pSubscriber->GetSequenceSeries();
	if (m_subEndPoints.Find(series) != nullptr)
		return;
	m_subEndPoints.Insert(series, new CFTDCSubEndPoint(pSubscriber));
}

void CFTDCProtocol::UnRegisterSubscriber(CFTDCSubscriber *pSubscriber)
{
	unsigned short series = pSubscriber->GetSequenceSeries();
	CFTDCSubEndPoint *pEndPoint = m_subEndPoints.Find(series);
	if (pEndPoint == nullptr)
		return;
	m_subEndPoints.Erase(series);
	delete pEndPoint;
}

CFTDCSubEndPoint *CFTDCProtocol::GetSubEndPoint(unsigned short nSequenceSeries)
{
	return m_subEndPoints.Find(nSequenceSeries);
}

CFTDCPubEndPoint *CFTDCProtocol::GetPubEndPoint(unsigned short nSequenceSeries)
{
	return m_pubEndPoints.Find(nSequenceSeries);
}

void CFTDCProtocol::Publish(CReadOnlyFlow *pFlow, unsigned short nSequenceSeries, int nStartId)
{
	CFTDCPubEndPoint *pEndPoint = GetPubEndPoint(nSequenceSeries);
	if (pEndPoint != nullptr) {
		pEndPoint->MoveTo(nStartId);
		return;
	}
	m_pubEndPoints.Insert(nSequenceSeries, new CFTDCPubEndPoint(pFlow, nSequenceSeries, nStartId, this));
}

void CFTDCProtocol::UnPublish(unsigned short nSequenceSeries)
{
	CFTDCPubEndPoint *pEndPoint = m_pubEndPoints.Find(nSequenceSeries);
	if (pEndPoint == nullptr)
		return;
	m_pubEndPoints.Erase(nSequenceSeries);
	delete pEndPoint;
}

void CFTDCProtocol::PublishSend()
{
	for (auto &e : m_pubEndPoints)
		e.value->PublishSend();
}

void CFTDCProtocol::SetCommPhaseNo(unsigned short nCommPhaseNo)
{
	for (auto &e : m_subEndPoints)
		e.value->GetSubscriber()->SetCommPhaseNo(nCommPhaseNo);
}

void CFTDCProtocol::Clear()
{
	for (auto &e : m_subEndPoints)
		delete e.value;
	m_subEndPoints.Clear();
	for (auto &e : m_pubEndPoints)
		delete e.value;
	m_pubEndPoints.Clear();
}

/*
 * Builds the API's session stack: the compression layer sits on the transport layer, and the FTDC
 * layer sits on the compression layer, with this session as event and package handler. Packages
 * from the FTDC layer go to the registered handler, and error events end the session. Caller
 * requests and publishing passes share m_mutexSend, so they never use the layers' send packages at
 * once.
 */
#include "FTDCSession.h"

CFTDCSessionCallback::~CFTDCSessionCallback()
{
}

CFTDCSession::CFTDCSession(CReactor *pReactor, CChannel *pChannel)
	: CXMPSession(pReactor, pChannel), m_pPackageHandler(nullptr)
{
	m_pCompressProtocol = new CCompressProtocol(pReactor);
	// SetCompressMethod keys the method on FTDC_PROTOCOL_ACTIVE_ID, the id the FTDC layer is
	// attached with here.
	m_pCompressProtocol->AttachLower(m_pXMPProtocol, FTDC_COMPRESS_ACTIVE_ID);
	m_pCompressProtocol->SetEventHandler(this);
	m_pFTDCProtocol = new CFTDCProtocol(pReactor);
	m_pFTDCProtocol->AttachLower(m_pCompressProtocol, FTDC_PROTOCOL_ACTIVE_ID);
	m_pFTDCProtocol->SetEventHandler(this);
	m_pFTDCProtocol->SetPackageHandler(this);
}

CFTDCSession::~CFTDCSession()
{
	// The FTDC layer is deleted before the compression layer it sits on.
	delete m_pFTDCProtocol;
	delete m_pCompressProtocol;
}

int CFTDCSession::HandlePackage(CPackage *pPackage, CProtocol *pProtocol)
{
	// Packages from any other layer are ignored, and the result is still 0.
	if (pProtocol == m_pFTDCProtocol && m_pPackageHandler != nullptr)
		m_pPackageHandler->HandlePackage(static_cast<CFTDCPackage *>(pPackage), this);
	return 0;
}

int CFTDCSession::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	switch (nEventID) {
	case EVENT_FTDC_ERROR_PACKAGE:
		// A nonzero reason clears the end points without a last publishing pass.
		Disconnect(nEventID);
		return 0;
	case EVENT_HEARTBEAT_WARNING:
		if (m_pCallback != nullptr)
			m_pCallback->OnSessionWarning(this, nEventID, (int)dwParam);
		return 0;
	default:
		return CXMPSession::HandleEvent(nEventID, dwParam, pParam);
	}
}

void CFTDCSession::PublishPass()
{
	CMutexGuard<CMutex> guard(m_mutexSend);
	m_pFTDCProtocol->PublishSend();
}

void CFTDCSession::GetIds(int *pReadId, int *pWriteId)
{
	CXMPSession::GetIds(pReadId, pWriteId);
	// A pending write or an ended session skips the pass; otherwise the ids are read again, since
	// the pass may have given the channel something to write.
	if (*pWriteId != 0 || IsDisconnected())
		return;
	PublishPass();
	CXMPSession::GetIds(pReadId, pWriteId);
}

void CFTDCSession::Disconnect(int nReason)
{
	if (IsDisconnected())
		return;
	{
		// Under the send mutex, so that no publishing pass runs on the end
		// points while they go; released before the callback learns of it.
		CMutexGuard<CMutex> guard(m_mutexSend);
		// Only reason 0 gets one last pass; EVENT_FTDC_ERROR_PACKAGE, for example, skips it.
		if (nReason == 0)
			m_pFTDCProtocol->PublishSend();
		m_pFTDCProtocol->Clear();
	}
	CXMPSession::Disconnect(nReason);
}

void CFTDCSession::Publish(CReadOnlyFlow *pFlow, unsigned short nSequenceSeries, int nStartId)
{
	m_pFTDCProtocol->Publish(pFlow, nSequenceSeries, nStartId);
}

void CFTDCSession::UnPublish(unsigned short nSequenceSeries)
{
	m_pFTDCProtocol->UnPublish(nSequenceSeries);
}

int CFTDCSession::SendRequestPackage(CFTDCPackage *pPackage)
{
	// Taking the same mutex as PublishPass keeps a request from overlapping a publishing pass.
	CMutexGuard<CMutex> guard(m_mutexSend);
	return m_pFTDCProtocol->Send(pPackage, m_pFTDCProtocol);
}

CFTDCPackage *CFTDCSession::CreatePackage()
{
	return CFTDCPackage::CreatePackage(m_pFTDCProtocol->GetHeadRoom());
}

void CFTDCSession::SetCompressMethod(unsigned char chMethod)
{
	m_pCompressProtocol->SetCompressMethod((unsigned char)FTDC_PROTOCOL_ACTIVE_ID, chMethod);
}

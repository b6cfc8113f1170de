#include "UdpMDSession.h"

CUdpMDSession::CUdpMDSession(CReactor *pReactor, CChannel *pChannel)
	: CPTOPUdpHeartBeatSession(pReactor, pChannel), m_pUdpMDProtocol(new CUdpMDProtocol(pReactor)),
	  m_pPackageHandler(nullptr)
{
	// Id 1 puts this layer above the heartbeat protocol, and the session takes both this layer's
	// events and its packages.
	m_pUdpMDProtocol->AttachLower(m_pHeartBeatProtocol, 1);
	m_pUdpMDProtocol->SetEventHandler(this);
	m_pUdpMDProtocol->SetPackageHandler(this);
}

CUdpMDSession::~CUdpMDSession()
{
	delete m_pUdpMDProtocol;
}

int CUdpMDSession::HandlePackage(CPackage *pPackage, CProtocol *pProtocol)
{
	// Packages from any other protocol are dropped, and so is every package while no handler is
	// registered. The cast holds because only m_pUdpMDProtocol's packages get past this test.
	if (pProtocol == m_pUdpMDProtocol && m_pPackageHandler != nullptr)
		m_pPackageHandler->HandlePackage(static_cast<CUdpMDPackage *>(pPackage), this);
	return 0;
}

int CUdpMDSession::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	switch (nEventID) {
	case EVENT_PTOP_HEARTBEAT_TIMEOUT:
	case EVENT_PTOP_HEARTBEAT_SEND_ERROR:
	case EVENT_PTOP_ERROR_PACKAGE:
	case EVENT_UDPMD_ERROR_PACKAGE:
		// Returning 0 keeps these events from the base session's own handling.
		return 0;
	default:
		return CPTOPUdpSession::HandleEvent(nEventID, dwParam, pParam);
	}
}

int CUdpMDSession::SendRequestPackage(CUdpMDPackage *pPackage)
{
	return m_pUdpMDProtocol->Send(pPackage, nullptr);
}

void CUdpMDSession::EnableHeartbeat(bool bEnable)
{
	m_pHeartBeatProtocol->EnableHeartbeat(bEnable);
}

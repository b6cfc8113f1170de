/*
 * Stacks the heartbeat layer on the session's channel protocol under id 0 and sends the layer's
 * events to the session. The session ignores the heartbeat events and passes the rest to the base
 * session.
 */
#include "PTOPUdpHeartBeatSession.h"

CPTOPUdpHeartBeatSession::CPTOPUdpHeartBeatSession(CReactor *pReactor, CChannel *pChannel)
	: CPTOPUdpSession(pReactor, pChannel, PTOP_HEARTBEAT_SESSION_BUFFER),
	  m_pHeartBeatProtocol(new CPTOPUdpHeartBeatProtocol(pReactor))
{
	m_pHeartBeatProtocol->AttachLower(m_pChannelProtocol, 0);
	m_pHeartBeatProtocol->SetEventHandler(this);
}

CPTOPUdpHeartBeatSession::~CPTOPUdpHeartBeatSession()
{
	// This runs before the base destructor deletes the channel protocol below the layer.
	delete m_pHeartBeatProtocol;
}

int CPTOPUdpHeartBeatSession::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	switch (nEventID) {
	case EVENT_PTOP_HEARTBEAT_TIMEOUT:
	case EVENT_PTOP_HEARTBEAT_SEND_ERROR:
	case EVENT_PTOP_ERROR_PACKAGE:
		return 0;
	default:
		return CPTOPUdpSession::HandleEvent(nEventID, dwParam, pParam);
	}
}

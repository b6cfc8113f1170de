/*
 * Builds a session whose transport layer sits on the channel protocol under attach id 0, and turns
 * that layer's fatal events into a disconnect.
 */
#include "XMPSession.h"

CXMPSession::CXMPSession(CReactor *pReactor, CChannel *pChannel)
	: CSession(pReactor, pChannel, XMP_SESSION_BUFFER_SIZE)
{
	m_pXMPProtocol = new CXMPProtocol(pReactor);
	m_pXMPProtocol->AttachLower(m_pChannelProtocol, 0);
	m_pXMPProtocol->SetEventHandler(this);
}

CXMPSession::~CXMPSession()
{
	delete m_pXMPProtocol;
}

int CXMPSession::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	switch (nEventID) {
	case EVENT_HEARTBEAT_TIMEOUT:
	case EVENT_HEARTBEAT_SEND_ERROR:
	case EVENT_TRANSPORT_ERROR_PACKAGE:
		Disconnect(nEventID);
		return 0;
	default:
		return CSession::HandleEvent(nEventID, dwParam, pParam);
	}
}

// XMPSession.h: a session whose stack starts with the transport layer,
// attached to the channel protocol under id 0.
#ifndef PELKO_XMPSESSION_H
#define PELKO_XMPSESSION_H

#include "Session.h"
#include "XMPProtocol.h"

// Read buffer of the channel protocol: more than the largest transport
// package (4 + 127 + 4096 bytes).
const int XMP_SESSION_BUFFER_SIZE = 4358;

class CXMPSession : public CSession
{
public:
	CXMPSession(CReactor *pReactor, CChannel *pChannel);
	~CXMPSession() override;

	// The transport layer's time-out, heartbeat and malformed-package
	// events end the session with the event id as the reason.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;

	void SetHeartbeatTimeout(unsigned int nTimeout) { m_pXMPProtocol->SetHeartbeatTimeout(nTimeout); }
	void SetHeartbeatMode(bool bAdapt) { m_pXMPProtocol->SetHeartbeatMode(bAdapt ? XMP_HEARTBEAT_MODE_ADAPT : 0); }
	CXMPProtocol *GetXMPProtocol() const { return m_pXMPProtocol; }

protected:
	CXMPProtocol *m_pXMPProtocol;
};

#endif

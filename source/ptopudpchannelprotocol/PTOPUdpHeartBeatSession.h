// PTOPUdpHeartBeatSession.h: a point-to-point session with the heartbeat
// layer on its channel protocol; datagrams are read up to 1024 bytes.
#ifndef PELKO_PTOPUDPHEARTBEATSESSION_H
#define PELKO_PTOPUDPHEARTBEATSESSION_H

#include "PTOPUdpHeartBeatProtocol.h"
#include "PTOPUdpSession.h"

// The read buffer of every heartbeat session: the longest datagram read.
const int PTOP_HEARTBEAT_SESSION_BUFFER = 1024;
// The heartbeat's own event, ignored by the session like the layer's two.
const int EVENT_PTOP_HEARTBEAT_TIMEOUT = 0x3001;

class CPTOPUdpHeartBeatSession : public CPTOPUdpSession
{
public:
	CPTOPUdpHeartBeatSession(CReactor *pReactor, CChannel *pChannel);
	~CPTOPUdpHeartBeatSession() override;

	// Ignores 0x3001 to 0x3003; every other event as a point-to-point
	// session.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;

	CPTOPUdpHeartBeatProtocol *GetHeartBeatProtocol() const { return m_pHeartBeatProtocol; }

protected:
	CPTOPUdpHeartBeatProtocol *m_pHeartBeatProtocol;
};

#endif

// PTOPUdpHeartBeatProtocol.h: the heartbeat layer of a point-to-point
// session, on the channel protocol under id 0. A received datagram of exactly
// two bytes is a heartbeat and goes no further; every other one goes up to
// the layer under id 1. When enabled, a heartbeat (0x60 0x7E) is sent
// whenever nothing was sent or received for five seconds.
#ifndef PELKO_PTOPUDPHEARTBEATPROTOCOL_H
#define PELKO_PTOPUDPHEARTBEATPROTOCOL_H

#include "Protocol.h"

// Sent to the session when a heartbeat could not be sent (parameter 0).
const int EVENT_PTOP_HEARTBEAT_SEND_ERROR = 0x3002;
// Sent to the session for a malformed package (never: every window is valid).
const int EVENT_PTOP_ERROR_PACKAGE = 0x3003;
// The heartbeat check, every 5000 ms while enabled.
const int TIMER_PTOP_HEARTBEAT = 1025;
const int PTOP_HEARTBEAT_CHECK_INTERVAL = 5000;
// Seconds without traffic after which a heartbeat goes out.
const unsigned int PTOP_HEARTBEAT_IDLE = 5;
// The heartbeat datagram and the length that marks a received one.
const int PTOP_HEARTBEAT_LENGTH = 2;

class CPTOPUdpHeartBeatPackage : public CPackage
{
public:
	CPTOPUdpHeartBeatPackage();
	~CPTOPUdpHeartBeatPackage() override;

	// Every package passed up goes to the layer under id 1.
	int GetActiveID() override;
	int ValidPackage() override;
	int MakePackage() override;

	// Writes the two heartbeat bytes at the start of the buffer and sets the
	// window on them: 2, or -1 without a buffer of room.
	virtual int MakePTOPUdpHeartBeatPackage();
};

class CPTOPUdpHeartBeatProtocol : public CProtocol
{
public:
	explicit CPTOPUdpHeartBeatProtocol(CReactor *pReactor);
	~CPTOPUdpHeartBeatProtocol() override;

	int Pop(CPackage *pPackage) override;
	int OnRecvErrorPackage(CPackage *pPackage) override;
	int Push(CPackage *pPackage, CProtocol *pUpper) override;
	void OnTimer(int nIDEvent) override;

	// One heartbeat datagram; the send's result.
	int SendHeartBeat();
	// Arms or kills the check when the state changes.
	void EnableHeartbeat(bool bEnable);
	bool IsHeartbeatEnabled() const { return m_bHeartbeatEnabled; }
	unsigned int GetLastActiveTime() const { return m_nLastActiveTime; }

private:
	unsigned int m_nLastActiveTime;
	bool m_bHeartbeatEnabled;
	CPTOPUdpHeartBeatPackage m_heartbeatPackage;
};

#endif

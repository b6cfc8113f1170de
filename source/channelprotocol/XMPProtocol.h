// XMPProtocol.h: the transport layer. It frames every package of the layers
// above, sends a heartbeat when nothing else has been sent for the send
// interval, tells the peer how often it must send, warns its session when
// the peer has been silent for the warning threshold and ends the session
// when nothing has arrived within the read time-out. Times are whole
// seconds of the reactor's clock, which is monotonic.
#ifndef PELKO_XMPPROTOCOL_H
#define PELKO_XMPPROTOCOL_H

#include "Protocol.h"
#include "XMPPackage.h"

#include <atomic>

// Events the layer sends to its event handler (the session).
const int EVENT_HEARTBEAT_TIMEOUT = 0x2001;
const int EVENT_HEARTBEAT_SEND_ERROR = 0x2002;
const int EVENT_TRANSPORT_ERROR_PACKAGE = 0x2003;
// Parameter: the seconds of silence.
const int EVENT_HEARTBEAT_WARNING = 0x2101;

// The heartbeat and time-out tick, every 1000 ms.
const int TIMER_HEARTBEAT = 1;
// Heartbeat mode flag: a received write time-out also sets the read
// time-out (three send intervals and 4 seconds).
const unsigned int XMP_HEARTBEAT_MODE_ADAPT = 1;

class CXMPProtocol : public CProtocol
{
public:
	explicit CXMPProtocol(CReactor *pReactor);
	~CXMPProtocol() override;

	// A valid package: any package is life; a write time-out sets the send
	// interval; a heartbeat is consumed; the rest goes up by its type.
	int Pop(CPackage *pPackage) override;
	// A malformed header: EVENT_TRANSPORT_ERROR_PACKAGE.
	int OnRecvErrorPackage(CPackage *pPackage) override;
	// An upper layer's package, framed with that layer's attach id as type.
	int Push(CPackage *pPackage, CProtocol *pUpper) override;
	void OnTimer(int nIDEvent) override;

	int SendHeartbeat();
	int SendWriteTimeout(unsigned int nSeconds);
	// The read time-out (at least 4 s) and the warning threshold (half of
	// the value given); the peer is asked to send every (time-out - 1) / 3
	// seconds. The same value again changes nothing and sends nothing.
	void SetHeartbeatTimeout(unsigned int nTimeout);
	void SetHeartbeatMode(unsigned int nMode) { m_nHeartbeatMode = nMode; }
	void EnableHeartbeat(bool bEnable);

	unsigned int GetWriteInterval() const { return m_nWriteInterval; }
	unsigned int GetReadTimeout() const { return m_nReadTimeout; }
	unsigned int GetWarningThreshold() const { return m_nWarningThreshold; }

private:
	int SendControl(unsigned char tag, unsigned char dataLength, unsigned char *data);
	void Report(int nEventID, unsigned int dwParam);
	unsigned int Now() const;

	// Sends on other threads only raise the flag; the tick turns it into
	// the time of the last send, so the reactor's clock is read on its own
	// thread alone.
	std::atomic<bool> m_bSentSinceTick;
	unsigned int m_nLastWriteTime;
	unsigned int m_nLastReadTime;
	unsigned int m_nLastWarnTime;
	bool m_bHeartbeatEnabled;
	unsigned int m_nWriteInterval;
	unsigned int m_nReadTimeout;
	unsigned int m_nWarningThreshold;
	unsigned int m_nHeartbeatMode;
	// The heartbeats and write time-outs, empty bodies with an extension.
	CXMPPackage m_controlPackage;
};

#endif

// PTOPUdpSession.h: a point-to-point session: a datagram channel (owned) with
// its channel protocol at the bottom of the session's stack. A lost channel
// is reported to the callback and the session deletes itself at once.
#ifndef PELKO_PTOPUDPSESSION_H
#define PELKO_PTOPUDPSESSION_H

#include "Channel.h"
#include "EventHandler.h"
#include "PTOPUdpChannelProtocol.h"

#include <atomic>

class CPTOPUdpSession;

// Posted or sent to a session: it deletes itself.
const int EVENT_PTOP_SESSION_DELETE = 0x1003;

class CPTOPUdpSessionCallback
{
public:
	virtual void OnSessionConnected(CPTOPUdpSession *pSession) = 0;
	virtual void OnSessionDisconnected(CPTOPUdpSession *pSession, int nReason) = 0;
	virtual void OnSessionWarning(CPTOPUdpSession *pSession, int nReason, int nParam) = 0;

protected:
	~CPTOPUdpSessionCallback() {}
};

class CPTOPUdpSession : public CEventHandler
{
public:
	// The channel (owned from now on, never null) and the size of the read
	// buffer, the longest datagram read whole.
	CPTOPUdpSession(CReactor *pReactor, CChannel *pChannel, int nBufferSize);
	// Deletes the channel protocol, closes and deletes the channel.
	~CPTOPUdpSession() override;

	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int nIDEvent) override;
	// Read and write errors disconnect with their id as the reason; 0x1003
	// deletes the session.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	void GetIds(int *pReadId, int *pWriteId) override;

	// Closes the channel, reports the reason through OnChannelLost and
	// deletes the session at once: the caller touches it no more.
	virtual void Disconnect(int nReason);
	virtual void OnChannelLost(int nReason);

	unsigned int GetSessionID() const { return m_nSessionID; }
	CChannel *GetChannel() const { return m_pChannel; }
	CPTOPUdpChannelProtocol *GetChannelProtocol() const { return m_pChannelProtocol; }
	void SetCallback(CPTOPUdpSessionCallback *pCallback) { m_pCallback = pCallback; }
	CPTOPUdpSessionCallback *GetCallback() const { return m_pCallback; }

	void SuspendRead(bool bSuspend) { m_bSuspendRead.store(bSuspend); }
	// Opens "<prefix><name>.slog" for appending as the channel's log.
	bool OpenChannelLogFile(const char *pszPrefix, const char *pszName);
	void CloseChannelLogFile();

protected:
	unsigned int m_nSessionID;
	CChannel *m_pChannel;
	CPTOPUdpChannelProtocol *m_pChannelProtocol;
	CPTOPUdpSessionCallback *m_pCallback;
	std::atomic<bool> m_bSuspendRead;
};

#endif

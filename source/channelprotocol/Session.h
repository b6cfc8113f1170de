// Session.h: one connection with its stack of protocol layers. The session
// owns its channel and the channel protocol at the bottom of its stack,
// turns channel errors into a disconnect, reports the disconnect once to its
// callback and then deletes itself on its reactor's thread.
#ifndef PELKO_SESSION_H
#define PELKO_SESSION_H

#include "Channel.h"
#include "ChannelProtocol.h"
#include "EventHandler.h"

#include <atomic>

class CSession;

// Posted by a session to itself once its disconnect has been reported.
const int EVENT_SESSION_DELETE = 0x1003;

// Reasons of a disconnect given by the session itself; the layers above
// add their own.
const int DISCONNECT_ORDERLY = 0;
const int DISCONNECT_READ_ERROR = EVENT_CHANNEL_READ_ERROR;
const int DISCONNECT_WRITE_ERROR = EVENT_CHANNEL_WRITE_ERROR;

// What a session reports to its owner.
class CSessionCallback
{
public:
	virtual void OnSessionConnected(CSession *pSession) = 0;
	virtual void OnSessionDisconnected(CSession *pSession, int nReason) = 0;
	virtual void OnSessionWarning(CSession *pSession, int nReason, int nParam) = 0;

protected:
	~CSessionCallback() {}
};

class CSession : public CEventHandler
{
public:
	// The channel (owned from now on, never null) and the read buffer size of
	// the channel protocol.
	CSession(CReactor *pReactor, CChannel *pChannel, int nBufferSize);
	// Deletes the channel protocol, disconnects and deletes the channel.
	~CSession() override;

	int HandleInput() override;
	int HandleOutput() override;
	// Read and write errors of the channel disconnect the session;
	// EVENT_SESSION_DELETE deletes it.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	void GetIds(int *pReadId, int *pWriteId) override;

	// Ends the session with the reason, once: an orderly disconnect (0)
	// flushes first; the channel is closed, the callback learns the reason
	// and the session deletes itself on a later pass of its reactor. Further
	// calls, from whatever path, do nothing.
	virtual void Disconnect(int nReason);
	// Reports the disconnect to the callback.
	virtual void OnChannelLost(int nReason);

	unsigned int GetSessionID() const { return m_nSessionID; }
	CChannel *GetChannel() const { return m_pChannel; }
	CChannelProtocol *GetChannelProtocol() const { return m_pChannelProtocol; }
	void SetCallback(CSessionCallback *pCallback) { m_pCallback = pCallback; }
	CSessionCallback *GetCallback() const { return m_pCallback; }
	// True once Disconnect has begun closing the session.
	bool IsDisconnected() const { return m_bDisconnected.load(); }

	// While set, the channel is not watched for reading.
	void SuspendRead(bool bSuspend) { m_bSuspendRead.store(bSuspend); }
	// Opens "<prefix><name>.slog" for appending as the channel's log.
	bool OpenChannelLogFile(const char *pszPrefix, const char *pszName);
	void CloseChannelLogFile();
	bool IsChannelWriteBusy();

protected:
	unsigned int m_nSessionID;
	CChannel *m_pChannel;
	CChannelProtocol *m_pChannelProtocol;
	CSessionCallback *m_pCallback;
	std::atomic<bool> m_bSuspendRead;

private:
	std::atomic<bool> m_bDisconnected;
};

#endif

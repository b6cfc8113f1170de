/*
 * Ties one channel to its channel protocol and closes it at most once. Each session gets an id
 * from the current time shifted left 16 bits plus a process-wide counter, so the 3rd session made
 * at time T gets T*65536+3. Reactor input, output and read-watching calls go to the channel
 * protocol, and channel read or write errors become Disconnect. Disconnect closes the channel,
 * tells the callback, then posts EVENT_SESSION_DELETE to itself, so the delete happens on a later
 * reactor pass.
 */
#include "Session.h"

#include "DesignError.h"

#include <cstdio>
#include <ctime>

namespace {

// Numbers the sessions of the process; sessions are made on several threads.
std::atomic<unsigned int> g_dwSessionIDBase(0);

CChannel *CheckedChannel(CChannel *pChannel)
{
	if (pChannel == nullptr)
		DESIGN_ERROR("CZQWControl can't use NULL channel");
	return pChannel;
}

}

CSession::CSession(CReactor *pReactor, CChannel *pChannel, int nBufferSize)
	: CEventHandler(pReactor), m_nSessionID(0), m_pChannel(CheckedChannel(pChannel)), m_pChannelProtocol(nullptr),
	  m_pCallback(nullptr), m_bSuspendRead(false), m_bDisconnected(false)
{
	unsigned int nCount = ++g_dwSessionIDBase;
	m_nSessionID = (static_cast<unsigned int>(time(nullptr)) << 16) + nCount;
	m_pChannelProtocol = new CChannelProtocol(pReactor, pChannel, nBufferSize);
	m_pChannelProtocol->SetEventHandler(this);
}

CSession::~CSession()
{
	// The channel protocol was built on this channel, so it is deleted before the channel is
	// disconnected and freed.
	delete m_pChannelProtocol;
	m_pChannel->Disconnect();
	CloseChannelLogFile();
	delete m_pChannel;
}

int CSession::HandleInput()
{
	return m_pChannelProtocol->HandleInput();
}

int CSession::HandleOutput()
{
	return m_pChannelProtocol->HandleOutput();
}

void CSession::GetIds(int *pReadId, int *pWriteId)
{
	m_pChannelProtocol->GetIds(pReadId, pWriteId);
	// A read id of 0 keeps the reactor from watching the channel for reading.
	if (m_bSuspendRead.load())
		*pReadId = 0;
}

int CSession::HandleEvent(int nEventID, unsigned int, void *)
{
	switch (nEventID) {
	case EVENT_CHANNEL_READ_ERROR:
	case EVENT_CHANNEL_WRITE_ERROR:
		Disconnect(nEventID);
		break;
	case EVENT_SESSION_DELETE:
		delete this;
		break;
	default:
		break;
	}
	return 0;
}

void CSession::Disconnect(int nReason)
{
	if (m_bDisconnected.load())
		return;
	if (nReason == DISCONNECT_ORDERLY && m_pChannelProtocol->Flush() < 0) {
		// The flush's write error event has normally ended the session
		// already; when it has not, the write failure is the reason.
		nReason = DISCONNECT_WRITE_ERROR;
	}
	// Only the first caller to set the flag goes on, even if a flush's error event has re-entered
	// Disconnect meanwhile.
	if (m_bDisconnected.exchange(true))
		return;
	m_pChannelProtocol->DisconnectChannel();
	OnChannelLost(nReason);
	PostEvent(EVENT_SESSION_DELETE, 0, this);
}

void CSession::OnChannelLost(int nReason)
{
	if (m_pCallback != nullptr)
		m_pCallback->OnSessionDisconnected(this, nReason);
}

bool CSession::OpenChannelLogFile(const char *pszPrefix, const char *pszName)
{
	return m_pChannel->OpenOwnLogFile(pszPrefix, pszName);
}

void CSession::CloseChannelLogFile()
{
	m_pChannel->CloseOwnLogFile();
}

bool CSession::IsChannelWriteBusy()
{
	return m_pChannelProtocol->IsWriteBusy();
}

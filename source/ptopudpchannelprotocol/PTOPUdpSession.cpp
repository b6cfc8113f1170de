/*
 * Owns the channel and a channel protocol built on it, and forwards the reactor's input, output
 * and id queries to that protocol. The protocol's read and write error events lead to a
 * disconnect. Disconnect and the delete event both end in delete this, so nothing may touch the
 * session afterwards. Session ids combine the current time, shifted 16 bits, with a process-wide
 * counter.
 */
#include "PTOPUdpSession.h"

#include "ChannelProtocol.h"
#include "DesignError.h"

#include <cstdio>
#include <ctime>

// Numbers the point-to-point sessions of the process.
std::atomic<unsigned int> g_dwPTOPUdpSessionIDBase(0);

namespace {

CChannel *CheckedChannel(CChannel *pChannel)
{
	if (pChannel == nullptr)
		DESIGN_ERROR("CZQWControl can't use NULL channel");
	return pChannel;
}

}

CPTOPUdpSession::CPTOPUdpSession(CReactor *pReactor, CChannel *pChannel, int nBufferSize)
	: CEventHandler(pReactor), m_nSessionID(0), m_pChannel(CheckedChannel(pChannel)), m_pChannelProtocol(nullptr),
	  m_pCallback(nullptr), m_bSuspendRead(false)
{
	unsigned int nCount = ++g_dwPTOPUdpSessionIDBase;
	// For example, time 1000 and count 3 give (1000 << 16) + 3 = 65536003. A count above 65535
	// spills into the time bits.
	m_nSessionID = (static_cast<unsigned int>(time(nullptr)) << 16) + nCount;
	m_pChannelProtocol = new CPTOPUdpChannelProtocol(pReactor, pChannel, nBufferSize);
	m_pChannelProtocol->SetEventHandler(this);
}

CPTOPUdpSession::~CPTOPUdpSession()
{
	// The protocol is deleted first because it uses the channel without owning it. The channel is
	// then closed and its log closed before it is deleted.
	delete m_pChannelProtocol;
	m_pChannel->Disconnect();
	CloseChannelLogFile();
	delete m_pChannel;
}

int CPTOPUdpSession::HandleInput()
{
	return m_pChannelProtocol->HandleInput();
}

int CPTOPUdpSession::HandleOutput()
{
	return m_pChannelProtocol->HandleOutput();
}

void CPTOPUdpSession::OnTimer(int)
{
}

void CPTOPUdpSession::GetIds(int *pReadId, int *pWriteId)
{
	m_pChannelProtocol->GetIds(pReadId, pWriteId);
	// A suspended read overrides the protocol's read id, so the session gets no input events.
	if (m_bSuspendRead.load())
		*pReadId = 0;
}

int CPTOPUdpSession::HandleEvent(int nEventID, unsigned int, void *)
{
	switch (nEventID) {
	case EVENT_CHANNEL_READ_ERROR:
	case EVENT_CHANNEL_WRITE_ERROR:
		Disconnect(nEventID);
		break;
	case EVENT_PTOP_SESSION_DELETE:
		delete this;
		break;
	default:
		break;
	}
	return 0;
}

void CPTOPUdpSession::Disconnect(int nReason)
{
	m_pChannel->Disconnect();
	// The callback runs before delete this, while the session and its channel are still valid.
	OnChannelLost(nReason);
	delete this;
}

void CPTOPUdpSession::OnChannelLost(int nReason)
{
	if (m_pCallback != nullptr)
		m_pCallback->OnSessionDisconnected(this, nReason);
}

bool CPTOPUdpSession::OpenChannelLogFile(const char *pszPrefix, const char *pszName)
{
	return m_pChannel->OpenOwnLogFile(pszPrefix, pszName);
}

void CPTOPUdpSession::CloseChannelLogFile()
{
	m_pChannel->CloseOwnLogFile();
}

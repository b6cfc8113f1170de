/*
 * Two reactor handlers, each owning the server it is given. The stream handler accepts a new
 * channel on every input and passes it to OnConnected. The datagram handler accepts its single
 * channel at construction and passes that same channel on every input.
 */
#include "Channel.h"
#include "ServerBase.h"

CListenCtrl::CListenCtrl(CReactor *pReactor, CServerBase *pServer) : CEventHandler(pReactor), m_pServer(pServer)
{
}

CListenCtrl::~CListenCtrl()
{
	delete m_pServer;
}

int CListenCtrl::HandleInput()
{
	CChannel *pChannel = m_pServer->Accept(0);
	// -1 is returned to the reactor when Accept yields no channel.
	if (pChannel == nullptr)
		return -1;
	return OnConnected(pChannel);
}

void CListenCtrl::GetIds(int *pReadId, int *pWriteId)
{
	*pReadId = m_pServer->GetId();
	*pWriteId = 0;
}

CUdpListenCtrl::CUdpListenCtrl(CReactor *pReactor, CServerBase *pServer)
	: CEventHandler(pReactor), m_pChannel(pServer->Accept(0)), m_pServer(pServer)
{
}

CUdpListenCtrl::~CUdpListenCtrl()
{
	delete m_pChannel;
	delete m_pServer;
}

int CUdpListenCtrl::HandleInput()
{
	return OnConnected(m_pChannel);
}

void CUdpListenCtrl::GetIds(int *pReadId, int *pWriteId)
{
	*pReadId = m_pChannel != nullptr ? m_pChannel->GetSelectId() : 0;
	*pWriteId = 0;
}

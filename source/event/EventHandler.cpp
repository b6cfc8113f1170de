/*
 * Provides default handler hooks that do nothing, and forwards timer and event calls to the bound
 * reactor with the handler itself as target.
 */
#include "EventHandler.h"
#include "Reactor.h"

CEventHandler::CEventHandler(CReactor *pReactor) : m_pReactor(pReactor)
{
}

CEventHandler::~CEventHandler()
{
	m_pReactor->RemoveTimer(this, 0);
	m_pReactor->RemoveIO(this);
	// Queued events for this handler are readdressed to the dispatcher, so none reaches the
	// destroyed object.
	m_pReactor->ClearEvent(this);
}

int CEventHandler::HandleInput()
{
	return 0;
}

int CEventHandler::HandleOutput()
{
	return 0;
}

void CEventHandler::OnTimer(int)
{
}

int CEventHandler::HandleEvent(int, unsigned int, void *)
{
	return 0;
}

void CEventHandler::GetIds(int *, int *)
{
}

void CEventHandler::SetTimer(int nIDEvent, int nElapse)
{
	m_pReactor->RegisterTimer(this, nIDEvent, nElapse);
}

void CEventHandler::KillTimer(int nIDEvent)
{
	m_pReactor->RemoveTimer(this, nIDEvent);
}

bool CEventHandler::PostEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	return m_pReactor->PostEvent(this, nEventID, dwParam, pParam);
}

int CEventHandler::SendEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	return m_pReactor->SendEvent(this, nEventID, dwParam, pParam);
}

#include "TimerHeap.h"
#include "EventHandler.h"

#include <cstddef>

namespace {

const unsigned int REBASE_AFTER_MS = 86400000u;

}

CTimerQueue::~CTimerQueue()
{
}

CTimerHeap::CTimerHeap(unsigned int nBase) : m_nElapsed(0), m_nBase(nBase)
{
}

CTimerHeap::~CTimerHeap()
{
}

void CTimerHeap::RegisterTimer(CEventHandler *pEventHandler, int nIDEvent, int nElapse)
{
	CTimerHeapNode node;
	node.m_pEventHandler = pEventHandler;
	node.m_nIDEvent = nIDEvent;
	node.m_nElapse = nElapse;
	node.m_nExpire = m_nElapsed + static_cast<unsigned int>(nElapse);
	push(node);
}

void CTimerHeap::RemoveTimer(CEventHandler *pEventHandler, int nIDEvent)
{
	for (CTimerHeapNode &node : c) {
		if (node.m_pEventHandler == pEventHandler && (nIDEvent == 0 || node.m_nIDEvent == nIDEvent))
			node.m_pEventHandler = NULL;
	}
}

void CTimerHeap::Expire(unsigned int nClock)
{
	SyncTime(nClock);
	size_t n = size();
	while (n > 0 && top().m_nExpire <= m_nElapsed) {
		CTimerHeapNode node = top();
		pop();
		n--;
		if (node.m_pEventHandler != NULL) {
			// Re-armed first, so that OnTimer may cancel or replace it.
			node.m_nExpire = m_nElapsed + static_cast<unsigned int>(node.m_nElapse);
			push(node);
			node.m_pEventHandler->OnTimer(node.m_nIDEvent);
		}
	}
}

bool CTimerHeap::CheckExpire(unsigned int)
{
	return !empty() && top().m_nExpire <= m_nElapsed;
}

void CTimerHeap::SyncTime(unsigned int nClock)
{
	m_nElapsed = nClock - m_nBase;
	if (m_nElapsed <= REBASE_AFTER_MS)
		return;
	// Every timer keeps its remaining time and the due ones stay due. The
	// shift is the same for all and keeps their order, so the heap stays a
	// heap.
	for (CTimerHeapNode &node : c)
		node.m_nExpire = node.m_nExpire < m_nElapsed ? 0 : node.m_nExpire - m_nElapsed;
	m_nBase += m_nElapsed;
	m_nElapsed = 0;
}

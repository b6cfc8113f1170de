/*
 * Keeps the handler list for socket readiness. RemoveIO only empties matching entries and marks
 * the list, so a pass that is walking it keeps valid iterators; PurgeIOList erases the empty
 * entries before the next pass.
 */
#include "Reactor.h"

CReactor::CReactor() : m_bIOListChanged(false), m_bSpeciaFlag(false)
{
}

CReactor::~CReactor()
{
}

void CReactor::RegisterIO(CEventHandler *pEventHandler)
{
	m_IOList.push_back(pEventHandler);
}

void CReactor::RemoveIO(CEventHandler *pEventHandler)
{
	for (CEventHandler *&pEntry : m_IOList) {
		if (pEntry == pEventHandler)
			pEntry = NULL;
	}
	m_bIOListChanged = true;
}

void CReactor::PurgeIOList()
{
	if (!m_bIOListChanged)
		return;
	m_IOList.remove(static_cast<CEventHandler *>(NULL));
	m_bIOListChanged = false;
}

void CReactor::SetSpeciaFlag(bool bFlag)
{
	m_bSpeciaFlag = bFlag;
}

bool CReactor::GetSpeciaFlag()
{
	return m_bSpeciaFlag;
}

bool CReactor::HandleOtherTask()
{
	if (!m_queue.Empty())
		return true;
	return m_pTimerQueue->CheckExpire(GetMilTime());
}

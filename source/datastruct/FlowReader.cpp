// FlowReader.cpp: the flow reader.
#include "FlowReader.h"

#include "Package.h"

CFlowReader::CFlowReader()
	: m_pFlow(nullptr), m_nCommPhaseNo(0), m_nNextId(0)
{
}

CFlowReader::~CFlowReader()
{
}

int CFlowReader::AttachFlow(CReadOnlyFlow *pFlow, int nStartId)
{
	m_pFlow = pFlow;
	m_nCommPhaseNo = pFlow->GetCommPhaseNo();
	m_nNextId = nStartId;
	return 0;
}

CReadOnlyFlow *CFlowReader::DetachFlow()
{
	CReadOnlyFlow *pFlow = m_pFlow;
	m_pFlow = nullptr;
	return pFlow;
}

bool CFlowReader::ReadyForNext()
{
	unsigned short nCommPhaseNo = m_pFlow->GetCommPhaseNo();
	if (nCommPhaseNo != m_nCommPhaseNo) {
		m_nCommPhaseNo = nCommPhaseNo;
		// A new phase means the flow was emptied, so the start id no longer applies and reading
		// restarts at id 0.
		m_nNextId = 0;
	}
	return m_nNextId < m_pFlow->GetCount();
}

int CFlowReader::GetNext(void *pObject, int nLength)
{
	if (m_pFlow == nullptr || !ReadyForNext()) {
		return -1;
	}
	int nResult = m_pFlow->Get(m_nNextId, pObject, nLength);
	if (nResult >= 0) {
		// The id advances only on success, so an object the flow refused is asked for again by the
		// next call.
		m_nNextId++;
	}
	return nResult;
}

bool CFlowReader::GetNext(CPackage *pPackage)
{
	// The whole window is offered as the buffer. On success the window is narrowed to the object's
	// length before the package takes in its header.
	int nResult = GetNext(pPackage->m_pHead, pPackage->Length());
	if (nResult < 0) {
		return false;
	}
	pPackage->Truncate(nResult);
	pPackage->ValidPackage();
	return true;
}

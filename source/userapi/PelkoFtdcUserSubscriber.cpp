// PelkoFtdcUserSubscriber.cpp: in-order delivery and the query gate.
#include "PelkoFtdcUserSubscriber.h"

#include "PelkoFtdcUserApiImplBase.h"

namespace {

time_t WallClock()
{
	return time(nullptr);
}

// Answers to the two queries that leave without the gate.
const unsigned int TID_RSP_QRY_MAX_ORDER_VOLUME = 0x4012;
const unsigned int TID_RSP_QRY_MAX_ORDER_VOLUME_WITH_PRICE = 0x4025;

} // namespace

time_t (*CPelkoFtdcUserSubscriber::s_pClock)() = WallClock;

CPelkoFtdcUserSubscriber::CPelkoFtdcUserSubscriber(CPelkoFtdcUserApiImplBase *pEngine, CFlow *pFlow,
						   unsigned short nSeries)
	: m_pFlow(pFlow), m_nSequenceSeries(nSeries), m_pEngine(pEngine), m_ResumeType(PELKO_TERT_RESUME),
	  m_nWindowSize(0), m_nQueryFreq(0), m_nTimeout(0), m_nQueriesThisSecond(0), m_CurrentSecond(0)
{
	// Only the query series is gated: one query may wait for its answer, one query may leave per
	// second, and a waiting query counts as timed out after 30 seconds. Every other series keeps
	// zeros.
	if (nSeries == SERIES_QUERY) {
		m_nWindowSize = 1;
		m_nQueryFreq = 1;
		m_nTimeout = 30;
	}
}

CPelkoFtdcUserSubscriber::~CPelkoFtdcUserSubscriber()
{
}

void CPelkoFtdcUserSubscriber::SetCommPhaseNo(unsigned short nCommPhaseNo)
{
	if (m_pFlow != nullptr)
		m_pFlow->SetCommPhaseNo(nCommPhaseNo);
}

unsigned short CPelkoFtdcUserSubscriber::GetSequenceSeries()
{
	return m_nSequenceSeries;
}

int CPelkoFtdcUserSubscriber::GetReceivedCount()
{
	// With no flow the count stays 0, so HandleMessage accepts only sequence number 1.
	return m_pFlow != nullptr ? m_pFlow->GetCount() : 0;
}

void CPelkoFtdcUserSubscriber::HandleMessage(CFTDCPackage *pPackage)
{
	{
		// The lock covers the sequence check and the window update but not the dispatch below.
		CMutexGuard<CMutex> guard(m_lock);
		// In unsigned arithmetic: a count that a dissemination notice set
		// to the largest int is followed by 0x80000000.
		if (pPackage->GetSequenceNumber() != static_cast<unsigned int>(GetReceivedCount()) + 1u)
			return;
		// The last package of a query answer frees the oldest place in the window. The two
		// max-order-volume answers are left out because their queries never took a place.
		if (m_nSequenceSeries == SERIES_QUERY && pPackage->GetChain() == FTDC_CHAIN_LAST &&
		    pPackage->GetTID() != TID_RSP_QRY_MAX_ORDER_VOLUME &&
		    pPackage->GetTID() != TID_RSP_QRY_MAX_ORDER_VOLUME_WITH_PRICE && !m_Window.empty())
			m_Window.pop_front();
	}
	// The package is dispatched before it is counted, so the next expected number goes up only
	// after the engine has handled this one.
	m_pEngine->HandleResponse(pPackage, m_nSequenceSeries);
	if (m_pFlow == nullptr)
		return;
	// The package with its FTDC header, which lies in front of the window.
	bool header = pPackage->Push(FTDC_HEADER_LENGTH) != nullptr;
	m_pFlow->Append(pPackage->m_pHead, static_cast<int>(pPackage->m_pTail - pPackage->m_pHead));
	if (header)
		pPackage->Pop(FTDC_HEADER_LENGTH);
}

int CPelkoFtdcUserSubscriber::AddOneToFlow()
{
	CMutexGuard<CMutex> guard(m_lock);
	time_t now = s_pClock();
	// When the window is full, the oldest query decides. With a window of 1, a timeout of 30 and
	// the oldest query granted at second 100, a call at 130 is refused, while a call at 131 drops
	// that query and goes on.
	if (static_cast<int>(m_Window.size()) >= m_nWindowSize && !m_Window.empty()) {
		if (now - m_Window.front() <= m_nTimeout)
			return QUERY_WINDOW_FULL;
		m_Window.pop_front();
	}
	// Queries are counted per wall-clock second. With a frequency of 1, a second grant within the
	// same second returns -3.
	if (now == m_CurrentSecond) {
		if (m_nQueriesThisSecond >= m_nQueryFreq)
			return QUERY_RATE_EXCEEDED;
		m_nQueriesThisSecond++;
	} else {
		// The first grant in a new second restarts the count at 1 for this grant.
		m_nQueriesThisSecond = 1;
		m_CurrentSecond = now;
	}
	m_Window.push_back(now);
	return 0;
}

void CPelkoFtdcUserSubscriber::TakeBackOne()
{
	CMutexGuard<CMutex> guard(m_lock);
	// Undoes the latest grant only: the newest window entry and one count. m_CurrentSecond is left
	// as it is.
	if (!m_Window.empty())
		m_Window.pop_back();
	if (m_nQueriesThisSecond > 0)
		m_nQueriesThisSecond--;
}

void CPelkoFtdcUserSubscriber::CleanControl()
{
	CMutexGuard<CMutex> guard(m_lock);
	m_Window.clear();
	m_nQueriesThisSecond = 0;
	// With m_CurrentSecond back at 0, the next grant starts a fresh second.
	m_CurrentSecond = 0;
}

void CPelkoFtdcUserSubscriber::SetQueryFreq(int nQueryFreq)
{
	CMutexGuard<CMutex> guard(m_lock);
	// The new limit applies from the next AddOneToFlow; queries already counted in this second
	// stay counted.
	m_nQueryFreq = nQueryFreq;
}

PELKO_TE_RESUME_TYPE CPelkoFtdcUserSubscriber::GetResumeType()
{
	// The resume type is atomic, so it is read and written without m_lock.
	return m_ResumeType.load();
}

void CPelkoFtdcUserSubscriber::SetResumeType(PELKO_TE_RESUME_TYPE type)
{
	m_ResumeType.store(type);
}

void CPelkoFtdcUserSubscriber::MoveTo(int nCount)
{
	if (m_pFlow != nullptr)
		m_pFlow->Truncate(nCount);
}

int CPelkoFtdcUserSubscriber::GetWindowUsed()
{
	CMutexGuard<CMutex> guard(m_lock);
	return static_cast<int>(m_Window.size());
}

// PelkoFtdcUserSubscriber.h: the engine's end of one sequence series of the
// front (1 dialog answers, 2 private topic, 3 public topic, 4 query answers).
// It takes only the next package of its series, hands it to the engine's
// dispatcher and counts it in its flow. The query subscriber also gates the
// queries: how many may wait for their answer and how many may leave per
// second.
#ifndef PELKO_PELKOFTDCUSERSUBSCRIBER_H
#define PELKO_PELKOFTDCUSERSUBSCRIBER_H

#include "FTDCSession.h"
#include "Flow.h"
#include "Mutex.h"
#include "PelkoFtdcUserApi.h"

#include <atomic>
#include <ctime>
#include <deque>

class CPelkoFtdcUserApiImplBase;

// Series of the two subscribers every engine has.
const unsigned short SERIES_DIALOG = 1;
const unsigned short SERIES_PRIVATE = 2;
const unsigned short SERIES_PUBLIC = 3;
const unsigned short SERIES_QUERY = 4;

// Results of the query gate.
const int QUERY_WINDOW_FULL = -2;
const int QUERY_RATE_EXCEEDED = -3;

class CPelkoFtdcUserSubscriber : public CFTDCSubscriber
{
public:
	CPelkoFtdcUserSubscriber(CPelkoFtdcUserApiImplBase *pEngine, CFlow *pFlow, unsigned short nSeries);
	virtual ~CPelkoFtdcUserSubscriber();

	virtual void SetCommPhaseNo(unsigned short nCommPhaseNo);
	virtual unsigned short GetSequenceSeries();
	virtual int GetReceivedCount();
	// On the reactor thread: the package whose number is the count plus 1
	// goes to the dispatcher, then is counted; any other is dropped.
	virtual void HandleMessage(CFTDCPackage *pPackage);

	// The query gate: 0 granted (the query enters the window), -2 window
	// full, -3 rate exceeded. A refusal changes nothing.
	int AddOneToFlow();
	// Takes back the latest grant of AddOneToFlow (its query was not
	// queued).
	void TakeBackOne();
	// Empties the window and the rate counters.
	void CleanControl();
	void SetQueryFreq(int nQueryFreq);
	PELKO_TE_RESUME_TYPE GetResumeType();
	void SetResumeType(PELKO_TE_RESUME_TYPE type);
	// Sets the flow's count.
	void MoveTo(int nCount);

	CFlow *GetFlow() { return m_pFlow; }
	// Queries in the window (for the engine's diagnostics and tests).
	int GetWindowUsed();

	// Wall-clock seconds the gate uses; tests replace it.
	static time_t (*s_pClock)();

private:
	CFlow *m_pFlow;
	unsigned short m_nSequenceSeries;
	CPelkoFtdcUserApiImplBase *m_pEngine;
	std::atomic<PELKO_TE_RESUME_TYPE> m_ResumeType;
	int m_nWindowSize;
	int m_nQueryFreq;
	int m_nTimeout;
	std::deque<time_t> m_Window;
	int m_nQueriesThisSecond;
	time_t m_CurrentSecond;
	CMutex m_lock;
};

#endif

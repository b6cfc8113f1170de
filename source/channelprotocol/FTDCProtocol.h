// FTDCProtocol.h: the FTDC layer. It checks the FTDC header of each received
// package, hands a package of a subscribed sequence series to that series'
// subscriber (only the next one in sequence) and every other package to its
// package handler (the session), and publishes local flows to the peer,
// stamping each package with its series and its number in the flow.
#ifndef PELKO_FTDCPROTOCOL_H
#define PELKO_FTDCPROTOCOL_H

#include "FTDCPackage.h"
#include "Flow.h"
#include "FlowReader.h"
#include "HashMap.h"
#include "Protocol.h"

// Sent to the event handler when a received package's content length does
// not match its bytes.
const int EVENT_FTDC_ERROR_PACKAGE = 0xA001;
// The most packages one publishing pass sends per published flow.
const int FTDC_PUBLISH_PASS_MAX = 40;
// Head room of a publish end point's package.
const int FTDC_PUBLISH_HEAD_ROOM = 1000;

// The receiving end of one sequence series, implemented by the user of the
// session: it takes the packages of its series in order and counts them.
class CFTDCSubscriber
{
public:
	virtual ~CFTDCSubscriber();
	virtual void SetCommPhaseNo(unsigned short nCommPhaseNo) = 0;
	// The series it subscribes.
	virtual unsigned short GetSequenceSeries() = 0;
	// The packages of the series taken so far; the next one taken is
	// numbered one more.
	virtual int GetReceivedCount() = 0;
	// The next package of the series.
	virtual void HandleMessage(CFTDCPackage *pPackage) = 0;
};

class CFTDCSubEndPoint
{
public:
	explicit CFTDCSubEndPoint(CFTDCSubscriber *pSubscriber);
	virtual ~CFTDCSubEndPoint();

	// 0 when the package was the next of the series and went to the
	// subscriber; -1 when refused (a repeat or a gap).
	int HandlePackage(CFTDCPackage *pPackage);
	CFTDCSubscriber *GetSubscriber() const { return m_pSubscriber; }

private:
	CFTDCSubscriber *m_pSubscriber;
};

class CFTDCPubEndPoint
{
public:
	// The flow (not owned), its series, the number of its objects that count
	// as sent, and the layer to send through.
	CFTDCPubEndPoint(CReadOnlyFlow *pFlow, unsigned short nSequenceSeries, int nStartId, CProtocol *pSendProtocol);
	virtual ~CFTDCPubEndPoint();

	// Sends up to 40 packages; the number sent. A send that fails ends the
	// pass, and that package is not sent again.
	int PublishSend();
	void MoveTo(int nId);
	// The next object of the flow in the end point's package, stamped with
	// the series and its number; null when the flow has no more.
	CFTDCPackage *GetNextDataPackage();
	CReadOnlyFlow *GetFlow() const { return m_pFlow; }

private:
	unsigned short m_nSequenceSeries;
	CReadOnlyFlow *m_pFlow;
	CProtocol *m_pSendProtocol;
	CFTDCPackage m_package;
	CFlowReader m_reader;
};

class CFTDCProtocol : public CProtocol
{
public:
	explicit CFTDCProtocol(CReactor *pReactor);
	~CFTDCProtocol() override;

	// Hands the package to its series' subscriber or to the package
	// handler; always 0, so that the package is consumed.
	int Pop(CPackage *pPackage) override;
	// The content length did not match: EVENT_FTDC_ERROR_PACKAGE.
	int OnRecvErrorPackage(CPackage *pPackage) override;

	// The first subscriber of a series keeps it.
	void RegisterSubscriber(CFTDCSubscriber *pSubscriber);
	void UnRegisterSubscriber(CFTDCSubscriber *pSubscriber);
	CFTDCSubEndPoint *GetSubEndPoint(unsigned short nSequenceSeries);
	CFTDCPubEndPoint *GetPubEndPoint(unsigned short nSequenceSeries);

	// Publishes the flow under the series from the start id; a series
	// already published keeps its flow and moves to the start id.
	void Publish(CReadOnlyFlow *pFlow, unsigned short nSequenceSeries, int nStartId);
	void UnPublish(unsigned short nSequenceSeries);
	// One publishing pass over every published flow.
	void PublishSend();
	void SetCommPhaseNo(unsigned short nCommPhaseNo);
	// Deletes every end point.
	void Clear();

private:
	CHashMap<unsigned short, CFTDCSubEndPoint *, HashInt> m_subEndPoints;
	CHashMap<unsigned short, CFTDCPubEndPoint *, HashInt> m_pubEndPoints;
};

#endif

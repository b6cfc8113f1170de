// PelkoFtdcUserApiImpl.h: the user API object. The engine base does the
// sessions, flows and login; this class adds one request builder per request
// the engine leaves to it and the dispatcher of the packages from the front.
// Both are generated from the tables in tables/ (the members in
// PelkoFtdcUserApiImplMembers.inc, the bodies in the build tree); what is
// written here is the builders' template and the readers the handlers share.
#ifndef PELKO_FTDC_USERAPI_IMPL_H
#define PELKO_FTDC_USERAPI_IMPL_H

#ifdef PELKO_USERAPI_BASE_HEADER
#include PELKO_USERAPI_BASE_HEADER
#else
#include "PelkoFtdcUserApiImplBase.h"
#endif

#include "FtdData.h"
#include "Mutex.h"
#include "PelkoFtdcUserApi.h"

#include <cstring>

class CSelectReactor;

// Version and chain of every request package.
const unsigned char USERAPI_REQUEST_VERSION = 16;
const unsigned char USERAPI_REQUEST_CHAIN = 'L';

// Reads one received package for a handler: the error field, then the fields
// of one record type in order. The last flag holds on the record after which
// no field of the type follows, in a package whose chain is 'L'.
class CResponseReader
{
public:
	// pDescribe: the record type (null: no records); withRspInfo: look up
	// the error field.
	CResponseReader(CFTDCPackage *pPackage, CFieldDescribe *pDescribe, bool withRspInfo)
		: m_it(pPackage->m_pHead, pPackage->m_pTail, pDescribe),
		  m_pRspInfo(nullptr),
		  m_nRequestID((int)pPackage->GetRequestId()),
		  m_bChainLast(pPackage->GetChain() == 'L'),
		  m_bDelivered(false),
		  m_bRecords(pDescribe != nullptr)
	{
		if (withRspInfo &&
			pPackage->GetSingleField(&CFTDRspInfoField::m_Describe, &m_RspInfo) > 0)
			m_pRspInfo = reinterpret_cast<CPelkoFtdcRspInfoField *>(&m_RspInfo);
	}

	// Decodes the next record into pRecord (a body shorter than the record
	// leaves the rest zero) and moves on; false when there is none.
	bool Next(void *pRecord)
	{
		if (!m_bRecords || m_it.m_pCurrData == nullptr)
			return false;
		m_it.Retrieve(pRecord);
		m_it.Next();
		return true;
	}

	bool IsLast() const { return m_bChainLast && m_it.m_pCurrData == nullptr; }
	CPelkoFtdcRspInfoField *RspInfo() const { return m_pRspInfo; }
	int RequestId() const { return m_nRequestID; }
	void Delivered() { m_bDelivered = true; }
	bool WasDelivered() const { return m_bDelivered; }

private:
	CNamedFieldIterator m_it;
	CFTDRspInfoField m_RspInfo;
	CPelkoFtdcRspInfoField *m_pRspInfo;
	int m_nRequestID;
	bool m_bChainLast;
	bool m_bDelivered;
	bool m_bRecords;
};

class CPelkoFtdcUserApiImpl : public CPelkoFtdcUserApiImplBase
{
public:
	CPelkoFtdcUserApiImpl(const char *pszFlowPath, CSelectReactor *pReactor, bool bIsUsingUdp,
		bool bIsMulticast)
		: CPelkoFtdcUserApiImplBase(pszFlowPath, pReactor, bIsUsingUdp, bIsMulticast)
	{
	}

	~CPelkoFtdcUserApiImpl() override {}

	// Hands the package to the handler of its transaction id; ids without
	// one are dropped.
	void HandleResponse(CFTDCPackage *pPackage, unsigned short nSequenceSeries) override;

#include "PelkoFtdcUserApiImplMembers.inc"

private:
	typedef int (CPelkoFtdcUserApiImplBase::*QueueOperation)();

	// Appends one field: the record encoded by its descriptor.
	void AppendRecord(CFieldDescribe *pDescribe, void *pRecord)
	{
		char *body = m_reqPackage.AllocField(pDescribe->m_FieldID,
			(unsigned short)pDescribe->m_StreamSize);
		if (body != nullptr)
			pDescribe->StructToStream((char *)pRecord, body);
	}

	// The request builder: the caller's record, copied into its twin, is the
	// one field of a package with the transaction id and the request id,
	// which the queue operation takes; its result is the builder's. A null
	// record gives REQUEST_NULL_RECORD (the engine's), with nothing locked,
	// touched or queued; so does a child made by fork, with
	// REQUEST_NOT_SENT.
	template <class Twin, class Record>
	int BuildRequest(unsigned int tid, Record *pRecord, int requestId, QueueOperation queue)
	{
		static_assert(sizeof(Twin) == sizeof(Record), "a record and its twin share a layout");
		if (!MadeInThisProcess())
			return REQUEST_NOT_SENT;
		if (pRecord == nullptr)
			return REQUEST_NULL_RECORD;
		Twin field;
		memcpy(static_cast<void *>(&field), pRecord, sizeof(field));
		return QueueFields(tid, requestId, queue, field);
	}

	// The same for a transfer request: the transfer header, then the body.
	template <class HeaderTwin, class Twin, class Header, class Record>
	int BuildRequest(unsigned int tid, Header *pHeader, Record *pRecord, int requestId,
		QueueOperation queue)
	{
		static_assert(sizeof(HeaderTwin) == sizeof(Header), "a record and its twin share a layout");
		static_assert(sizeof(Twin) == sizeof(Record), "a record and its twin share a layout");
		if (!MadeInThisProcess())
			return REQUEST_NOT_SENT;
		if (pHeader == nullptr || pRecord == nullptr)
			return REQUEST_NULL_RECORD;
		HeaderTwin header;
		memcpy(static_cast<void *>(&header), pHeader, sizeof(header));
		Twin field;
		memcpy(static_cast<void *>(&field), pRecord, sizeof(field));
		return QueueFields(tid, requestId, queue, header, field);
	}

	// Under the request lock: a package of the transaction id and the
	// request id with the twins given, in order, which the queue operation
	// takes.
	template <class... Twins>
	int QueueFields(unsigned int tid, int requestId, QueueOperation queue, Twins &...fields)
	{
		CMutexGuard<decltype(m_mutexRequest)> guard(m_mutexRequest);
		m_reqPackage.PreparePackage(tid, USERAPI_REQUEST_CHAIN, USERAPI_REQUEST_VERSION);
		m_reqPackage.SetRequestId((unsigned int)requestId);
		(AppendRecord(&Twins::m_Describe, &fields), ...);
		return (this->*queue)();
	}
};

#endif

// UserApiTestKit.h: what the tests of the request builders and the response
// dispatcher share: a callback object that records every callback, packages
// built field by field, and byte patterns for records.
#ifndef PELKO_USERAPI_TEST_KIT_H
#define PELKO_USERAPI_TEST_KIT_H

#include "PelkoFtdcUserApiImpl.h"
#include "ReferenceCodec.h"
#include "UserApiCatalogueList.h"

#include <cstring>
#include <string>
#include <vector>

// The slot of a callback, by name; -1 when there is none.
inline int CallbackSlot(const char *name)
{
	struct Row { int slot; const char *name; };
#define PELKO_KIT_CALLBACK_ROW(slot, name) {slot, #name},
	static const Row rows[] = {PELKO_USERAPI_FOR_EACH_CALLBACK(PELKO_KIT_CALLBACK_ROW)};
#undef PELKO_KIT_CALLBACK_ROW
	for (const Row &r : rows)
		if (strcmp(r.name, name) == 0)
			return r.slot;
	return -1;
}

// One callback as it arrived: the slot, the record's address and bytes, the
// error information, the request id and the last flag.
struct CSpiCall {
	int slot;
	const void *record;
	std::vector<char> bytes;
	const void *rspInfoPtr;
	CPelkoFtdcRspInfoField rspInfo;
	int requestId;
	bool isLast;
};

class CRecordingSpi : public CPelkoFtdcUserSpi
{
public:
	std::vector<CSpiCall> calls;

	void Add(int slot, const void *record, size_t size, CPelkoFtdcRspInfoField *pRspInfo,
		int requestId, bool isLast)
	{
		CSpiCall c;
		c.slot = slot;
		c.record = record;
		if (record != nullptr)
			c.bytes.assign((const char *)record, (const char *)record + size);
		c.rspInfoPtr = pRspInfo;
		memset(&c.rspInfo, 0, sizeof(c.rspInfo));
		if (pRspInfo != nullptr)
			c.rspInfo = *pRspInfo;
		c.requestId = requestId;
		c.isLast = isLast;
		calls.push_back(c);
	}

#define PELKO_KIT_RSP(slot, name, Public) \
	void name(Public *p, CPelkoFtdcRspInfoField *pRspInfo, int requestId, bool isLast) override \
	{ Add(slot, p, sizeof(Public), pRspInfo, requestId, isLast); }
#define PELKO_KIT_ERRRTN(slot, name, Public) \
	void name(Public *p, CPelkoFtdcRspInfoField *pRspInfo) override \
	{ Add(slot, p, sizeof(Public), pRspInfo, 0, false); }
#define PELKO_KIT_RTN(slot, name, Public) \
	void name(Public *p) override { Add(slot, p, sizeof(Public), nullptr, 0, false); }
	PELKO_USERAPI_FOR_EACH_RSP_CALLBACK(PELKO_KIT_RSP)
	PELKO_USERAPI_FOR_EACH_ERRRTN_CALLBACK(PELKO_KIT_ERRRTN)
	PELKO_USERAPI_FOR_EACH_RTN_CALLBACK(PELKO_KIT_RTN)
#undef PELKO_KIT_RSP
#undef PELKO_KIT_ERRRTN
#undef PELKO_KIT_RTN

	void OnFrontConnected() override { Add(CallbackSlot("OnFrontConnected"), nullptr, 0, nullptr, 0, false); }
	void OnFrontDisconnected(int) override { Add(CallbackSlot("OnFrontDisconnected"), nullptr, 0, nullptr, 0, false); }
	void OnHeartBeatWarning(int) override { Add(CallbackSlot("OnHeartBeatWarning"), nullptr, 0, nullptr, 0, false); }
	void OnRspError(CPelkoFtdcRspInfoField *pRspInfo, int requestId, bool isLast) override
	{
		Add(CallbackSlot("OnRspError"), nullptr, 0, pRspInfo, requestId, isLast);
	}
	void OnRspVerifyApiKey(CPelkoFtdcRspInfoField *pRspInfo, int requestId, bool isLast) override
	{
		Add(CallbackSlot("OnRspVerifyApiKey"), nullptr, 0, pRspInfo, requestId, isLast);
	}
};

// Fills a record with bytes that differ from member to member and from
// record to record: text members get text, a NUL and bytes after it;
// numbers get non-zero values.
inline void FillPattern(CFieldDescribe *pDescribe, void *pRecord, int seed)
{
	char *base = (char *)pRecord;
	memset(base, 0, pDescribe->m_StructSize);
	for (int i = 0; i < pDescribe->m_MemberCount; i++) {
		const CMemberDescribe &m = pDescribe->m_Members[i];
		char *p = base + m.m_StructOffset;
		for (int k = 0; k < m.m_Size; k++)
			p[k] = (char)(0x21 + (seed * 7 + i * 13 + k) % 90);
		if (m.m_Type == MT_STRING && m.m_Size > 2)
			p[m.m_Size / 2] = '\0';
	}
}

// The wire body of a record.
inline std::vector<char> Encode(CFieldDescribe *pDescribe, const void *pRecord)
{
	std::vector<char> body(pDescribe->m_StreamSize);
	std::vector<char> copy((const char *)pRecord, (const char *)pRecord + pDescribe->m_StructSize);
	pDescribe->StructToStream(copy.data(), body.data());
	return body;
}

// A body as a received record gives it back: every text member ends with a
// NUL in its last byte.
inline std::vector<char> AsReceived(CFieldDescribe *pDescribe, std::vector<char> body)
{
	ReferenceAsReceived(*pDescribe, body.data(), (int)body.size());
	return body;
}

// A received package: header fields and content, built field by field.
class CTestPackage
{
public:
	explicit CTestPackage(unsigned int tid, char chain = 'L', unsigned int requestId = 0)
	{
		m_package.ConstructAllocate(8000, 0);
		m_package.PreparePackage(tid, (unsigned char)chain, 16);
		m_package.SetRequestId(requestId);
	}

	// Appends a field with the given id and body.
	void AddField(unsigned short fieldID, const std::vector<char> &body)
	{
		char *p = m_package.AllocField(fieldID, (unsigned short)body.size());
		if (p != nullptr && !body.empty())
			memcpy(p, body.data(), body.size());
	}

	// Appends a record encoded by its descriptor; returns its body as the
	// receiver gives it back (AsReceived).
	std::vector<char> AddRecord(CFieldDescribe *pDescribe, const void *pRecord)
	{
		std::vector<char> body = Encode(pDescribe, pRecord);
		AddField(pDescribe->m_FieldID, body);
		return AsReceived(pDescribe, body);
	}

	// Appends raw bytes (a cut field, say).
	void AddBytes(const std::vector<char> &bytes)
	{
		memcpy(m_package.m_pTail, bytes.data(), bytes.size());
		m_package.m_pTail += bytes.size();
	}

	CFTDCPackage *Get() { return &m_package; }

private:
	CFTDCPackage m_package;
};

// The user API object on the stand-in engine.
class CTestUserApi : public CPelkoFtdcUserApiImpl
{
public:
	CTestUserApi() : CPelkoFtdcUserApiImpl("", nullptr, false, false) {}
	using CPelkoFtdcUserApiImpl::HandleResponse;
};

#endif

// The response dispatcher on a stand-in engine: which callback each incoming
// transaction id reaches, with which records, error information, request id
// and last flag; what goes to the engine; what is dropped.
#include "UserApiTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

class UserApiDispatch : public ::testing::Test
{
protected:
	void SetUp() override { m_api.m_pSpi = &m_spi; }

	CPelkoFtdcRspInfoField ErrorInfo(int id, const char *text)
	{
		CPelkoFtdcRspInfoField info;
		memset(&info, 0, sizeof(info));
		info.ErrorID = id;
		strncpy(info.ErrorMsg, text, sizeof(info.ErrorMsg) - 1);
		return info;
	}

	void AddError(CTestPackage &p, int id, const char *text)
	{
		CPelkoFtdcRspInfoField info = ErrorInfo(id, text);
		p.AddRecord(&CFTDRspInfoField::m_Describe, &info);
	}

	CTestUserApi m_api;
	CRecordingSpi m_spi;
};

enum Kind { RSP, ERRRTN, RTN, STORE };

struct Row {
	unsigned int tid;
	const char *callback;
	Kind kind;
	CFieldDescribe *twin;
};

// Rows copied from the incoming table description, apart from the tables.
const Row g_Known[] = {
	{0x100B, "OnRspDataDump", RSP, &CFTDSettlementRefField::m_Describe},
	{0x3003, "OnRspUserLogout", RSP, &CFTDUserLogoutField::m_Describe},
	{0x300F, "OnRspTradingAccountPasswordUpdate", RSP, &CFTDTradingAccountPasswordUpdateField::m_Describe},
	{0x4001, "OnRspOrderInsert", RSP, &CFTDInputOrderField::m_Describe},
	{0x4007, "OnRspOrderAction", RSP, &CFTDInputOrderActionField::m_Describe},
	{0x4012, "OnRspQryMaxOrderVolume", RSP, &CFTDQryMaxOrderVolumeField::m_Describe},
	{0x401F, "OnRspRemoveParkedOrder", RSP, &CFTDRemoveParkedOrderField::m_Describe},
	{0x4402, "OnRspSubMarketData", RSP, &CFTDSpecificInstrumentField::m_Describe},
	{0x4408, "OnRspUnSubMarketDataByExchange", RSP, &CFTDExchangeField::m_Describe},
	{0x5001, "OnRspInsProduct", RSP, &CFTDProductField::m_Describe},
	{0x60A0, "OnRspDelPositionProfitAlgorithm", RSP, &CFTDPositionProfitAlgorithmField::m_Describe},
	{0x60F0, "OnRspInsInvestorWithdrawAlgorithm", RSP, &CFTDInvestorWithdrawAlgorithmField::m_Describe},
	{0x628A, "OnRspUpdInstrumentMarginRateUL", RSP, &CFTDInstrumentMarginRateULField::m_Describe},
	{0x8003, "OnRspQryTrade", RSP, &CFTDTradeField::m_Describe},
	{0x8047, "OnRspQryForceClosePosition", RSP, &CFTDInvestorPositionField::m_Describe},
	{0x8070, "OnRspQryErrOrder", RSP, &CFTDErrOrderField::m_Describe},
	{0x8101, "OnRspHisQryOrder", RSP, &CFTDOrderField::m_Describe},
	{0x8108, "OnRspQryParkedOrderAction", RSP, &CFTDParkedOrderActionField::m_Describe},
	{0x8109, "OnRspQryTradingNotice", RSP, &CFTDTradingNoticeField::m_Describe},
	{0x8349, "OnRspQryMulticastInstrument", RSP, &CFTDMulticastInstrumentField::m_Describe},
	{0xF001, "OnRtnOrder", RTN, &CFTDOrderField::m_Describe},
	{0xF003, "OnErrRtnOrderInsert", ERRRTN, &CFTDInputOrderField::m_Describe},
	{0xF004, "OnErrRtnOrderAction", ERRRTN, &CFTDOrderActionField::m_Describe},
	{0xF009, "OnRtnTradingNotice", RTN, &CFTDTradingNoticeInfoField::m_Describe},
	{0xF018, "OnRtnForQuoteRsp", RTN, &CFTDForQuoteRspField::m_Describe},
	{0xF101, "OnRtnDepthMarketData", STORE, &CFTDDepthMarketDataField::m_Describe},
	{0xF104, "OnRtnInstrumentStatus", RTN, &CFTDInstrumentStatusField::m_Describe},
	{0xF20C, "OnErrRtnBankToFutureByFuture", ERRRTN, &CFTDReqTransferField::m_Describe},
	{0x18004, "OnRspCancelAccountByBank", RSP, &CFTDReqOpenAccountField::m_Describe},
	{0x18083, "OnRtnOpenAccountByFuture", RTN, &CFTDOpenAccountField::m_Describe},
	{0x18088, "OnErrRtnCancelAccountByFuture", ERRRTN, &CFTDReqCancelAccountField::m_Describe},
	{0x18547, "OnRspQryClassifiedInstrument", RSP, &CFTDInstrumentField::m_Describe},
	{0x18603, "OnRspQryRiskSettleProductStatus", RSP, &CFTDRiskSettleProductStatusField::m_Describe},
};

// Every id with records, from the tables.
#define TABLE_ROW(tid, kind, slot, Twin) {tid, slot, kind, &Twin::m_Describe},
struct TableRow {
	unsigned int tid;
	int slot;
	Kind kind;
	CFieldDescribe *twin;
};
const TableRow g_Table[] = {PELKO_USERAPI_FOR_EACH_INCOMING_RECORD(TABLE_ROW)};

// Sends one package with a patterned record (and an error field) and checks
// the one callback it makes.
void CheckOne(CTestUserApi &api, CRecordingSpi &spi, unsigned int tid, int slot, Kind kind,
	CFieldDescribe *twin, int seed)
{
	spi.calls.clear();
	api.m_stored.clear();
	std::vector<char> record(twin->m_StructSize);
	FillPattern(twin, record.data(), seed);
	CTestPackage p(tid, 'L', (unsigned int)(seed + 77));
	CPelkoFtdcRspInfoField info;
	memset(&info, 0, sizeof(info));
	info.ErrorID = seed;
	p.AddRecord(&CFTDRspInfoField::m_Describe, &info);
	std::vector<char> body = p.AddRecord(twin, record.data());
	api.HandleResponse(p.Get(), 0);
	ASSERT_EQ(spi.calls.size(), 1u);
	const CSpiCall &c = spi.calls[0];
	EXPECT_EQ(c.slot, slot);
	ASSERT_NE(c.record, nullptr);
	EXPECT_EQ(Encode(twin, c.bytes.data()), body);
	if (kind == RSP || kind == ERRRTN) {
		ASSERT_NE(c.rspInfoPtr, nullptr);
		EXPECT_EQ(c.rspInfo.ErrorID, seed);
	} else {
		EXPECT_EQ(c.rspInfoPtr, nullptr);
	}
	if (kind == RSP) {
		EXPECT_EQ(c.requestId, seed + 77);
		EXPECT_TRUE(c.isLast);
	}
	EXPECT_EQ(api.m_stored.size(), kind == STORE ? 1u : 0u);
}

TEST_F(UserApiDispatch, KnownIdsReachTheirCallback)
{
	int seed = 1;
	for (const Row &row : g_Known) {
		SCOPED_TRACE(row.callback);
		int slot = CallbackSlot(row.callback);
		ASSERT_GE(slot, 0);
		CheckOne(m_api, m_spi, row.tid, slot, row.kind, row.twin, seed++);
	}
}

TEST_F(UserApiDispatch, EveryIdOfTheTablesReachesItsCallback)
{
	int seed = 0;
	std::map<int, unsigned int> slots;
	for (const TableRow &row : g_Table) {
		SCOPED_TRACE(testing::Message() << std::hex << row.tid);
		CheckOne(m_api, m_spi, row.tid, row.slot, row.kind, row.twin, seed++);
		EXPECT_TRUE(slots.emplace(row.slot, row.tid).second) << "one id per callback";
	}
	EXPECT_EQ(slots.size(), 340u + 25u + 34u);
}

TEST_F(UserApiDispatch, EngineIdsGoToTheEngineWithTheSeries)
{
	struct EngineRow { unsigned int tid; const char *name; };
	const EngineRow rows[] = {
		{0x3001, "OnRspUserLogin"},
		{0x300B, "OnRspUserPasswordUpdate"},
		{0x3011, "OnRspAuthenticate"},
		{0xF102, "OnIntlRtnDissemination"},
		{0xF103, "OnIntlRtnDepthMarketData"},
	};
	for (const EngineRow &r : rows) {
		m_api.m_engineCalls.clear();
		CTestPackage p(r.tid);
		AddError(p, 0, "");
		m_api.HandleResponse(p.Get(), 4);
		ASSERT_EQ(m_api.m_engineCalls.size(), 1u) << r.name;
		EXPECT_EQ(m_api.m_engineCalls[0].name, r.name);
		EXPECT_EQ(m_api.m_engineCalls[0].series, 4);
		EXPECT_TRUE(m_spi.calls.empty()) << r.name;
	}
	// The same for the table's rows.
	int n = 0;
#define ENGINE_ROW(tid, kind, op) \
	if (std::string(#kind) == "ENGINE") { \
		m_api.m_engineCalls.clear(); \
		CTestPackage p(tid); \
		m_api.HandleResponse(p.Get(), 9); \
		ASSERT_EQ(m_api.m_engineCalls.size(), 1u); \
		EXPECT_EQ(m_api.m_engineCalls[0].name, #op); \
		n++; \
	}
	PELKO_USERAPI_FOR_EACH_INCOMING_OTHER(ENGINE_ROW)
	EXPECT_EQ(n, 5);
}

TEST_F(UserApiDispatch, ErrorResponse)
{
	CTestPackage withError(0x1, 'C', 31);
	AddError(withError, 12, "bad");
	m_api.HandleResponse(withError.Get(), 0);
	CTestPackage without(0x1, 'C', 32);
	m_api.HandleResponse(without.Get(), 0);
	ASSERT_EQ(m_spi.calls.size(), 2u);
	EXPECT_EQ(m_spi.calls[0].slot, CallbackSlot("OnRspError"));
	ASSERT_NE(m_spi.calls[0].rspInfoPtr, nullptr);
	EXPECT_EQ(m_spi.calls[0].rspInfo.ErrorID, 12);
	EXPECT_STREQ(m_spi.calls[0].rspInfo.ErrorMsg, "bad");
	EXPECT_EQ(m_spi.calls[0].requestId, 31);
	EXPECT_TRUE(m_spi.calls[0].isLast);
	EXPECT_EQ(m_spi.calls[1].slot, CallbackSlot("OnRspError"));
	EXPECT_EQ(m_spi.calls[1].rspInfoPtr, nullptr);
	EXPECT_EQ(m_spi.calls[1].requestId, 32);
	EXPECT_TRUE(m_spi.calls[1].isLast);
}

// Ids outside the table, between its ids, and ids that agree with a listed
// id in their low 16 bits only: nothing is called, nothing reaches the engine.
TEST_F(UserApiDispatch, OtherIdsAreDropped)
{
	const unsigned int ids[] = {0x0, 0x2, 0x3026, 0x3028, 0x4009, 0x6047, 0x20000, 0xFFFFFFFF,
		0x10001, 0x13001, 0x1F101, 0x1F103, 0x18003, 0x10000 + 0x8003, 0x7FFF8003};
	for (unsigned int tid : ids) {
		CTestPackage p(tid, 'L', 1);
		AddError(p, 1, "x");
		CPelkoFtdcTradeField rec;
		FillPattern(&CFTDTradeField::m_Describe, &rec, 1);
		p.AddRecord(&CFTDTradeField::m_Describe, &rec);
		CPelkoFtdcDepthMarketDataField depth;
		FillPattern(&CFTDDepthMarketDataField::m_Describe, &depth, 2);
		p.AddRecord(&CFTDDepthMarketDataField::m_Describe, &depth);
		m_api.HandleResponse(p.Get(), 0);
		EXPECT_TRUE(m_spi.calls.empty()) << std::hex << tid;
		EXPECT_TRUE(m_api.m_engineCalls.empty()) << std::hex << tid;
		EXPECT_TRUE(m_api.m_stored.empty()) << std::hex << tid;
		m_spi.calls.clear();
	}
}

// Three records with chain 'L': last flag on the third only; with another
// chain on none. Fields of other ids in between change nothing.
TEST_F(UserApiDispatch, LastFlagFollowsChainAndFollowingRecords)
{
	for (char chain : {'L', 'C'}) {
		m_spi.calls.clear();
		CTestPackage p(0x8003, chain, 55);
		CPelkoFtdcTradeField recs[3];
		std::vector<char> bodies[3];
		for (int i = 0; i < 3; i++) {
			FillPattern(&CFTDTradeField::m_Describe, &recs[i], 10 + i);
			bodies[i] = p.AddRecord(&CFTDTradeField::m_Describe, &recs[i]);
			p.AddField(0x7777, std::vector<char>(5, 'z'));
		}
		AddError(p, 3, "late");  // after the records: still found
		m_api.HandleResponse(p.Get(), 0);
		ASSERT_EQ(m_spi.calls.size(), 3u);
		for (int i = 0; i < 3; i++) {
			const CSpiCall &c = m_spi.calls[i];
			EXPECT_EQ(c.slot, CallbackSlot("OnRspQryTrade"));
			EXPECT_EQ(Encode(&CFTDTradeField::m_Describe, c.bytes.data()), bodies[i]);
			EXPECT_EQ(c.rspInfoPtr, m_spi.calls[0].rspInfoPtr);
			EXPECT_EQ(c.rspInfo.ErrorID, 3);
			EXPECT_EQ(c.requestId, 55);
			EXPECT_EQ(c.isLast, chain == 'L' && i == 2);
			// One buffer for every record of the package.
			EXPECT_EQ(c.record, m_spi.calls[0].record);
		}
	}
}

TEST_F(UserApiDispatch, PackagesWithoutRecords)
{
	struct Case {
		unsigned int tid;
		char chain;
		bool error;
		const char *callback;
		bool called;
	};
	const Case cases[] = {
		{0x8003, 'C', true, "OnRspQryTrade", true},    // error only: null record, last
		{0x8003, 'L', false, "OnRspQryTrade", true},   // nothing at all
		{0xF003, 'L', true, "OnErrRtnOrderInsert", true},
		{0xF003, 'L', false, "OnErrRtnOrderInsert", true},
		{0xF002, 'L', true, "OnRtnTrade", false},      // a notice without record: no call
		{0xF101, 'L', false, "OnRtnDepthMarketData", false},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.callback);
		m_spi.calls.clear();
		CTestPackage p(k.tid, k.chain, 8);
		if (k.error)
			AddError(p, 5, "e");
		p.AddField(0x7777, std::vector<char>(3, 'q'));
		m_api.HandleResponse(p.Get(), 0);
		if (!k.called) {
			EXPECT_TRUE(m_spi.calls.empty());
			continue;
		}
		ASSERT_EQ(m_spi.calls.size(), 1u);
		const CSpiCall &c = m_spi.calls[0];
		EXPECT_EQ(c.slot, CallbackSlot(k.callback));
		EXPECT_EQ(c.record, nullptr);
		EXPECT_EQ(c.rspInfoPtr != nullptr, k.error);
		if (k.error) {
			EXPECT_EQ(c.rspInfo.ErrorID, 5);
		}
		if (k.tid == 0x8003) {
			EXPECT_EQ(c.requestId, 8);
			EXPECT_TRUE(c.isLast);
		}
	}
}

// A field whose body runs past the content ends the records; one before it
// is delivered with the last flag. A first record cut off gives the call with
// a null record.
TEST_F(UserApiDispatch, CutFieldEndsTheRecords)
{
	CPelkoFtdcTradeField rec;
	FillPattern(&CFTDTradeField::m_Describe, &rec, 4);
	unsigned short id = CFTDTradeField::m_Describe.m_FieldID;
	std::vector<char> cut = {(char)(id >> 8), (char)(id & 0xFF), 0x01, 0x00, 'a', 'b'};

	CTestPackage p(0x8003, 'L', 1);
	std::vector<char> body = p.AddRecord(&CFTDTradeField::m_Describe, &rec);
	p.AddBytes(cut);
	m_api.HandleResponse(p.Get(), 0);
	ASSERT_EQ(m_spi.calls.size(), 1u);
	EXPECT_EQ(Encode(&CFTDTradeField::m_Describe, m_spi.calls[0].bytes.data()), body);
	EXPECT_TRUE(m_spi.calls[0].isLast);

	m_spi.calls.clear();
	CTestPackage q(0x8003, 'L', 2);
	q.AddBytes(cut);
	m_api.HandleResponse(q.Get(), 0);
	ASSERT_EQ(m_spi.calls.size(), 1u);
	EXPECT_EQ(m_spi.calls[0].record, nullptr);
	EXPECT_TRUE(m_spi.calls[0].isLast);
}

// A body shorter than the record fills the leading members and leaves the
// rest zero; the dispatcher reads nothing past the package's bytes (they lie
// in a block of exactly their size). A longer body's excess is ignored.
TEST_F(UserApiDispatch, ShortAndLongBodies)
{
	CFieldDescribe *d = &CFTDTradeField::m_Describe;
	CPelkoFtdcTradeField rec;
	FillPattern(d, &rec, 6);
	std::vector<char> full = Encode(d, &rec);
	for (int length : {0, 1, 5, d->m_StreamSize / 2, d->m_StreamSize - 1, d->m_StreamSize,
			 d->m_StreamSize + 9}) {
		SCOPED_TRACE(length);
		std::vector<char> body(full);
		body.resize(length, 'x');
		std::vector<char> wire = {(char)(d->m_FieldID >> 8), (char)(d->m_FieldID & 0xFF),
			(char)(length >> 8), (char)(length & 0xFF)};
		wire.insert(wire.end(), body.begin(), body.end());
		char *exact = (char *)malloc(wire.size());
		memcpy(exact, wire.data(), wire.size());
		CFTDCPackage package;
		package.SetData(exact, (int)wire.size());
		package.m_FTDCHeader.TransactionId = 0x8003;
		package.m_FTDCHeader.Chain = 'L';
		m_spi.calls.clear();
		m_api.HandleResponse(&package, 0);
		free(exact);
		ASSERT_EQ(m_spi.calls.size(), 1u);
		// What the record holds is what the leading members of the body
		// give; every member past the body is zero.
		CPelkoFtdcTradeField expect;
		memset(&expect, 0, sizeof(expect));
		std::vector<char> padded(full);
		int used = length < d->m_StreamSize ? length : d->m_StreamSize;
		for (int i = 0; i < d->m_MemberCount; i++) {
			const CMemberDescribe &m = d->m_Members[i];
			if (m.m_StreamOffset + m.m_Size > used)
				break;
			memcpy((char *)&expect + m.m_StructOffset, (char *)&rec + m.m_StructOffset, m.m_Size);
		}
		EXPECT_EQ(Encode(d, m_spi.calls[0].bytes.data()), AsReceived(d, Encode(d, &expect)));
	}
}

// Without a callback object nothing is called, but full depth records still
// reach the store, and the engine's ids still reach the engine.
TEST_F(UserApiDispatch, NoCallbackObject)
{
	m_api.m_pSpi = nullptr;
	CPelkoFtdcDepthMarketDataField depth[2];
	CTestPackage p(0xF101, 'L', 0);
	for (int i = 0; i < 2; i++) {
		FillPattern(&CFTDDepthMarketDataField::m_Describe, &depth[i], 20 + i);
		p.AddRecord(&CFTDDepthMarketDataField::m_Describe, &depth[i]);
	}
	m_api.HandleResponse(p.Get(), 0x1234);
	ASSERT_EQ(m_api.m_stored.size(), 2u);
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(Encode(&CFTDDepthMarketDataField::m_Describe, m_api.m_stored[i].data()),
			AsReceived(&CFTDDepthMarketDataField::m_Describe,
				Encode(&CFTDDepthMarketDataField::m_Describe, &depth[i])));
	EXPECT_EQ(m_api.m_engineCalls.back().series, 0x1234);

	for (unsigned int tid : {0x8003u, 0xF003u, 0x1u, 0xF002u}) {
		CTestPackage q(tid, 'L', 0);
		AddError(q, 1, "");
		m_api.HandleResponse(q.Get(), 0);
	}
	CTestPackage login(0x3001);
	m_api.HandleResponse(login.Get(), 0);
	EXPECT_EQ(m_api.m_engineCalls.back().name, "OnRspUserLogin");
	EXPECT_TRUE(m_spi.calls.empty());
}

// The answer to the key verification is accepted and makes no callback.
TEST_F(UserApiDispatch, VerifyApiKeyAnswerHasNoEffect)
{
	CTestPackage p(0x3028, 'L', 3);
	AddError(p, 0, "");
	m_api.HandleResponse(p.Get(), 0);
	EXPECT_TRUE(m_spi.calls.empty());
	EXPECT_TRUE(m_api.m_engineCalls.empty());
}

}

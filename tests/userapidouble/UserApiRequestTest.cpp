// The request builders on a stand-in engine that records what its queue
// operations receive: transaction id, chain, version, request id, the one
// field (two for the transfer requests), the queue, and the results.
// test-label: threads
#include "UserApiTestKit.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <thread>

namespace {

// One decoded field from a queued content area: its id and the bytes of its body.
struct CField {
	unsigned short id;
	std::vector<char> body;
};

// The fields of a queued content area, in order.
std::vector<CField> Fields(const std::vector<char> &content)
{
	// The content is copied first because the iterator is built from non-const pointers. Iteration
	// stops once m_pCurrData becomes null.
	std::vector<char> copy(content);
	std::vector<CField> out;
	CFieldTypeIterator it(copy.data(), copy.data() + copy.size());
	while (it.m_pCurrData != nullptr) {
		out.push_back(CField{it.m_CurrFieldID,
			std::vector<char>(it.m_pCurrData, it.m_pCurrData + it.m_CurrLength)});
		it.Next();
	}
	return out;
}

// A call of one builder through the interface, with a record of its type.
typedef std::function<int(CPelkoFtdcUserApi *, void *, int)> Call;

// One single-record builder: its name for traces, a call through the interface, the transaction id
// expected in the header, the describe giving its field id and stream layout, and the name of the
// queue operation it must use.
struct Row {
	const char *name;
	Call call;
	unsigned int tid;
	CFieldDescribe *twin;
	const char *queue;
};

// Captureless lambdas convert to the Call type. The record arrives as void* and is cast to the
// builder's public type, and #name gives the text used in SCOPED_TRACE.
#define ROW(name, Public, tid, Twin, queue) \
	{#name, [](CPelkoFtdcUserApi *p, void *r, int id) { return p->name((Public *)r, id); }, \
	 tid, &Twin::m_Describe, queue}

// The names of the queue operations, compared with the queue name stored in each CQueuedRequest.
const char *const DIALOG = "RequestToDialogFlow";
const char *const QUERY = "RequestToQueryFlow";
const char *const NOLIMIT = "RequestToQueryFlowWithOutFreqLimit";

// Rows copied from the request table description, apart from the tables.
const Row g_Known[] = {
	ROW(ReqDataDump, CPelkoFtdcSettlementRefField, 0x100A, CFTDSettlementRefField, DIALOG),
	ROW(ReqUserLogout, CPelkoFtdcUserLogoutField, 0x3002, CFTDUserLogoutField, DIALOG),
	ROW(ReqForceUserExit, CPelkoFtdcForceUserLogoutField, 0x300C, CFTDForceUserLogoutField, DIALOG),
	ROW(ReqUserLoginWithOTP, CPelkoFtdcReqUserLoginWithOTPField, 0x3023, CFTDReqUserLoginWithOTPField, DIALOG),
	ROW(ReqOrderInsert, CPelkoFtdcInputOrderField, 0x4000, CFTDInputOrderField, DIALOG),
	ROW(ReqOrderAction, CPelkoFtdcInputOrderActionField, 0x4006, CFTDInputOrderActionField, DIALOG),
	ROW(ReqParkedOrderInsert, CPelkoFtdcParkedOrderField, 0x4002, CFTDParkedOrderField, DIALOG),
	ROW(ReqQryMaxOrderVolume, CPelkoFtdcQryMaxOrderVolumeField, 0x4011, CFTDQryMaxOrderVolumeField, NOLIMIT),
	ROW(ReqRemoveParkedOrder, CPelkoFtdcRemoveParkedOrderField, 0x401D, CFTDRemoveParkedOrderField, DIALOG),
	ROW(ReqQryMaxOrderVolumeWithPrice, CPelkoFtdcQryMaxOrderVolumeWithPriceField, 0x4024, CFTDQryMaxOrderVolumeWithPriceField, NOLIMIT),
	ROW(ReqInsProduct, CPelkoFtdcProductField, 0x5000, CFTDProductField, DIALOG),
	ROW(ReqSyncCredit, CPelkoFtdcSyncDepositField, 0x60A7, CFTDSyncDepositField, DIALOG),
	ROW(ReqInsInvestorWithdrawAlgorithm, CPelkoFtdcInvestorWithdrawAlgorithmField, 0x60DF, CFTDInvestorWithdrawAlgorithmField, DIALOG),
	ROW(ReqUpdInstrumentMarginRateUL, CPelkoFtdcInstrumentMarginRateULField, 0x6280, CFTDInstrumentMarginRateULField, DIALOG),
	ROW(ReqQryOrder, CPelkoFtdcQryOrderField, 0x8000, CFTDQryOrderField, QUERY),
	ROW(ReqQryTrade, CPelkoFtdcQryTradeField, 0x8002, CFTDQryTradeField, QUERY),
	ROW(ReqQryForceClosePosition, CPelkoFtdcQryInvestorPositionField, 0x8046, CFTDQryInvestorPositionField, QUERY),
	ROW(ReqQryInvestorPositionCombineDetail, CPelkoFtdcQryInvestorPositionCombineDetailField, 0x8067, CFTDQryInvestorPositionCombineDetailField, QUERY),
	ROW(ReqQrySecAgentTradingAccount, CPelkoFtdcQryTradingAccountField, 0x80A3, CFTDQryTradingAccountField, QUERY),
	ROW(ReqQryMulticastInstrument, CPelkoFtdcQryMulticastInstrumentField, 0x8348, CFTDQryMulticastInstrumentField, QUERY),
	ROW(ReqHisQryOrder, CPelkoFtdcQryHisOrderField, 0x8100, CFTDQryHisOrderField, DIALOG),
	ROW(ReqQryContractBank, CPelkoFtdcQryContractBankField, 0x8103, CFTDQryContractBankField, QUERY),
	ROW(ReqQryTradingNotice, CPelkoFtdcQryTradingNoticeField, 0x8108, CFTDQryTradingNoticeField, QUERY),
	ROW(ReqQueryBrokerDeposit, CPelkoFtdcQueryBrokerDepositField, 0x810D, CFTDQueryBrokerDepositField, DIALOG),
	ROW(ReqQueryCFMMCTradingAccountToken, CPelkoFtdcQueryCFMMCTradingAccountTokenField, 0x811B, CFTDQueryCFMMCTradingAccountTokenField, DIALOG),
	ROW(ReqQryAccountregister, CPelkoFtdcQryAccountregisterField, 0x8202, CFTDQryAccountregisterField, QUERY),
	ROW(ReqCancelAccountByBank, CPelkoFtdcReqOpenAccountField, 0x18003, CFTDReqOpenAccountField, DIALOG),
	ROW(ReqCancelAccountByFuture, CPelkoFtdcReqCancelAccountField, 0x18084, CFTDReqCancelAccountField, DIALOG),
	ROW(ReqQueryAccountRelationByBank, CPelkoFtdcReqQueryAccountField, 0x1801B, CFTDReqQueryAccountField, DIALOG),
	ROW(ReqFutureSignOut, CPelkoFtdcFutureSignIOField, 0x18025, CFTDFutureSignIOField, DIALOG),
	ROW(ReqSyncKey, CPelkoFtdcReqSyncKeyField, 0x18036, CFTDReqSyncKeyField, DIALOG),
	ROW(ReqUserLoginSC, CPelkoFtdcReqUserLoginSCField, 0x1854A, CFTDReqUserLoginSCField, DIALOG),
	ROW(ReqQryRiskSettleProductStatus, CPelkoFtdcQryRiskSettleProductStatusField, 0x18602, CFTDQryRiskSettleProductStatusField, QUERY),
};

// Every builder of one record, from the tables.
#define TABLE_ROW(slot, name, tid, queue, Twin, Public) ROW(name, Public, tid, Twin, #queue),
// TABLE_ROW reorders the list's six arguments into ROW's order and turns the queue token into
// text, so table rows compare against the same strings as the hand-written rows.
const Row g_Table[] = {PELKO_USERAPI_FOR_EACH_BUILDER(TABLE_ROW)};

struct Transfer {
	const char *name;
	std::function<int(CPelkoFtdcUserApi *, CPelkoFtdcTransferHeaderField *, void *, int)> call;
	unsigned int tid;
	CFieldDescribe *twin;
};

#define TRANSFER(name, Public, tid, Twin) \
	{#name, [](CPelkoFtdcUserApi *p, CPelkoFtdcTransferHeaderField *h, void *r, int id) { \
		return p->name(h, (Public *)r, id); }, tid, &Twin::m_Describe}

// The four transfer builders take a transfer header ahead of the record. With the table's rows
// they make up the 334 builders counted below.
const Transfer g_Transfers[] = {
	TRANSFER(ReqTransferBankToFuture, CPelkoFtdcTransferBankToFutureReqField, 0x4015, CFTDTransferBankToFutureReqField),
	TRANSFER(ReqTransferFutureToBank, CPelkoFtdcTransferFutureToBankReqField, 0x4017, CFTDTransferFutureToBankReqField),
	TRANSFER(ReqTransferQryBank, CPelkoFtdcTransferQryBankReqField, 0x4019, CFTDTransferQryBankReqField),
	TRANSFER(ReqTransferQryDetail, CPelkoFtdcTransferQryDetailReqField, 0x401B, CFTDTransferQryDetailReqField),
};

class UserApiRequest : public ::testing::Test
{
protected:
	// Builds the row's request with a patterned record and checks the one
	// package queued.
	void Check(const Row &row, int requestId, int seed)
	{
		// Check requires exactly one new package per call. It compares the package's header, its
		// queue, that the mutex was held, a single field equal to the encoded record, and that the
		// caller's buffer was left unchanged.
		SCOPED_TRACE(row.name);
		std::vector<char> record(row.twin->m_StructSize);
		FillPattern(row.twin, record.data(), seed);
		std::vector<char> before(record);
		size_t queued = m_api.m_queued.size();
		// Using the seed as the queue result, which is 0 for the first table row, shows that the
		// builder returns whatever the queue operation returns rather than a fixed value.
		m_api.m_nQueueResult = seed;  // any result comes back unchanged
		EXPECT_EQ(row.call(&m_api, record.data(), requestId), seed);
		ASSERT_EQ(m_api.m_queued.size(), queued + 1);
		const CQueuedRequest &q = m_api.m_queued.back();
		EXPECT_EQ(q.queue, row.queue);
		EXPECT_TRUE(q.mutexHeld);
		EXPECT_EQ(q.header.TransactionId, row.tid);
		EXPECT_EQ(q.header.Chain, 'L');
		EXPECT_EQ(q.header.Version, 16);
		EXPECT_EQ((int)q.header.RequestId, requestId);
		std::vector<CField> fields = Fields(q.content);
		ASSERT_EQ(fields.size(), 1u);
		EXPECT_EQ(fields[0].id, row.twin->m_FieldID);
		EXPECT_EQ(fields[0].body, Encode(row.twin, record.data()));
		EXPECT_EQ(record, before) << "the caller's record is only read";
		// The body decodes back into the record, each text member ended by a
		// NUL in its last byte.
		std::vector<char> decoded(row.twin->m_StructSize);
		// Decoding and encoding again must give what AsReceived makes of the body, which is the
		// record with a NUL in the last byte of each text member.
		row.twin->StreamToStruct(decoded.data(), fields[0].body.data(), (int)fields[0].body.size());
		EXPECT_EQ(Encode(row.twin, decoded.data()), AsReceived(row.twin, fields[0].body));
	}

	CTestUserApi m_api;
};

TEST_F(UserApiRequest, KnownRowsBuildTheirPackage)
{
	int seed = 1;
	for (const Row &row : g_Known) {
		// Request ids run from 1001 up, one per row, with seeds 1, 2, 3 and so on.
		Check(row, 1000 + seed, seed);
		seed++;
	}
}

TEST_F(UserApiRequest, EveryBuilderOfTheTablesBuildsItsPackage)
{
	std::set<unsigned int> tids;
	int seed = 0;
	for (const Row &row : g_Table) {
		// seed * 3 - 500 covers negative and positive request ids. For example, seed 0 gives -500,
		// seed 166 gives -2, and seed 167 gives 1.
		Check(row, seed * 3 - 500, seed);
		tids.insert(row.tid);
		seed++;
	}
	// Equal sizes mean no two builders in the table share a transaction id.
	EXPECT_EQ(tids.size(), sizeof(g_Table) / sizeof(g_Table[0]));
	// The table's builders plus the four transfer builders must total 334, the same count the
	// engine test reaches.
	EXPECT_EQ(sizeof(g_Table) / sizeof(g_Table[0]) + 4, 334u);
}

TEST_F(UserApiRequest, RequestIdReachesTheHeaderUnchanged)
{
	// The list includes both extremes of int and a repeated 7, so neither the sign nor a repeated
	// id alters the header. g_Known[1] is ReqUserLogout.
	for (int id : {0, 1, -1, -2, INT_MAX, INT_MIN, 7, 7})
		Check(g_Known[1], id, 3);
}

TEST_F(UserApiRequest, QueueResultsComeBackUnchanged)
{
	// -1 no session, -2 window full, -3 limit reached: the builder passes
	// them on, and a refusal has no after-effect on the next request.
	for (int result : {-1, -2, -3, 0}) {
		m_api.m_nQueueResult = result;
		CPelkoFtdcQryOrderField rec;
		memset(&rec, 0, sizeof(rec));
		// The queue records the call even when its result is a refusal, so each pass adds one
		// package, four in total.
		EXPECT_EQ(m_api.ReqQryOrder(&rec, 5), result);
		// A null record returns REQUEST_NULL_RECORD before anything is queued, so these calls add
		// nothing to m_queued.
		EXPECT_EQ(m_api.ReqQryMaxOrderVolume(nullptr, 5), REQUEST_NULL_RECORD);
	}
	// Every request prepares the package again from empty.
	for (const CQueuedRequest &q : m_api.m_queued)
		EXPECT_EQ(Fields(q.content).size(), 1u);
	EXPECT_EQ(m_api.m_queued.size(), 4u);
}

TEST_F(UserApiRequest, TransferRequestsCarryTheHeaderFirst)
{
	int seed = 11;
	// The seed rises by 2 per transfer, so the header, using seed, and the record, using seed + 1,
	// never share a pattern. Every transfer request must go to the dialog queue with the header
	// field first and the record field second.
	for (const Transfer &t : g_Transfers) {
		SCOPED_TRACE(t.name);
		CPelkoFtdcTransferHeaderField header;
		FillPattern(&CFTDTransferHeaderField::m_Describe, &header, seed);
		std::vector<char> record(t.twin->m_StructSize);
		FillPattern(t.twin, record.data(), seed + 1);
		m_api.m_queued.clear();
		EXPECT_EQ(t.call(&m_api, &header, record.data(), -9), 0);
		ASSERT_EQ(m_api.m_queued.size(), 1u);
		const CQueuedRequest &q = m_api.m_queued[0];
		EXPECT_EQ(q.queue, DIALOG);
		EXPECT_EQ(q.header.TransactionId, t.tid);
		EXPECT_EQ((int)q.header.RequestId, -9);
		std::vector<CField> fields = Fields(q.content);
		ASSERT_EQ(fields.size(), 2u);
		EXPECT_EQ(fields[0].id, CFTDTransferHeaderField::m_Describe.m_FieldID);
		EXPECT_EQ(fields[0].body, Encode(&CFTDTransferHeaderField::m_Describe, &header));
		EXPECT_EQ(fields[1].id, t.twin->m_FieldID);
		EXPECT_EQ(fields[1].body, Encode(t.twin, record.data()));
		seed += 2;
	}
}

// A null record (or transfer header) is refused before the request mutex is
// taken: the shared package is left as it was and nothing is queued.
TEST_F(UserApiRequest, NullRecordsAreRefusedBeforeLocking)
{
	CPelkoFtdcTransferHeaderField header;
	memset(&header, 0, sizeof(header));
	CPelkoFtdcTransferBankToFutureReqField body;
	memset(&body, 0, sizeof(body));
	// The shared package is first given distinctive values 0x1234 and 'C'. Finding them unchanged
	// at the end shows that no refused call prepared it.
	m_api.m_reqPackage.PreparePackage(0x1234, 'C', 3);
	for (const Row &row : g_Table)
		EXPECT_EQ(row.call(&m_api, nullptr, 1), REQUEST_NULL_RECORD) << row.name;
	for (const Transfer &t : g_Transfers) {
		EXPECT_EQ(t.call(&m_api, nullptr, &body, 1), REQUEST_NULL_RECORD) << t.name;
		// All three null combinations are tried, so either missing pointer alone is enough to
		// refuse the call.
		EXPECT_EQ(t.call(&m_api, &header, nullptr, 1), REQUEST_NULL_RECORD) << t.name;
		EXPECT_EQ(t.call(&m_api, nullptr, nullptr, 1), REQUEST_NULL_RECORD) << t.name;
	}
	EXPECT_EQ(REQUEST_NULL_RECORD, -4);  // as the interface documents it
	// A lock count of zero shows the refusal happens before the request mutex is taken.
	EXPECT_EQ(m_api.m_mutexRequest.m_nLocks, 0);
	EXPECT_TRUE(m_api.m_queued.empty());
	EXPECT_EQ(m_api.m_reqPackage.GetTID(), 0x1234u);
	EXPECT_EQ(m_api.m_reqPackage.GetChain(), 'C');
}

// In a child made by fork every builder gives -1 at once, for a null record
// too: nothing is locked (the parent's threads may hold the lock for ever),
// touched or queued.
TEST_F(UserApiRequest, InAChildMadeByForkNothingIsBuilt)
{
	// Marks the object as made in another process, as in a child created by fork.
	m_api.m_bMadeInThisProcess = false;
	CPelkoFtdcTransferHeaderField header;
	memset(&header, 0, sizeof(header));
	CPelkoFtdcTransferBankToFutureReqField body;
	memset(&body, 0, sizeof(body));
	m_api.m_reqPackage.PreparePackage(0x1234, 'C', 3);
	for (const Row &row : g_Table) {
		std::vector<char> record(row.twin->m_StructSize);
		FillPattern(row.twin, record.data(), 5);
		EXPECT_EQ(row.call(&m_api, record.data(), 1), -1) << row.name;
		// A null record also gets -1 here instead of -4, so the process check runs before the null
		// check.
		EXPECT_EQ(row.call(&m_api, nullptr, 1), -1) << row.name;
	}
	for (const Transfer &t : g_Transfers) {
		EXPECT_EQ(t.call(&m_api, &header, &body, 1), -1) << t.name;
		EXPECT_EQ(t.call(&m_api, nullptr, nullptr, 1), -1) << t.name;
	}
	EXPECT_EQ(m_api.m_mutexRequest.m_nLocks, 0);
	EXPECT_TRUE(m_api.m_queued.empty());
	EXPECT_EQ(m_api.m_reqPackage.GetTID(), 0x1234u);
	EXPECT_EQ(m_api.m_reqPackage.GetChain(), 'C');
}

// Two callers at once: every package is whole and carries its caller's id.
TEST_F(UserApiRequest, ConcurrentCallersGetSeparatePackages)
{
	// The two threads use bases 0 and 100000, so their request ids, 0 to 199 and 100000 to 100199,
	// never overlap. Each thread keeps its own record on its stack.
	const int perThread = 200;
	auto run = [this](int base) {
		CPelkoFtdcQryTradeField rec;
		FillPattern(&CFTDQryTradeField::m_Describe, &rec, base);
		for (int i = 0; i < perThread; i++)
			m_api.ReqQryTrade(&rec, base + i);
	};
	std::thread a(run, 0), b(run, 100000);
	a.join();
	b.join();
	ASSERT_EQ(m_api.m_queued.size(), 2u * perThread);
	std::set<int> ids;
	for (const CQueuedRequest &q : m_api.m_queued) {
		EXPECT_TRUE(q.mutexHeld);
		EXPECT_EQ(q.header.TransactionId, 0x8002u);
		ASSERT_EQ(Fields(q.content).size(), 1u);
		ids.insert((int)q.header.RequestId);
	}
	// 400 distinct ids in 400 packages show that no package lost its caller's id or took the other
	// thread's id.
	EXPECT_EQ(ids.size(), 2u * perThread);
}

}

// The places of the user API's operations and callbacks in their virtual
// tables, which a program built against the headers relies on. With the
// Itanium ABI a pointer to a virtual member function holds 1 + 8 * slot.
#include "PelkoFtdcUserApi.h"
#include "UserApiCatalogueList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

template <class M>
long SlotOf(M member)
{
	// Itanium represents a pointer to member function as two words: a function pointer or
	// virtual-table offset, then a this-adjustment. The assert stops compilation on ABIs with any
	// other layout; word[1], the adjustment, is never read.
	static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "Itanium member function pointer");
	// The pointer is copied out with memcpy rather than cast, since a member pointer cannot be
	// converted to integers directly.
	uintptr_t word[2];
	memcpy(word, &member, sizeof(word));
	// For a virtual member the first word is 1 plus the byte offset into the table. A plain
	// function address is even, so the low bit tells the two apart. On 64-bit, slot 3 gives
	// word[0] = 1 + 24 = 25.
	if ((word[0] & 1) == 0)
		return -1;  // not virtual
	// Tracing slot 3 on 64-bit: (25 - 1) / 8 = 3. Dividing by sizeof(void *) rather than 8 keeps
	// this right on 32-bit Itanium targets. A non-virtual result of -1 fails any row, since every
	// expected slot is 0 or more.
	return (long)((word[0] - 1) / sizeof(void *));
}

// One class past the interfaces: its first own virtual follows the last slot.
class CApiAfter : public CPelkoFtdcUserApi
{
public:
	// The first virtual declared by a derived class takes the next free slot after all inherited
	// ones. Here that is 358, so CPelkoFtdcUserApi fills slots 0 through 357 with nothing after
	// them.
	virtual void After() {}
};

// Plays the same role for the callback table, whose last inherited slot is expected to be 406.
class CSpiAfter : public CPelkoFtdcUserSpi
{
public:
	virtual void After() {}
};

// One checked entry: a label for the failure message, the slot SlotOf measured, and the slot the
// interface requires.
struct Row {
	const char *name;
	long slot;
	long expected;
};

// Rows copied from the interface description, kept apart from the tables.
TEST(UserApiSlots, KnownOperationsSitWhereTheInterfaceSays)
{
	// The expected numbers are written out by hand and not taken from the catalogue macros. A
	// wrong entry in those lists therefore cannot agree with itself here.
	const Row rows[] = {
		{"Release", SlotOf(&CPelkoFtdcUserApi::Release), 0},
		{"GetTradingDay", SlotOf(&CPelkoFtdcUserApi::GetTradingDay), 3},
		{"RegisterSpi", SlotOf(&CPelkoFtdcUserApi::RegisterSpi), 7},
		{"SubscribeMarketDataByExchange", SlotOf(&CPelkoFtdcUserApi::SubscribeMarketDataByExchange), 12},
		{"SubscribePublicTopic", SlotOf(&CPelkoFtdcUserApi::SubscribePublicTopic), 15},
		{"ReqUserLogin", SlotOf(&CPelkoFtdcUserApi::ReqUserLogin), 18},
		{"ReqDataDump", SlotOf(&CPelkoFtdcUserApi::ReqDataDump), 19},
		{"ReqUserLogout", SlotOf(&CPelkoFtdcUserApi::ReqUserLogout), 21},
		{"ReqUserPasswordUpdate", SlotOf(&CPelkoFtdcUserApi::ReqUserPasswordUpdate), 24},
		{"ReqTradingAccountPasswordUpdate", SlotOf(&CPelkoFtdcUserApi::ReqTradingAccountPasswordUpdate), 26},
		{"ReqOrderInsert", SlotOf(&CPelkoFtdcUserApi::ReqOrderInsert), 33},
		{"ReqCombActionInsert", SlotOf(&CPelkoFtdcUserApi::ReqCombActionInsert), 55},
		{"ReqInsProduct", SlotOf(&CPelkoFtdcUserApi::ReqInsProduct), 56},
		{"ReqInsPartBroker", SlotOf(&CPelkoFtdcUserApi::ReqInsPartBroker), 64},
		{"ReqDelTradingNotice", SlotOf(&CPelkoFtdcUserApi::ReqDelTradingNotice), 140},
		{"ReqInsOptionInstrMiniMargin", SlotOf(&CPelkoFtdcUserApi::ReqInsOptionInstrMiniMargin), 158},
		{"ReqQryOrder", SlotOf(&CPelkoFtdcUserApi::ReqQryOrder), 212},
		{"ReqQueryCFMMCTradingAccountToken", SlotOf(&CPelkoFtdcUserApi::ReqQueryCFMMCTradingAccountToken), 324},
		{"ReqOpenAccountByBank", SlotOf(&CPelkoFtdcUserApi::ReqOpenAccountByBank), 325},
		{"ReqFromBankToFutureByFuture", SlotOf(&CPelkoFtdcUserApi::ReqFromBankToFutureByFuture), 332},
		{"ReqFromFutureToBankByFuture", SlotOf(&CPelkoFtdcUserApi::ReqFromFutureToBankByFuture), 333},
		{"ReqQueryBankAccountMoneyByFuture", SlotOf(&CPelkoFtdcUserApi::ReqQueryBankAccountMoneyByFuture), 338},
		{"ReqSyncKey", SlotOf(&CPelkoFtdcUserApi::ReqSyncKey), 348},
		{"ReqInsAccountProperty", SlotOf(&CPelkoFtdcUserApi::ReqInsAccountProperty), 349},
		{"ReqQryRiskSettleProductStatus", SlotOf(&CPelkoFtdcUserApi::ReqQryRiskSettleProductStatus), 357},
		{"end of CPelkoFtdcUserApi", SlotOf(&CApiAfter::After), 358},
	};
	// EXPECT_EQ rather than ASSERT_EQ keeps the loop going, so every misplaced row is reported in
	// one run, each tagged with its name.
	for (const Row &r : rows)
		EXPECT_EQ(r.slot, r.expected) << r.name;
}

TEST(UserApiSlots, KnownCallbacksSitWhereTheInterfaceSays)
{
	// Slots 0 to 2 are the connection callbacks, and OnRspError at 295 splits the query responses
	// from the subscription ones. Both orders are fixed by the numbers below.
	const Row rows[] = {
		{"OnFrontConnected", SlotOf(&CPelkoFtdcUserSpi::OnFrontConnected), 0},
		{"OnFrontDisconnected", SlotOf(&CPelkoFtdcUserSpi::OnFrontDisconnected), 1},
		{"OnHeartBeatWarning", SlotOf(&CPelkoFtdcUserSpi::OnHeartBeatWarning), 2},
		{"OnRspAuthenticate", SlotOf(&CPelkoFtdcUserSpi::OnRspAuthenticate), 3},
		{"OnRspUserLogin", SlotOf(&CPelkoFtdcUserSpi::OnRspUserLogin), 6},
		{"OnRspUserLogout", SlotOf(&CPelkoFtdcUserSpi::OnRspUserLogout), 7},
		{"OnRspUserPasswordUpdate", SlotOf(&CPelkoFtdcUserSpi::OnRspUserPasswordUpdate), 10},
		{"OnRspVerifyApiKey", SlotOf(&CPelkoFtdcUserSpi::OnRspVerifyApiKey), 16},
		{"OnRspQryOrder", SlotOf(&CPelkoFtdcUserSpi::OnRspQryOrder), 196},
		{"OnRspQryMulticastInstrument", SlotOf(&CPelkoFtdcUserSpi::OnRspQryMulticastInstrument), 288},
		{"OnRspError", SlotOf(&CPelkoFtdcUserSpi::OnRspError), 295},
		{"OnRspSubMarketData", SlotOf(&CPelkoFtdcUserSpi::OnRspSubMarketData), 296},
		{"OnRspUnSubMarketData", SlotOf(&CPelkoFtdcUserSpi::OnRspUnSubMarketData), 297},
		{"OnRspSubForQuoteRsp", SlotOf(&CPelkoFtdcUserSpi::OnRspSubForQuoteRsp), 300},
		{"OnRspUnSubForQuoteRsp", SlotOf(&CPelkoFtdcUserSpi::OnRspUnSubForQuoteRsp), 301},
		{"OnRtnDepthMarketData", SlotOf(&CPelkoFtdcUserSpi::OnRtnDepthMarketData), 306},
		{"OnRtnForQuoteRsp", SlotOf(&CPelkoFtdcUserSpi::OnRtnForQuoteRsp), 323},
		{"OnRspQryContractBank", SlotOf(&CPelkoFtdcUserSpi::OnRspQryContractBank), 331},
		{"OnErrRtnBankToFutureByFuture", SlotOf(&CPelkoFtdcUserSpi::OnErrRtnBankToFutureByFuture), 357},
		{"OnRtnReserveOpenAccountConfirmByFuture", SlotOf(&CPelkoFtdcUserSpi::OnRtnReserveOpenAccountConfirmByFuture), 398},
		{"OnRspQryRiskSettleProductStatus", SlotOf(&CPelkoFtdcUserSpi::OnRspQryRiskSettleProductStatus), 406},
		{"end of CPelkoFtdcUserSpi", SlotOf(&CSpiAfter::After), 407},
	};
	for (const Row &r : rows)
		EXPECT_EQ(r.slot, r.expected) << r.name;
}

// Every operation and callback of the tables at its table slot.
TEST(UserApiSlots, EveryTableRowSitsAtItsSlot)
{
	// n counts macro expansions. Comparing it with PELKO_USERAPI_OPERATION_COUNT catches a list
	// that gained or lost rows without the count being updated.
	int n = 0;
// Each expansion is two statements, a check and an increment, so these macros work only at
// statement scope as used here.
#define CHECK_OPERATION(slot, name) EXPECT_EQ(SlotOf(&CPelkoFtdcUserApi::name), slot) << #name; n++;
// The builder, transfer and engine lists carry extra columns after the name. The variadic tail
// discards them, so only the slot is checked for those rows.
#define CHECK_REQUEST(slot, name, ...) CHECK_OPERATION(slot, name)
	PELKO_USERAPI_FOR_EACH_OPERATION(CHECK_OPERATION)
	PELKO_USERAPI_FOR_EACH_BUILDER(CHECK_REQUEST)
	PELKO_USERAPI_FOR_EACH_TRANSFER_BUILDER(CHECK_REQUEST)
	PELKO_USERAPI_FOR_EACH_ENGINE_REQUEST(CHECK_REQUEST)
	EXPECT_EQ(n, PELKO_USERAPI_OPERATION_COUNT);
	int m = 0;
// Mirrors the operation check for the callback table, counting into m against
// PELKO_USERAPI_CALLBACK_COUNT.
#define CHECK_CALLBACK(slot, name) EXPECT_EQ(SlotOf(&CPelkoFtdcUserSpi::name), slot) << #name; m++;
	PELKO_USERAPI_FOR_EACH_CALLBACK(CHECK_CALLBACK)
	EXPECT_EQ(m, PELKO_USERAPI_CALLBACK_COUNT);
}

// Signatures copied from the interface description.
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqTransferBankToFuture),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcTransferHeaderField *, CPelkoFtdcTransferBankToFutureReqField *, int)>::value, "");
// Because decltype of a member pointer gives the full type, any change to a parameter, the return
// type or constness breaks the build. A change to default arguments does not, since those are not
// part of the type.
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqTransferQryDetail),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcTransferHeaderField *, CPelkoFtdcTransferQryDetailReqField *, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqCancelAccountByBank),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcReqOpenAccountField *, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqCancelAccountByFuture),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcReqCancelAccountField *, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqOrderAction),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcInputOrderActionField *, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqParkedOrderAction),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcParkedOrderActionField *, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqInsProduct),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcProductField *, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::ReqUserLoginSC),
	int (CPelkoFtdcUserApi::*)(CPelkoFtdcReqUserLoginSCField *, int)>::value, "");
// The array parameter is non-const char **, so callers holding const strings must cast to pass
// them.
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::SubscribeMarketData),
	int (CPelkoFtdcUserApi::*)(char **, int)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::SubscribePrivateTopic),
	void (CPelkoFtdcUserApi::*)(PELKO_TE_RESUME_TYPE)>::value, "");
// The plain function pointer type shows that CreateFtdcUserApi is a static member, called without
// an object.
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::CreateFtdcUserApi),
	CPelkoFtdcUserApi *(*)(const char *, bool, bool)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserApi::GetApiVersion), const char *(*)()>::value, "");
// Every callback checked returns void; query responses end with an int and a bool after the record
// and error info.
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnRspQryOrder),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcOrderField *, CPelkoFtdcRspInfoField *, int, bool)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnRspOrderAction),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcInputOrderActionField *, CPelkoFtdcRspInfoField *, int, bool)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnErrRtnOrderInsert),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcInputOrderField *, CPelkoFtdcRspInfoField *)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnErrRtnOrderAction),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcOrderActionField *, CPelkoFtdcRspInfoField *)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnRtnTrade),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcTradeField *)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnRspQryClassifiedInstrument),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcInstrumentField *, CPelkoFtdcRspInfoField *, int, bool)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnRspError),
	void (CPelkoFtdcUserSpi::*)(CPelkoFtdcRspInfoField *, int, bool)>::value, "");
static_assert(std::is_same<decltype(&CPelkoFtdcUserSpi::OnFrontDisconnected),
	void (CPelkoFtdcUserSpi::*)(int)>::value, "");

// No data members, no virtual destructor: one table pointer each.
static_assert(sizeof(CPelkoFtdcUserSpi) == sizeof(void *), "");
// Each class holds only its table pointer, so an object has no data fields that could shift
// between builds.
static_assert(sizeof(CPelkoFtdcUserApi) == sizeof(void *), "");
// With no virtual destructor there are no destructor entries in the tables. That is why Release
// sits at slot 0 and why each After slot equals the number of virtual members.
static_assert(!std::has_virtual_destructor<CPelkoFtdcUserSpi>::value, "");
static_assert(!std::has_virtual_destructor<CPelkoFtdcUserApi>::value, "");
// These values travel by value into SubscribePrivateTopic across the library boundary, so they are
// pinned here.
static_assert(PELKO_TERT_RESTART == 0 && PELKO_TERT_RESUME == 1 && PELKO_TERT_QUICK == 2 &&
	PELKO_TERT_NONE == 3, "");

// A callback object that overrides nothing takes every callback.
TEST(UserApiSlots, DefaultCallbacksDoNothing)
{
	// The class can be constructed directly, which proves it is not abstract: every callback has a
	// body.
	CPelkoFtdcUserSpi spi;
	CPelkoFtdcUserSpi *p = &spi;
	p->OnFrontConnected();
	// Null records and arbitrary ids are passed, so the default bodies must ignore their
	// arguments. A dereference here would crash the test.
	p->OnRspError(nullptr, 1, true);
	p->OnRtnDepthMarketData(nullptr);
	p->OnRspQryOrder(nullptr, nullptr, -1, false);
	// The test has no expectations of its own; SUCCEED records that the calls returned.
	SUCCEED();
}

}

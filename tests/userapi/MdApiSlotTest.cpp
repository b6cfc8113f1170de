// The places of the market-data API's operations and callbacks in their
// virtual tables, which a program built against the header relies on, and
// the shape of the two interfaces. With the Itanium ABI a pointer to a
// virtual member function holds 1 + 8 * slot.
#include "FtdcMdApiImpl.h"
#include "PelkoFtdcMdApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Reads a member-function pointer as its two words under the Itanium ABI: for a virtual function
// the first word is 1 plus the byte offset of its slot in the table. For example, slot 3 on a
// 64-bit build is stored as 1 + 24 = 25, and (25 - 1) / 8 gives 3. The second word is the
// this-adjustment, and it is ignored.
template <class M>
long SlotOf(M member)
{
	// A two-word pointer is the Itanium layout that the odd-bit test below relies on; on any other
	// layout the build stops here.
	static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "Itanium member function pointer");
	uintptr_t word[2];
	// memcpy reads the pointer's bytes without casting the member pointer itself.
	memcpy(word, &member, sizeof(word));
	// An even first word is a plain function address, so the member is not virtual. The -1
	// returned then matches no expected slot, and the row fails.
	if ((word[0] & 1) == 0)
		return -1;
	return (long)((word[0] - 1) / sizeof(void *));
}

// One class past each interface: its first own virtual follows the last slot.
class CMdApiAfter : public CPelkoFtdcMdApi
{
public:
	// Because the base has no virtual destructor, this function's slot equals the number of
	// virtuals the base declares: 15 for the operations.
	virtual void After() {}
};

class CMdSpiAfter : public CPelkoFtdcMdSpi
{
public:
	// Here the slot falls right after the 13 callbacks.
	virtual void After() {}
};

// The name is printed with a failed comparison, so a report shows which member moved.
struct Row {
	const char *name;
	long slot;
};

// Each operation must sit in the slot equal to its row index, so the rows must stay in declaration
// order.
TEST(MdApiSlots, OperationsInInterfaceOrder)
{
	const Row rows[] = {
		{"Release", SlotOf(&CPelkoFtdcMdApi::Release)},
		{"Init", SlotOf(&CPelkoFtdcMdApi::Init)},
		{"Join", SlotOf(&CPelkoFtdcMdApi::Join)},
		{"GetTradingDay", SlotOf(&CPelkoFtdcMdApi::GetTradingDay)},
		{"RegisterFront", SlotOf(&CPelkoFtdcMdApi::RegisterFront)},
		{"RegisterNameServer", SlotOf(&CPelkoFtdcMdApi::RegisterNameServer)},
		{"RegisterLumoUserInfo", SlotOf(&CPelkoFtdcMdApi::RegisterLumoUserInfo)},
		{"RegisterSpi", SlotOf(&CPelkoFtdcMdApi::RegisterSpi)},
		{"SubscribeMarketData", SlotOf(&CPelkoFtdcMdApi::SubscribeMarketData)},
		{"UnSubscribeMarketData", SlotOf(&CPelkoFtdcMdApi::UnSubscribeMarketData)},
		{"SubscribeForQuoteRsp", SlotOf(&CPelkoFtdcMdApi::SubscribeForQuoteRsp)},
		{"UnSubscribeForQuoteRsp", SlotOf(&CPelkoFtdcMdApi::UnSubscribeForQuoteRsp)},
		{"ReqUserLogin", SlotOf(&CPelkoFtdcMdApi::ReqUserLogin)},
		{"ReqUserLogout", SlotOf(&CPelkoFtdcMdApi::ReqUserLogout)},
		{"ReqQryMulticastInstrument", SlotOf(&CPelkoFtdcMdApi::ReqQryMulticastInstrument)},
		{"(first slot after the interface)", SlotOf(&CMdApiAfter::After)},
	};
	// The loop index is the expected slot. The final row checks that nothing is declared after
	// ReqQryMulticastInstrument.
	for (long i = 0; i < (long)(sizeof(rows) / sizeof(rows[0])); i++)
		EXPECT_EQ(rows[i].slot, i) << rows[i].name;
}

// Same check for the callback interface, which ends at slot 13.
TEST(MdApiSlots, CallbacksInInterfaceOrder)
{
	const Row rows[] = {
		{"OnFrontConnected", SlotOf(&CPelkoFtdcMdSpi::OnFrontConnected)},
		{"OnFrontDisconnected", SlotOf(&CPelkoFtdcMdSpi::OnFrontDisconnected)},
		{"OnHeartBeatWarning", SlotOf(&CPelkoFtdcMdSpi::OnHeartBeatWarning)},
		{"OnRspUserLogin", SlotOf(&CPelkoFtdcMdSpi::OnRspUserLogin)},
		{"OnRspUserLogout", SlotOf(&CPelkoFtdcMdSpi::OnRspUserLogout)},
		{"OnRspQryMulticastInstrument", SlotOf(&CPelkoFtdcMdSpi::OnRspQryMulticastInstrument)},
		{"OnRspError", SlotOf(&CPelkoFtdcMdSpi::OnRspError)},
		{"OnRspSubMarketData", SlotOf(&CPelkoFtdcMdSpi::OnRspSubMarketData)},
		{"OnRspUnSubMarketData", SlotOf(&CPelkoFtdcMdSpi::OnRspUnSubMarketData)},
		{"OnRspSubForQuoteRsp", SlotOf(&CPelkoFtdcMdSpi::OnRspSubForQuoteRsp)},
		{"OnRspUnSubForQuoteRsp", SlotOf(&CPelkoFtdcMdSpi::OnRspUnSubForQuoteRsp)},
		{"OnRtnDepthMarketData", SlotOf(&CPelkoFtdcMdSpi::OnRtnDepthMarketData)},
		{"OnRtnForQuoteRsp", SlotOf(&CPelkoFtdcMdSpi::OnRtnForQuoteRsp)},
		{"(first slot after the interface)", SlotOf(&CMdSpiAfter::After)},
	};
	for (long i = 0; i < (long)(sizeof(rows) / sizeof(rows[0])); i++)
		EXPECT_EQ(rows[i].slot, i) << rows[i].name;
}

// The facade's own table: the market-data operations, then the thirteen user
// callbacks it takes, in this order; in its user-callback part they sit in
// the slots of the user callbacks of the same names.
TEST(MdApiSlots, FacadeTable)
{
	// These are looked up through the facade's own primary table, with the operations' base first.
	const Row rows[] = {
		{"Release", SlotOf(&CFtdcMdApiImpl::Release)},
		{"ReqQryMulticastInstrument", SlotOf(&CFtdcMdApiImpl::ReqQryMulticastInstrument)},
		{"OnFrontConnected", SlotOf(&CFtdcMdApiImpl::OnFrontConnected)},
		{"OnFrontDisconnected", SlotOf(&CFtdcMdApiImpl::OnFrontDisconnected)},
		{"OnHeartBeatWarning", SlotOf(&CFtdcMdApiImpl::OnHeartBeatWarning)},
		{"OnRspUserLogin", SlotOf(&CFtdcMdApiImpl::OnRspUserLogin)},
		{"OnRspUserLogout", SlotOf(&CFtdcMdApiImpl::OnRspUserLogout)},
		{"OnRspQryMulticastInstrument", SlotOf(&CFtdcMdApiImpl::OnRspQryMulticastInstrument)},
		{"OnRspError", SlotOf(&CFtdcMdApiImpl::OnRspError)},
		{"OnRspSubMarketData", SlotOf(&CFtdcMdApiImpl::OnRspSubMarketData)},
		{"OnRspUnSubMarketData", SlotOf(&CFtdcMdApiImpl::OnRspUnSubMarketData)},
		{"OnRspSubForQuoteRsp", SlotOf(&CFtdcMdApiImpl::OnRspSubForQuoteRsp)},
		{"OnRspUnSubForQuoteRsp", SlotOf(&CFtdcMdApiImpl::OnRspUnSubForQuoteRsp)},
		{"OnRtnDepthMarketData", SlotOf(&CFtdcMdApiImpl::OnRtnDepthMarketData)},
		{"OnRtnForQuoteRsp", SlotOf(&CFtdcMdApiImpl::OnRtnForQuoteRsp)},
	};
	// Release keeps slot 0 and ReqQryMulticastInstrument keeps slot 14. The thirteen callbacks
	// then run from 15 to 27, one after another, in row order.
	const long expected[] = {0, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		EXPECT_EQ(rows[i].slot, expected[i]) << rows[i].name;

	// The same names taken as members of the user callback class give their slots in that class's
	// own table, which the facade also carries as a second base.
	const Row userSlots[] = {
		{"OnFrontConnected", SlotOf(&CPelkoFtdcUserSpi::OnFrontConnected)},
		{"OnFrontDisconnected", SlotOf(&CPelkoFtdcUserSpi::OnFrontDisconnected)},
		{"OnHeartBeatWarning", SlotOf(&CPelkoFtdcUserSpi::OnHeartBeatWarning)},
		{"OnRspUserLogin", SlotOf(&CPelkoFtdcUserSpi::OnRspUserLogin)},
		{"OnRspUserLogout", SlotOf(&CPelkoFtdcUserSpi::OnRspUserLogout)},
		{"OnRspQryMulticastInstrument", SlotOf(&CPelkoFtdcUserSpi::OnRspQryMulticastInstrument)},
		{"OnRspError", SlotOf(&CPelkoFtdcUserSpi::OnRspError)},
		{"OnRspSubMarketData", SlotOf(&CPelkoFtdcUserSpi::OnRspSubMarketData)},
		{"OnRspUnSubMarketData", SlotOf(&CPelkoFtdcUserSpi::OnRspUnSubMarketData)},
		{"OnRspSubForQuoteRsp", SlotOf(&CPelkoFtdcUserSpi::OnRspSubForQuoteRsp)},
		{"OnRspUnSubForQuoteRsp", SlotOf(&CPelkoFtdcUserSpi::OnRspUnSubForQuoteRsp)},
		{"OnRtnDepthMarketData", SlotOf(&CPelkoFtdcUserSpi::OnRtnDepthMarketData)},
		{"OnRtnForQuoteRsp", SlotOf(&CPelkoFtdcUserSpi::OnRtnForQuoteRsp)},
	};
	// These are compared index by index with userSlots, so the two lists must keep the same order
	// and length.
	const long user[] = {0, 1, 2, 6, 7, 288, 295, 296, 297, 300, 301, 306, 323};
	for (size_t i = 0; i < sizeof(userSlots) / sizeof(userSlots[0]); i++)
		EXPECT_EQ(userSlots[i].slot, user[i]) << userSlots[i].name;
	// Two bases, each with virtuals, give the facade two table pointers.
	EXPECT_TRUE((std::is_base_of<CPelkoFtdcMdApi, CFtdcMdApiImpl>::value));
	EXPECT_TRUE((std::is_base_of<CPelkoFtdcUserSpi, CFtdcMdApiImpl>::value));
	// Without a virtual destructor there are no destructor slots, which is why Release can stay at
	// slot 0.
	EXPECT_FALSE(std::has_virtual_destructor<CFtdcMdApiImpl>::value);
	// Two table pointers and the two pointers of its own, nothing more.
	EXPECT_EQ(sizeof(CFtdcMdApiImpl), 4 * sizeof(void *));
}

// No data, no virtual destructor, every operation pure; the callback class
// can be made as it is.
TEST(MdApiSlots, InterfaceShape)
{
	// An object holds only its table pointer.
	EXPECT_EQ(sizeof(CPelkoFtdcMdApi), sizeof(void *));
	EXPECT_EQ(sizeof(CPelkoFtdcMdSpi), sizeof(void *));
	// The table then holds only the declared operations and callbacks, which the slot tests above
	// count on.
	EXPECT_FALSE(std::has_virtual_destructor<CPelkoFtdcMdApi>::value);
	EXPECT_FALSE(std::has_virtual_destructor<CPelkoFtdcMdSpi>::value);
	// The API can only be made through its factory, while the callback class can be made and
	// overridden in part.
	EXPECT_TRUE(std::is_abstract<CPelkoFtdcMdApi>::value);
	EXPECT_FALSE(std::is_abstract<CPelkoFtdcMdSpi>::value);
	EXPECT_TRUE(std::is_default_constructible<CPelkoFtdcMdSpi>::value);
	// The factory is a static function taking a const char * and two bools.
	static_assert(std::is_same<decltype(&CPelkoFtdcMdApi::CreateFtdcMdApi),
		CPelkoFtdcMdApi *(*)(const char *, bool, bool)>::value, "static factory");
	// A call with no arguments compiles, which proves that all three parameters have defaults.
	static_assert(std::is_same<decltype(CPelkoFtdcMdApi::CreateFtdcMdApi()), CPelkoFtdcMdApi *>::value,
		"the factory's arguments have defaults");
	// The version is read without an instance.
	static_assert(std::is_same<decltype(&CPelkoFtdcMdApi::GetApiVersion), const char *(*)()>::value,
		"static version");
}

}

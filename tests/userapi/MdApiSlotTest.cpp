// The places of the market-data API's operations and callbacks in their
// virtual tables, which a program built against the header relies on, and
// the shape of the two interfaces. With the Itanium ABI a pointer to a
// virtual member function holds 1 + 8 * slot.
#include "PelkoFtdcMdApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

template <class M>
long SlotOf(M member)
{
	static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "Itanium member function pointer");
	uintptr_t word[2];
	memcpy(word, &member, sizeof(word));
	if ((word[0] & 1) == 0)
		return -1;
	return (long)((word[0] - 1) / sizeof(void *));
}

// One class past each interface: its first own virtual follows the last slot.
class CMdApiAfter : public CPelkoFtdcMdApi
{
public:
	virtual void After() {}
};

class CMdSpiAfter : public CPelkoFtdcMdSpi
{
public:
	virtual void After() {}
};

struct Row {
	const char *name;
	long slot;
};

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
	for (long i = 0; i < (long)(sizeof(rows) / sizeof(rows[0])); i++)
		EXPECT_EQ(rows[i].slot, i) << rows[i].name;
}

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

// No data, no virtual destructor, every operation pure; the callback class
// can be made as it is.
TEST(MdApiSlots, InterfaceShape)
{
	EXPECT_EQ(sizeof(CPelkoFtdcMdApi), sizeof(void *));
	EXPECT_EQ(sizeof(CPelkoFtdcMdSpi), sizeof(void *));
	EXPECT_FALSE(std::has_virtual_destructor<CPelkoFtdcMdApi>::value);
	EXPECT_FALSE(std::has_virtual_destructor<CPelkoFtdcMdSpi>::value);
	EXPECT_TRUE(std::is_abstract<CPelkoFtdcMdApi>::value);
	EXPECT_FALSE(std::is_abstract<CPelkoFtdcMdSpi>::value);
	EXPECT_TRUE(std::is_default_constructible<CPelkoFtdcMdSpi>::value);
	static_assert(std::is_same<decltype(&CPelkoFtdcMdApi::CreateFtdcMdApi),
		CPelkoFtdcMdApi *(*)(const char *, bool, bool)>::value, "static factory");
	static_assert(std::is_same<decltype(CPelkoFtdcMdApi::CreateFtdcMdApi()), CPelkoFtdcMdApi *>::value,
		"the factory's arguments have defaults");
	static_assert(std::is_same<decltype(&CPelkoFtdcMdApi::GetApiVersion), const char *(*)()>::value,
		"static version");
}

}

// The generated builders and dispatcher on the real engine: a request made
// without a session is refused with -1 and a null record with -4; packages
// handed to the dispatcher reach the registered callback object.
#include "PelkoFtdcUserApiImpl.h"
#include "UserApiCatalogueList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each OnRspQryTrade call appends one entry to each of the four vectors, so index i of trades,
// errors, ids and lasts always describes the same call. A null trade is stored as "null" and a
// null error info as -1, so the test can tell a missing pointer from real values. OnRspError only
// counts its calls.
class CTradeSpi : public CPelkoFtdcUserSpi
{
public:
	void OnRspQryTrade(CPelkoFtdcTradeField *pTrade, CPelkoFtdcRspInfoField *pRspInfo,
		int requestId, bool isLast) override
	{
		trades.push_back(pTrade == nullptr ? std::string("null") : std::string(pTrade->TradeID));
		errors.push_back(pRspInfo == nullptr ? -1 : pRspInfo->ErrorID);
		ids.push_back(requestId);
		lasts.push_back(isLast);
	}
	void OnRspError(CPelkoFtdcRspInfoField *, int, bool) override { rspErrors++; }

	std::vector<std::string> trades;
	std::vector<int> errors;
	std::vector<int> ids;
	std::vector<bool> lasts;
	int rspErrors = 0;
};

// SetUp makes a fresh directory with mkdtemp and passes its path with a trailing slash as the
// prefix, so each test starts with its own empty directory. TearDown checks m_pApi for null
// because a failed ASSERT in SetUp can leave it unset, and it releases the API before the
// directory is removed.
class UserApiImpl : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char name[] = "/tmp/userapiimpl-XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		m_Dir = name;
		std::string prefix = m_Dir.string() + "/";
		m_pApi = CPelkoFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
		ASSERT_NE(m_pApi, nullptr);
	}

	void TearDown() override
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		fs::remove_all(m_Dir);
	}

	fs::path m_Dir;
	CPelkoFtdcUserApi *m_pApi = nullptr;
};

// No session is open, so every builder given a record must return -1, and every builder given a
// null record must return -4. The zeroed 8192-byte buffer is cast to each record type and must be
// at least as large as all of them. n counts the rows of both lists: single-record builders plus
// transfer builders, 334 in all.
TEST_F(UserApiImpl, BuildersWithoutSessionAndWithNullRecords)
{
	int n = 0;
	std::vector<char> record(8192, 0);
#define CALL(slot, name, tid, queue, Twin, Public) \
	EXPECT_EQ(m_pApi->name((Public *)record.data(), 1), -1) << #name; \
	EXPECT_EQ(m_pApi->name(nullptr, 1), -4) << #name; \
	n++;
	// The list expands CALL once per builder with six arguments in a fixed order; only name and
	// Public are used here.
	PELKO_USERAPI_FOR_EACH_BUILDER(CALL)
#undef CALL
#define CALL(slot, name, tid, queue, Twin, Public) \
	EXPECT_EQ(m_pApi->name((CPelkoFtdcTransferHeaderField *)record.data(), (Public *)record.data(), 1), -1) << #name; \
	EXPECT_EQ(m_pApi->name(nullptr, (Public *)record.data(), 1), -4) << #name; \
	n++;
	PELKO_USERAPI_FOR_EACH_TRANSFER_BUILDER(CALL)
#undef CALL
	EXPECT_EQ(n, 334);
}

TEST_F(UserApiImpl, DispatcherReachesTheCallbackObject)
{
	CTradeSpi spi;
	m_pApi->RegisterSpi(&spi);
	// The cast is needed because HandleResponse is reached through the implementation class, not
	// the interface.
	CPelkoFtdcUserApiImpl *pImpl = static_cast<CPelkoFtdcUserApiImpl *>(m_pApi);

	// The package is built by hand: one error-info field, then two trade fields, all under the
	// transaction id that the test expects to reach OnRspQryTrade, with chain 'L' and request id
	// 42.
	CFTDCPackage package;
	package.ConstructAllocate(4000, 0);
	package.PreparePackage(0x8003, 'L', 16);
	package.SetRequestId(42);
	// The single error info applies to every record in the package, which is why errors ends up as
	// {7, 7}.
	CFTDRspInfoField info;
	memset(&info, 0, sizeof(info));
	info.ErrorID = 7;
	// AllocField reserves a field of the stream size, and StructToStream encodes the struct into
	// it. The length parameter is unsigned short, hence the cast.
	char *body = package.AllocField(CFTDRspInfoField::m_Describe.m_FieldID,
		(unsigned short)CFTDRspInfoField::m_Describe.m_StreamSize);
	CFTDRspInfoField::m_Describe.StructToStream((char *)&info, body);
	for (const char *id : {"T1", "T2"}) {
		CFTDTradeField trade;
		memset(&trade, 0, sizeof(trade));
		strcpy(trade.TradeID, id);
		body = package.AllocField(CFTDTradeField::m_Describe.m_FieldID,
			(unsigned short)CFTDTradeField::m_Describe.m_StreamSize);
		CFTDTradeField::m_Describe.StructToStream((char *)&trade, body);
	}
	pImpl->HandleResponse(&package, 0);
	ASSERT_EQ(spi.trades.size(), 2u);
	EXPECT_EQ(spi.trades[0], "T1");
	EXPECT_EQ(spi.trades[1], "T2");
	EXPECT_EQ(spi.errors, (std::vector<int>{7, 7}));
	EXPECT_EQ(spi.ids, (std::vector<int>{42, 42}));
	// With chain 'L', only the final record carries isLast, so two trades give {false, true}.
	EXPECT_EQ(spi.lasts, (std::vector<bool>{false, true}));

	// 32 bits select: 0x10001 is not the error response 0x1.
	package.SetTID(0x10001);
	// 0x10001 matches 0x1 only in its low 16 bits, and this package must be dropped. Together with
	// the next call, exactly one OnRspError results, and trades stays at two.
	pImpl->HandleResponse(&package, 0);
	package.SetTID(0x1);
	pImpl->HandleResponse(&package, 0);
	EXPECT_EQ(spi.rspErrors, 1);
	EXPECT_EQ(spi.trades.size(), 2u);
}

}

// Depth records through the whole receive path of a market-data API object,
// fed as bytes on one thread: transport, expansion, FTDC, dispatch, store and
// facade to the program's callback object. A full record reaches the program
// as it was decoded while the store keeps it normalised; a compact record
// reaches it as the stored record.
#include "FakeChannel.h"
#include "FtdcMdApiImpl.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "ProtocolKit.h"
#include "RecordingMdSpi.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

template <class F>
std::string Body(F &field)
{
	std::string body(F::m_Describe.m_StreamSize, '\0');
	F::m_Describe.StructToStream(reinterpret_cast<char *>(&field), &body[0]);
	return Field(F::m_Describe.m_FieldID, body);
}

std::string Package(unsigned int tid, const std::string &fields, unsigned short count, unsigned method)
{
	CFtdcSpec spec;
	spec.tid = tid;
	spec.fieldCount = count;
	return FrontFrame(FtdcPackage(spec, fields), method);
}

CFTDDepthMarketDataField Depth(const char *instrument)
{
	CFTDDepthMarketDataField d;
	memset(static_cast<void *>(&d), 0, sizeof(d));
	strcpy(d.TradingDay, "20261215");
	strcpy(d.ExchangeID, "PKFE");
	strcpy(d.InstrumentID, instrument);
	strcpy(d.ExchangeInstID, instrument);
	strcpy(d.UpdateTime, "09:30:00");
	d.LastPrice = 5e-10;
	d.BidPrice1 = -5e-10;
	d.AskPrice1 = 1e-9;
	d.ClosePrice = DBL_MAX;
	d.PreSettlementPrice = 75000;
	d.Volume = 12;
	return d;
}

CFTDMarketDataUpdateTimeField UpdateTime(const char *instrument)
{
	CFTDMarketDataUpdateTimeField u;
	memset(&u, 0, sizeof(u));
	strcpy(u.UpdateTime, "09:30:01");
	u.UpdateMillisec = 500;
	strcpy(u.ActionDay, "20261215");
	strncpy(u.InstrumentID, instrument, sizeof(u.InstrumentID) - 1);
	return u;
}

class MdApiReceivePath : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(m_Dir.Prefix().c_str());
		ASSERT_NE(m_pApi, nullptr);
		m_pApi->RegisterSpi(&m_Spi);
		CPelkoFtdcUserApiImplBase *pEngine = static_cast<CPelkoFtdcUserApiImplBase *>(
			static_cast<CFtdcMdApiImpl *>(m_pApi)->GetUserApi());
		m_pChannel = new CFakeChannel();
		m_pSession = pEngine->CreateSession(m_pChannel, false);
		ASSERT_NE(m_pSession, nullptr);
	}
	void TearDown() override
	{
		delete m_pSession;
		m_pApi->Release();
	}
	void Feed(const std::string &bytes)
	{
		m_pChannel->m_reads.push_back(bytes);
		m_pSession->HandleInput();
	}

	CTempDir m_Dir;
	CRecordingMdSpi m_Spi;
	CPelkoFtdcMdApi *m_pApi = nullptr;
	CFakeChannel *m_pChannel = nullptr;
	CSession *m_pSession = nullptr;
};

TEST_F(MdApiReceivePath, FullRecordAsDecodedCompactRecordAsStored)
{
	for (unsigned method : {0u, (unsigned)COMPRESS_METHOD_ZERO}) {
		SCOPED_TRACE(method);
		CFTDDepthMarketDataField d = Depth("cu2702");
		Feed(Package(0xF101, Body(d), 1, method));
		ASSERT_EQ(m_Spi.DepthCountOf("cu2702"), method == 0 ? 1u : 3u);
		CPelkoFtdcDepthMarketDataField got = m_Spi.DepthOf("cu2702").back();
		EXPECT_EQ(got.LastPrice, 5e-10);
		EXPECT_EQ(got.BidPrice1, -5e-10);
		EXPECT_EQ(got.AskPrice1, 1e-9);
		EXPECT_EQ(got.ClosePrice, DBL_MAX);
		EXPECT_EQ(got.Volume, 12);

		// Only the update time: the rest is the stored record, normalised.
		CFTDMarketDataUpdateTimeField u = UpdateTime("cu2702");
		Feed(Package(0xF103, Body(u), 1, method));
		ASSERT_EQ(m_Spi.DepthCountOf("cu2702"), method == 0 ? 2u : 4u);
		got = m_Spi.DepthOf("cu2702").back();
		EXPECT_EQ(got.LastPrice, 0.0);
		EXPECT_EQ(got.BidPrice1, 0.0);
		EXPECT_EQ(got.AskPrice1, 1e-9);
		EXPECT_EQ(got.ClosePrice, DBL_MAX);
		EXPECT_EQ(got.PreSettlementPrice, 75000.0);
		EXPECT_EQ(got.Volume, 12);
		EXPECT_STREQ(got.ExchangeInstID, "cu2702");
		EXPECT_STREQ(got.UpdateTime, "09:30:01");
		EXPECT_EQ(got.UpdateMillisec, 500);
	}
}

// A full record of a package of several depth fields: each is stored; two
// exchanges, one instrument id, one stored record.
TEST_F(MdApiReceivePath, SeveralFieldsOneStoredRecordPerId)
{
	CFTDDepthMarketDataField a = Depth("au2706");
	CFTDDepthMarketDataField b = Depth("au2706");
	strcpy(b.ExchangeID, "OTHER");
	b.Volume = 30;
	CFTDDepthMarketDataField c = Depth("ag2706");
	Feed(Package(0xF101, Body(a) + Body(b) + Body(c), 3, 0));
	ASSERT_EQ(m_Spi.Depth().size(), 3u);
	CFTDMarketDataUpdateTimeField u = UpdateTime("au2706");
	Feed(Package(0xF103, Body(u), 1, 0));
	CPelkoFtdcDepthMarketDataField got = m_Spi.Depth().back();
	EXPECT_STREQ(got.InstrumentID, "au2706");
	EXPECT_STREQ(got.ExchangeID, "OTHER");
	EXPECT_EQ(got.Volume, 30);
}

// An instrument id that fills its member without a NUL is cut to 80
// characters for the store: a compact record naming those 80 characters
// finds the record.
TEST_F(MdApiReceivePath, UnendedInstrumentIdCutForTheStore)
{
	CFTDDepthMarketDataField d = Depth("");
	memset(d.InstrumentID, 'Z', sizeof(d.InstrumentID));
	Feed(Package(0xF101, Body(d), 1, 0));
	ASSERT_EQ(m_Spi.Depth().size(), 1u);
	const std::string eighty(80, 'Z');
	CFTDMarketDataUpdateTimeField u = UpdateTime(eighty.c_str());
	Feed(Package(0xF103, Body(u), 1, 0));
	ASSERT_EQ(m_Spi.Depth().size(), 2u);
	CPelkoFtdcDepthMarketDataField got = m_Spi.Depth().back();
	EXPECT_EQ(std::string(got.InstrumentID), eighty);
	EXPECT_EQ(got.Volume, 12) << "merged into the record of the full one";
	EXPECT_STREQ(got.ExchangeInstID, "");
}

// A compact record without an update-time field reaches nobody.
TEST_F(MdApiReceivePath, CompactRecordWithoutUpdateTimeIgnored)
{
	CFTDMarketDataLastMatchField m = {1.0, 2, 3.0, 4.0};
	Feed(Package(0xF103, Body(m), 1, 0));
	EXPECT_TRUE(m_Spi.Calls().empty());
}

}

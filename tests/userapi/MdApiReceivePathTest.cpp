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
#include <vector>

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

// Every char array of a structure (by its member table) filled with the byte
// to its last one.
void FillText(const CFieldDescribe &d, void *record, char fill)
{
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		if (m.m_Type == MT_STRING && m.m_Size > 1)
			memset(static_cast<char *>(record) + m.m_StructOffset, fill, m.m_Size);
	}
}

// The char arrays of a record without a NUL in their last byte, or (full)
// that do not hold the fill in all the others.
std::vector<std::string> UnendedText(const CFieldDescribe &d, const void *record, char fill, bool full = true)
{
	std::vector<std::string> out;
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		const char *text = static_cast<const char *>(record) + m.m_StructOffset;
		if (m.m_Type != MT_STRING || m.m_Size < 2)
			continue;
		if (text[m.m_Size - 1] != '\0' || (full && std::string(text) != std::string(m.m_Size - 1, fill)))
			out.push_back(m.m_Name);
	}
	return out;
}

// Keeps a copy of the login answer's records.
class CLoginCopySpi : public CRecordingMdSpi
{
public:
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override
	{
		if (p != nullptr && i != nullptr) {
			m_Login = *p;
			m_Info = *i;
			m_bLogin = true;
		}
		CRecordingMdSpi::OnRspUserLogin(p, i, n, l);
	}
	bool m_bLogin = false;
	CPelkoFtdcRspUserLoginField m_Login;
	CPelkoFtdcRspInfoField m_Info;
};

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
	CLoginCopySpi m_Spi;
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

// Text that a front sends filled to the last byte of its member reaches the
// program ended by a NUL in that byte: the login answer with its error field,
// a full depth record as decoded and a compact one as stored.
TEST_F(MdApiReceivePath, TextFilledToItsWidthEndsWithinItsMember)
{
	CFTDRspUserLoginField login;
	memset(&login, 0, sizeof(login));
	FillText(CFTDRspUserLoginField::m_Describe, &login, 'A');
	CFTDRspInfoField info;
	memset(&info, 0, sizeof(info));
	FillText(CFTDRspInfoField::m_Describe, &info, 'B');
	CFtdcSpec spec;
	spec.tid = 0x3001;
	spec.series = 1;
	spec.seq = 1;
	spec.fieldCount = 2;
	Feed(FrontFrame(FtdcPackage(spec, Body(info) + Body(login)), 0));
	ASSERT_TRUE(m_Spi.m_bLogin);
	EXPECT_EQ(UnendedText(CFTDRspUserLoginField::m_Describe, &m_Spi.m_Login, 'A'), std::vector<std::string>{});
	EXPECT_EQ(UnendedText(CFTDRspInfoField::m_Describe, &m_Spi.m_Info, 'B'), std::vector<std::string>{});
	EXPECT_EQ(m_Spi.m_Info.ErrorID, 0);

	CFTDDepthMarketDataField d = Depth("");
	FillText(CFTDDepthMarketDataField::m_Describe, &d, 'C');
	Feed(Package(0xF101, Body(d), 1, 0));
	CFTDMarketDataUpdateTimeField u = UpdateTime(std::string(80, 'C').c_str());
	FillText(CFTDMarketDataUpdateTimeField::m_Describe, &u, 'C');
	Feed(Package(0xF103, Body(u), 1, 0));
	std::vector<CPelkoFtdcDepthMarketDataField> got = m_Spi.Depth();
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(UnendedText(CFTDDepthMarketDataField::m_Describe, &got[0], 'C'), std::vector<std::string>{});
	// The stored record keeps no retired member.
	EXPECT_EQ(UnendedText(CFTDDepthMarketDataField::m_Describe, &got[1], 'C', false), std::vector<std::string>{});
	EXPECT_EQ(got[1].Volume, 12) << "the compact record is the stored one";
	EXPECT_EQ(std::string(got[1].UpdateTime), std::string(8, 'C'));
}

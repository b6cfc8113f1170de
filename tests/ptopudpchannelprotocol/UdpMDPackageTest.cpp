/*
 * Tests CUdpMDPackage's text records. The make* writers and set*Field appenders build records that
 * are compared byte for byte. Received datagrams are wrapped in CReceived and read back with the
 * getField* readers and the get* record readers, which move a caller's position past each field.
 * Fields end with '^', a record ends with '~', and the leading bytes choose the kind that GetTID
 * reports. Missing fields read as zero or empty, over-long fields are cut, and a writer that would
 * run past the buffer returns -1 and leaves the window as it was.
 */
#include "UdpMDPackage.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// A package over a copy of the given bytes, as a received datagram.
class CReceived
{
public:
	// m_bytes is declared before m_package, so the copy exists before SetData points the package
	// into it. An empty string gives null with length 0.
	explicit CReceived(const std::string &bytes) : m_bytes(bytes)
	{
		m_package.SetData(m_bytes.empty() ? nullptr : &m_bytes[0], static_cast<int>(m_bytes.size()));
	}
	CUdpMDPackage *operator->() { return &m_package; }
	CUdpMDPackage &operator*() { return m_package; }

private:
	std::string m_bytes;
	CUdpMDPackage m_package;
};

std::string Window(CUdpMDPackage &package)
{
	// The bytes between the package's head and its length, the part a test compares.
	return std::string(package.m_pHead, static_cast<size_t>(package.Length()));
}

// Both prefixes are 11 bytes long.
const std::string LOGIN_PREFIX = "\x60" "0x00003000";
const std::string ANSWER_PREFIX = "\x60" "0x00003001";

// The 26 fields of a depth record, one text each.
std::string DepthRecord(const std::vector<std::string> &fields)
{
	// Every field is followed by '^', and '~' closes the record.
	std::string record = "\x60";
	for (const std::string &field : fields)
		record += field + "^";
	return record + "~";
}

std::vector<std::string> FullFields()
{
	// Index 0 is the leading number, 1 the instrument, 2 the last price, 9 the volume, 10 the
	// turnover and 14 the update time.
	return {"7",     "cu2501", "71230.500", "71000.000", "70990.000", "123456.000", "71100.000", "71500.000",
		"70800.000", "4321", "3.1e9", "130000.000", "71200.000", "71210.000", "10:15:30", "500", "71230.000",
		"12", "71240.000", "34", "SHFE", "74000.000", "68000.000", "0.100", "0.200", "20250101"};
}

TEST(UdpMDPackageTest, LoginRecordAndClassification)
{
	CUdpMDPackage package;
	package.CreatePackage(0);
	unsigned int id = 12345;
	// 17 = 11 bytes of prefix + the 5 digits of 12345 + '~'.
	EXPECT_EQ(package.makeUserLogin(id), 17);
	EXPECT_EQ(Window(package), LOGIN_PREFIX + "12345~");
	EXPECT_EQ(package.GetTID(), UDPMD_TID_LOGIN);
	EXPECT_EQ(package.GetTCPSessionID(), 12345u);

	// Ids from 2^31 up are written as negative numbers and read back to the
	// same 32 bits.
	unsigned int big = 0x80000001u;
	// 23 = 11 bytes of prefix + the 11 characters of "-2147483647" + '~'.
	EXPECT_EQ(package.makeUserLogin(big), 11 + 11 + 1);
	EXPECT_EQ(Window(package), LOGIN_PREFIX + "-2147483647~");
	EXPECT_EQ(package.GetTCPSessionID(), big);

	EXPECT_EQ(package.makeRspUserLogin(id), 17);
	EXPECT_EQ(Window(package), ANSWER_PREFIX + "12345~");
	EXPECT_EQ(package.GetTID(), UDPMD_TID_LOGIN_ANSWER);
	// An answer record carries the id, yet its TCP session id reads as 0.
	EXPECT_EQ(package.GetTCPSessionID(), 0u);

	struct Case
	{
		std::string bytes;
		unsigned int tid;
	} cases[] = {
		{ANSWER_PREFIX + "1~", UDPMD_TID_LOGIN_ANSWER},
		{LOGIN_PREFIX.substr(0, 10), UDPMD_TID_DEPTH_MARKET_DATA},
		{"\x60~", UDPMD_TID_DEPTH_MARKET_DATA},
		{"#a^~", UDPMD_TID_FOR_QUOTE_RSP},
		{"x0x00003000~", 0},
		{"", 0},
		{std::string("\0", 1), 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.bytes);
		CReceived received(c.bytes);
		EXPECT_EQ(received->GetTID(), c.tid);
	}
	CReceived login(LOGIN_PREFIX + "  +42xyz~");
	// Leading blanks and a sign are taken, and the digits end at the first other character.
	EXPECT_EQ(login->GetTCPSessionID(), 42u);
}

TEST(UdpMDPackageTest, FieldWritersByteForByte)
{
	CUdpMDPackage package;
	package.CreatePackage(0);
	// 0xFFFFFFFF and doubles that are DBL_MAX, infinite or NaN are all written as the single byte
	// "\xFF". 2^31 wraps to a negative int. Doubles keep three decimals, rounded, so 1.23456 gives
	// "1.235". Text stops before an embedded '^', and null text gives an empty field.
	struct Case
	{
		const char *name;
		void (*write)(CUdpMDPackage &);
		std::string bytes;
	} cases[] = {
		{"null long", [](CUdpMDPackage &p) { p.setLongField(0xFFFFFFFFu); }, "\xFF^"},
		{"2^31", [](CUdpMDPackage &p) { p.setLongField(2147483648u); }, "-2147483648^"},
		{"zero", [](CUdpMDPackage &p) { p.setLongField(0u); }, "0^"},
		{"1.23456", [](CUdpMDPackage &p) { p.setDoubleField(1.23456); }, "1.235^"},
		{"negative", [](CUdpMDPackage &p) { p.setDoubleField(-0.5); }, "-0.500^"},
		{"DBL_MAX", [](CUdpMDPackage &p) { p.setDoubleField(DBL_MAX); }, "\xFF^"},
		{"infinity", [](CUdpMDPackage &p) { p.setDoubleField(INFINITY); }, "\xFF^"},
		{"NaN", [](CUdpMDPackage &p) { p.setDoubleField(NAN); }, "\xFF^"},
		{"text", [](CUdpMDPackage &p) { p.setStringField("cu2501"); }, "cu2501^"},
		{"null text", [](CUdpMDPackage &p) { p.setStringField(nullptr); }, "^"},
		{"text with terminators", [](CUdpMDPackage &p) { p.setStringField("ab^cd"); }, "ab^"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		package.m_pHead = package.m_pTail = package.m_pPackageBuffer->m_pData;
		c.write(package);
		EXPECT_EQ(Window(package), c.bytes);
	}
}

TEST(UdpMDPackageTest, FieldReadersAndPositions)
{
	// Each case: the record, the kind read, the value and the position after.
	struct Case
	{
		std::string record;
		char kind;  // 'l', 'd', 's'
		double value;
		std::string text;
		// '^' is passed over, so "-2147483648^" read from 1 ends at 1 + 11 + 1 = 13. A field ended
		// by '~', a NUL or the datagram's end leaves pos on that end, reads 0 as a long and "" as
		// a text. "\xFF" reads back as -1 or DBL_MAX.
		int pos;
	} cases[] = {
		{"\x60\xFF^5^~", 'l', -1, "", 3},
		{"\x60-2147483648^~", 'l', static_cast<double>(INT32_MIN), "", 13},
		{"\x60  +12abc^~", 'l', 12, "", 10},
		{"\x60^~", 'l', 0, "", 2},
		{"\x60" "12~", 'l', 0, "", 3},            // the record ends before a '^'
		{std::string("\x60" "12\0" "3^", 6), 'l', 0, "", 3},  // a NUL ends it too
		{"\x60" "12", 'l', 0, "", 3},              // so does the end of the datagram
		{"\x60\xFF", 'l', -1, "", 2},
		{"\x60\xFF^~", 'd', DBL_MAX, "", 3},
		{"\x60" "1.235^~", 'd', 1.235, "", 7},
		{"\x60" "1e-3^~", 'd', 0.001, "", 6},
		{"\x60\xFF^~", 's', 0, "\xFF", 3},
		{"\x60" "abc^~", 's', 0, "abc", 5},
		{"\x60" "abc~", 's', 0, "", 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.record);
		CReceived received(c.record);
		// Reading starts at 1, past the record's leading byte.
		int pos = 1;
		if (c.kind == 'l') {
			EXPECT_EQ(static_cast<int>(received->getFieldAsLong(pos)), static_cast<int>(c.value));
		} else if (c.kind == 'd') {
			EXPECT_DOUBLE_EQ(received->getFieldAsDouble(pos), c.value);
		} else {
			EXPECT_EQ(std::string(received->getFieldAsString(pos)), c.text);
		}
		EXPECT_EQ(pos, c.pos);
	}
}

TEST(UdpMDPackageTest, LongFieldsAreCutAndThePositionMovesOn)
{
	std::string longNumber(100, '1');
	std::string longText(700, 'x');
	CReceived received("\x60" + longNumber + "^" + longText + "^7^~");
	int pos = 1;
	received->getFieldAsLong(pos);
	// 102 = 1 + 100 digits + '^'. The long's value is left unchecked.
	EXPECT_EQ(pos, 102);
	// The 700-character text comes back cut to 511.
	EXPECT_EQ(std::string(received->getFieldAsString(pos)), std::string(511, 'x'));
	EXPECT_EQ(received->getFieldAsLong(pos), 7);
}

TEST(UdpMDPackageTest, DepthRecordRoundTripAndReading)
{
	CFTDDepthMarketDataField depth;
	memset(static_cast<void *>(&depth), 0, sizeof(depth));
	strcpy(depth.InstrumentID, "cu2501");
	depth.LastPrice = 71230.5;
	depth.PreSettlementPrice = DBL_MAX;
	depth.Volume = -1;
	depth.Turnover = 1.5e9;
	strcpy(depth.UpdateTime, "10:15:30");
	depth.UpdateMillisec = 500;
	depth.BidVolume1 = 12;
	strcpy(depth.ExchangeID, "SHFE");
	depth.CurrDelta = 0.25;
	strcpy(depth.ActionDay, "20250101");
	depth.BidPrice2 = 5;  // not carried
	CUdpMDPackage package;
	package.CreatePackage(0);
	unsigned int leading = 7;
	int length = package.makeMarketData(leading, &depth);
	// DBL_MAX and a volume of -1 are both written as "\xFF". Doubles left at zero are written as
	// "0.000".
	std::string expected = DepthRecord({"7", "cu2501", "71230.500", "\xFF", "0.000", "0.000", "0.000", "0.000",
					    "0.000", "\xFF", "1500000000.000", "0.000", "0.000", "0.000", "10:15:30",
					    "500", "0.000", "12", "0.000", "0", "SHFE", "0.000", "0.000", "0.000",
					    "0.250", "20250101"});
	EXPECT_EQ(Window(package), expected);
	EXPECT_EQ(length, static_cast<int>(expected.size()));
	EXPECT_EQ(package.GetTID(), UDPMD_TID_DEPTH_MARKET_DATA);

	CFTDDepthMarketDataField back;
	memset(static_cast<void *>(&back), 0, sizeof(back));
	unsigned int backLeading = 0;
	EXPECT_EQ(package.getMarketData(backLeading, &back), 0);
	EXPECT_EQ(backLeading, 7u);
	EXPECT_STREQ(back.InstrumentID, "cu2501");
	EXPECT_EQ(back.LastPrice, 71230.5);
	EXPECT_EQ(back.PreSettlementPrice, DBL_MAX);
	EXPECT_EQ(back.Volume, -1);
	EXPECT_EQ(back.Turnover, 1.5e9);
	EXPECT_STREQ(back.UpdateTime, "10:15:30");
	EXPECT_EQ(back.UpdateMillisec, 500);
	EXPECT_EQ(back.BidVolume1, 12);
	EXPECT_STREQ(back.ExchangeID, "SHFE");
	EXPECT_EQ(back.CurrDelta, 0.25);
	EXPECT_STREQ(back.ActionDay, "20250101");
	// BidPrice2 reads 0 only because back was zeroed: the record does not carry it.
	EXPECT_EQ(back.BidPrice2, 0);

	// Small values read as 0; long texts cut to their limits.
	struct Case
	{
		int field;
		std::string text;
		double last;
		const char *instrument;
		// Each case replaces one field of a full record. "-0.0000000005" reads as 0. A
		// 90-character instrument is cut to 80 characters, and "10:15:30.5" to 8 characters.
		const char *updateTime;
	} cases[] = {
		{2, "0.000", 0, "cu2501", "10:15:30"},
		{2, "-0.0000000005", 0, "cu2501", "10:15:30"},
		{2, "0.001", 0.001, "cu2501", "10:15:30"},
		{1, std::string(90, 'i'), 71230.5, nullptr, "10:15:30"},
		{14, "10:15:30.5", 71230.5, "cu2501", "10:15:30"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		std::vector<std::string> fields = FullFields();
		// The last price is set to "71230.5" so that a case leaving field 2 alone still reads
		// 71230.5.
		fields[2] = "71230.5";
		fields[c.field] = c.text;
		CReceived received(DepthRecord(fields));
		CFTDDepthMarketDataField d;
		// 0x55 fills the struct so that members the reader does not write stay visible.
		memset(static_cast<void *>(&d), 0x55, sizeof(d));
		unsigned int n = 0;
		received->getMarketData(n, &d);
		EXPECT_EQ(d.LastPrice, c.last);
		EXPECT_EQ(std::string(d.InstrumentID), c.instrument != nullptr ? c.instrument : std::string(80, 'i'));
		EXPECT_STREQ(d.UpdateTime, c.updateTime);
		// The turnover, read after every changed field, shows that a cut field does not shift the
		// fields after it.
		EXPECT_EQ(d.Turnover, 3.1e9);
	}
}

TEST(UdpMDPackageTest, ShortDepthRecordFillsTheRestEmpty)
{
	std::vector<std::string> fields = FullFields();
	// Only fields 0 to 9 remain, the last being the volume "4321".
	fields.resize(10);
	CReceived received(DepthRecord(fields));
	CFTDDepthMarketDataField d;
	memset(static_cast<void *>(&d), 0x55, sizeof(d));
	unsigned int n = 0;
	received->getMarketData(n, &d);
	EXPECT_EQ(n, 7u);
	EXPECT_EQ(d.Volume, 4321);
	EXPECT_EQ(d.Turnover, 0);
	EXPECT_EQ(d.SettlementPrice, 0);
	EXPECT_STREQ(d.UpdateTime, "");
	EXPECT_EQ(d.UpdateMillisec, 0);
	EXPECT_EQ(d.AskVolume1, 0);
	EXPECT_STREQ(d.ExchangeID, "");
	EXPECT_EQ(d.CurrDelta, 0);
	EXPECT_STREQ(d.ActionDay, "");
	// Members the record does not carry are left as they were.
	EXPECT_EQ(d.BidVolume2, 0x55555555);
}

TEST(UdpMDPackageTest, NumbersIgnoreTheProcessLocale)
{
	// A locale with a decimal comma, where the host has one.
	const char *names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
	const char *chosen = nullptr;
	for (const char *name : names) {
		if (setlocale(LC_NUMERIC, name) != nullptr) {
			chosen = name;
			break;
		}
	}
	if (chosen == nullptr)
		GTEST_SKIP() << "no locale with a decimal comma on this host";
	CUdpMDPackage package;
	package.CreatePackage(0);
	package.m_pHead = package.m_pTail = package.m_pPackageBuffer->m_pData;
	package.setDoubleField(1.5);
	std::string written = Window(package);
	CReceived received("\x60" "2.25^~");
	int pos = 1;
	double value = received->getFieldAsDouble(pos);
	// The locale is restored before the checks, so nothing after this line runs under the comma
	// locale.
	setlocale(LC_NUMERIC, "C");
	EXPECT_EQ(written, "1.500^");
	EXPECT_EQ(value, 2.25);
}

TEST(UdpMDPackageTest, ForQuoteRecord)
{
	CFTDForQuoteRspField quote;
	memset(&quote, 0, sizeof(quote));
	strcpy(quote.TradingDay, "20250102");
	strcpy(quote.InstrumentID, "IO2501-C-4000");
	strcpy(quote.ForQuoteSysID, "Q1");
	strcpy(quote.ForQuoteTime, "09:30:00");
	strcpy(quote.ActionDay, "20250102");
	strcpy(quote.ExchangeID, "CFFEX");
	CUdpMDPackage package;
	package.CreatePackage(0);
	std::string expected = "#20250102^IO2501-C-4000^Q1^09:30:00^20250102^CFFEX^~";
	EXPECT_EQ(package.makeForQuoteRsp(&quote), static_cast<int>(expected.size()));
	EXPECT_EQ(Window(package), expected);
	EXPECT_EQ(package.GetTID(), UDPMD_TID_FOR_QUOTE_RSP);

	// "202501020" is cut to 8 characters, the 25 q's to 20, and "EXCHANGE12" to 8.
	CReceived received("#202501020^" + std::string(30, 's') + "^" + std::string(25, 'q') + "^t^a^EXCHANGE12^~");
	CFTDForQuoteRspField back;
	memset(static_cast<void *>(&back), 0x55, sizeof(back));
	received->getForQuoteRsp(&back);
	EXPECT_STREQ(back.TradingDay, "20250102");
	EXPECT_EQ(std::string(back.InstrumentID), std::string(30, 's'));
	EXPECT_EQ(std::string(back.ForQuoteSysID), std::string(20, 'q'));
	EXPECT_STREQ(back.ForQuoteTime, "t");
	EXPECT_STREQ(back.ActionDay, "a");
	EXPECT_STREQ(back.ExchangeID, "EXCHANGE");
}

TEST(UdpMDPackageTest, RecordsThatDoNotFitWriteNothingPastTheBuffer)
{
	// Huge doubles take some 310 characters each: a depth record of them
	// does not fit 1024 bytes.
	CFTDDepthMarketDataField depth;
	memset(static_cast<void *>(&depth), 0, sizeof(depth));
	// Four doubles of -1e300, written with three decimals, need more than 1024 bytes in all.
	depth.LastPrice = depth.PreSettlementPrice = depth.PreClosePrice = depth.OpenPrice = -1e300;
	CUdpMDPackage package;
	package.CreatePackage(0);
	unsigned int leading = 1;
	EXPECT_EQ(package.makeMarketData(leading, &depth), -1);
	// The failed writer leaves the window empty.
	EXPECT_EQ(package.Length(), 0);
	// With head room the buffer is larger and the same record fits.
	CUdpMDPackage roomy;
	roomy.CreatePackage(1024);
	EXPECT_GT(roomy.makeMarketData(leading, &depth), 1024);

	// Appending to a full buffer fails and leaves the window as it was.
	package.m_pHead = package.m_pTail = package.m_pPackageBuffer->m_pData;
	// 1023 bytes of text plus '^' fill the 1024 bytes exactly.
	std::string text(1023, 't');
	EXPECT_EQ(package.setStringField(text.c_str()), 0);
	EXPECT_EQ(package.setStringField("x"), -1);
	EXPECT_EQ(package.Length(), 1024);
	EXPECT_EQ(package.setLongField(1u), -1);
	EXPECT_EQ(package.setDoubleField(1.0), -1);
	EXPECT_EQ(package.Length(), 1024);

	// Without a buffer every writer fails.
	CUdpMDPackage empty;
	unsigned int id = 1;
	EXPECT_EQ(empty.makeUserLogin(id), -1);
	EXPECT_EQ(empty.setLongField(id), -1);
}

}

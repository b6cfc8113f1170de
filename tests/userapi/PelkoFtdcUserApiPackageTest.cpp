// The engine's package handler and subscribers fed with packages built
// here: the handshake answers in every form the front may send, the login
// answer's trading day, dissemination notices and the in-order check.
#include "Date.h"
#include "FieldCopy.h"
#include "HandshakeCipher.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "SourceTree.h"
#include "StdoutCapture.h"
#include "TempDir.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Records each callback as one line of text in m_calls, in call order, so a test can compare the
// whole sequence of calls with one expected vector.
class CCallSpi : public CPelkoFtdcUserSpi
{
public:
	void OnFrontConnected() override { m_calls.push_back("connected"); }
	void OnRspError(CPelkoFtdcRspInfoField *pInfo, int nRequestID, bool bIsLast) override
	{
		// The line carries the error number, the message in brackets, the request id and " last"
		// only when bIsLast is set, for example "error 7 [no such API] req 42 last".
		m_calls.push_back("error " + std::to_string(pInfo->ErrorID) + " [" + pInfo->ErrorMsg + "] req " +
				  std::to_string(nRequestID) + (bIsLast ? " last" : ""));
	}
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *pLogin, CPelkoFtdcRspInfoField *pInfo, int, bool) override
	{
		// A null login or error record is shown as "-", so a callback with null records can be
		// told apart from one with empty records.
		m_calls.push_back(std::string("login ") + (pLogin != nullptr ? pLogin->TradingDay : "-") + " " +
				  (pInfo != nullptr ? std::to_string(pInfo->ErrorID) : "-"));
	}
	void OnRspAuthenticate(CPelkoFtdcRspAuthenticateField *pAuth, CPelkoFtdcRspInfoField *pInfo, int nRequestID,
			       bool bIsLast) override
	{
		// The five authentication fields are joined with "/", giving for instance
		// "9999/demo/prod/app/4"; a null record gives "-".
		std::string what = pAuth == nullptr ? std::string("-")
						    : std::string(pAuth->BrokerID) + "/" + pAuth->UserID + "/" +
							      pAuth->UserProductInfo + "/" + pAuth->AppID + "/" + pAuth->AppType;
		m_calls.push_back("auth " + what + " " + (pInfo != nullptr ? std::to_string(pInfo->ErrorID) : "-") +
				  " req " + std::to_string(nRequestID) + (bIsLast ? " last" : ""));
	}
	void OnRspUserPasswordUpdate(CPelkoFtdcUserPasswordUpdateField *pUpdate, CPelkoFtdcRspInfoField *pInfo,
				     int nRequestID, bool bIsLast) override
	{
		m_calls.push_back(std::string("password ") + (pUpdate != nullptr ? pUpdate->UserID : "-") + " " +
				  (pInfo != nullptr ? std::to_string(pInfo->ErrorID) : "-") + " req " +
				  std::to_string(nRequestID) + (bIsLast ? " last" : ""));
	}
	void OnRspUserLogout(CPelkoFtdcUserLogoutField *, CPelkoFtdcRspInfoField *, int nRequestID, bool) override
	{
		m_calls.push_back("logout " + std::to_string(nRequestID));
	}
	std::vector<std::string> m_calls;
};

// A package as the front would send it.
class CAnswer
{
public:
	// The package is prepared as the last of its chain with the given transaction id and version;
	// the request id defaults to 0 for answers that belong to no request.
	CAnswer(unsigned int tid, unsigned char version, unsigned int requestId = 0)
	{
		m_package.ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, 1000);
		m_package.PreparePackage(tid, FTDC_CHAIN_LAST, version);
		m_package.SetRequestId(requestId);
	}
	template <class T>
	CAnswer &Add(T &field)
	{
		// Reserves room for one field of the type's stream size under its field id, then writes
		// the struct into that room in stream layout; returning *this lets fields be chained, as
		// in Error(0).Add(login).
		char *body = m_package.AllocField(T::m_Describe.m_FieldID, static_cast<unsigned short>(T::m_Describe.m_StreamSize));
		T::m_Describe.StructToStream(reinterpret_cast<char *>(&field), body);
		return *this;
	}
	CAnswer &Error(int id, const char *text = "")
	{
		// The error record is zeroed first, so the message is NUL-terminated after strcpy and
		// every other member is 0.
		CFTDRspInfoField info;
		memset(&info, 0, sizeof(info));
		info.ErrorID = id;
		strcpy(info.ErrorMsg, text);
		return Add(info);
	}
	// Gives direct access to the package, so a test can set the header's sequence series and
	// number or the chain flag.
	CFTDCPackage *operator->() { return &m_package; }
	CFTDCPackage *Get() { return &m_package; }

private:
	CFTDCPackage m_package;
};

// The front's data: a session key of the given length signed with the
// fronts' private key.
CFTDRspApiHandshakeField FrontData(int keyBytes)
{
	// If the key file cannot be opened or read, the field stays all zero and its data length stays
	// 0.
	CFTDRspApiHandshakeField field;
	memset(&field, 0, sizeof(field));
	FILE *f = fopen(SourceTreePath("tools/testfront/testfront_key.pem").c_str(), "r");
	RSA *rsa = f != nullptr ? PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
	if (f != nullptr)
		fclose(f);
	// The session key is keyBytes bytes of one fixed value; RSA_private_encrypt signs it with
	// PKCS#1 padding and returns the signed length, which becomes FrontHandshakeDataLen.
	std::vector<unsigned char> key(static_cast<size_t>(keyBytes), 0x5a);
	if (rsa != nullptr) {
		field.FrontHandshakeDataLen = RSA_private_encrypt(keyBytes, key.data(),
			reinterpret_cast<unsigned char *>(field.FrontHandshakeData), rsa, RSA_PKCS1_PADDING);
		RSA_free(rsa);
	}
	return field;
}

class PackageTest : public ::testing::Test
{
protected:
	// Each test gets its own temporary flow folder and a fresh engine that reports to the
	// recording callback object.
	void SetUp() override
	{
		m_api = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), false, false);
		ASSERT_NE(m_api, nullptr);
		m_api->RegisterSpi(&m_spi);
	}
	void TearDown() override
	{
		if (m_api != nullptr)
			m_api->Release();
	}
	// Reaches the engine's internal methods by casting the created API to
	// CPelkoFtdcUserApiImplBase, as every test in this fixture does.
	CPelkoFtdcUserApiImplBase *Engine() { return static_cast<CPelkoFtdcUserApiImplBase *>(m_api); }
	// Feeds the package straight to the engine's package handler, with null as the second
	// argument.
	void Handle(CAnswer &answer) { Engine()->HandlePackage(answer.Get(), nullptr); }

	CTempDir m_dir;
	CCallSpi m_spi;
	CPelkoFtdcUserApi *m_api = nullptr;
};

TEST_F(PackageTest, HandshakeAnswers)
{
	struct Case {
		const char *what;
		unsigned char version;
		// Negative values mean the answer carries no error field at all.
		int error;         // -1: no error field
		int keyBytes;      // 0: no handshake field
		int lengthOverride; // used when not 0
		std::string call;  // "" for none
		std::string printed;
	} cases[] = {
		{"no error field", 16, -1, 32, 0, "", ""},
		{"refused by the front", 16, 7, 32, 0, "error 7 [no such API] req 42 last", "Unsupported API\n"},
		{"version 14", 14, 0, 32, 0, "error 4040 [QEM:API Front shake hand err :version err] req 42 last", ""},
		{"no handshake field", 15, 0, 0, 0, "error 4040 [QEM:API Front shake hand err: no field] req 42 last",
		 "API Handshake failed\n"},
		{"length 0", 16, 0, 32, -1000, "error 4040 [QEM:API Front shake hand err: decode err] req 42 last",
		 "Decrypt handshake data failed\n"},
		{"negative length", 16, 0, 32, -5, "error 4040 [QEM:API Front shake hand err: decode err] req 42 last",
		 "Decrypt handshake data failed\n"},
		{"length past the RSA block", 16, 0, 32, 129,
		 "error 4040 [QEM:API Front shake hand err: decode err] req 42 last", "Decrypt handshake data failed\n"},
		{"length past the member", 16, 0, 32, 302,
		 "error 4040 [QEM:API Front shake hand err: decode err] req 42 last", "Decrypt handshake data failed\n"},
		{"key of 33 bytes", 16, 0, 33, 0, "error 4040 [QEM:API Front shake hand err: decode err] req 42 last",
		 "Decrypt handshake data failed\n"},
		{"key of 32 bytes", 16, 0, 32, 0, "", ""},
		{"key of 1 byte", 15, 0, 1, 0, "", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		m_spi.m_calls.clear();
		// Every case answers request 42 with the same transaction id and varies only the version,
		// the error field and the handshake field.
		CAnswer answer(0x3026, c.version, 42);
		if (c.error >= 0)
			answer.Error(c.error, c.error != 0 ? "no such API" : "");
		CFTDRspApiHandshakeField field;
		if (c.keyBytes > 0) {
			field = FrontData(c.keyBytes);
			// The value -1000 stands for a declared length of 0, because 0 in lengthOverride
			// already means the signed length is kept.
			if (c.lengthOverride == -1000)
				field.FrontHandshakeDataLen = 0;
			else if (c.lengthOverride != 0)
				field.FrontHandshakeDataLen = c.lengthOverride;
			answer.Add(field);
		}
		CStdoutCapture out;
		Handle(answer);
		std::string printed = out.Finish();
		// Each case expects either no callback or exactly one.
		EXPECT_EQ(m_spi.m_calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
		EXPECT_EQ(printed, c.printed);
		// Only a case without a callback and with an error field of 0 is expected to leave a
		// session key behind; its length must equal the number of key bytes signed.
		if (c.call.empty() && c.error == 0) {
			EXPECT_EQ(Engine()->GetSessionKeyLength(), c.keyBytes);
		}
	}
}

TEST_F(PackageTest, VerificationAnswers)
{
	struct Case {
		unsigned char version;
		int error; // -1: no error field
		std::string call;
	} cases[] = {
		{16, 0, "connected"},
		{15, 0, "connected"},
		{14, 0, "error 4040 [QEM:API Front shake hand err] req 5 last"},
		{16, 8, "error 4040 [QEM:API Front shake hand err] req 5 last"},
		{16, -1, ""},
	};
	for (const Case &c : cases) {
		m_spi.m_calls.clear();
		CAnswer answer(0x3028, c.version, 5);
		if (c.error >= 0)
			answer.Error(c.error);
		Handle(answer);
		EXPECT_EQ(m_spi.m_calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
			<< int(c.version) << " " << c.error;
	}
	// Without a callback object nothing is called and nothing breaks.
	m_api->RegisterSpi(nullptr);
	CAnswer answer(0x3028, 14, 5);
	answer.Error(0);
	Handle(answer);
}

CFTDRspUserLoginField LoginRecord(const char *day)
{
	// The record has a trading day and session 77; its other members are zero.
	CFTDRspUserLoginField login;
	memset(&login, 0, sizeof(login));
	strcpy(login.TradingDay, day);
	login.SessionID = 77;
	return login;
}

TEST_F(PackageTest, LoginAnswerMovesTheTradingDayAndTheTopicPhases)
{
	std::string privateFile = {0x1b, 0x58, 0, 0, 0, 123}; // phase 7000, count 123
	m_dir.Write("Private.con", privateFile);
	// The private topic resumes from the saved file, so it starts at count 123 before any login
	// answer.
	m_api->SubscribePrivateTopic(PELKO_TERT_RESUME);
	m_api->SubscribePublicTopic(PELKO_TERT_RESTART);
	EXPECT_EQ(Engine()->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount(), 123);

	// Without the login field, or without the error field: dropped.
	CFTDRspUserLoginField login = LoginRecord("20270315");
	// An answer that has a login field but no error field, and one that has an error field but no
	// login field, are both dropped without a callback and leave the day unchanged.
	CAnswer noError(0x3001, 16);
	noError.Add(login);
	Handle(noError);
	CAnswer noLogin(0x3001, 16);
	noLogin.Error(0);
	Handle(noLogin);
	EXPECT_TRUE(m_spi.m_calls.empty());
	EXPECT_STREQ(m_api->GetTradingDay(), "19800100");

	// Refused: delivered, but the day stays.
	CAnswer refused(0x3001, 16);
	// A refused login still reaches the callback, and the day stays 19800100.
	refused.Error(3).Add(login);
	Handle(refused);
	EXPECT_EQ(m_spi.m_calls, std::vector<std::string>{"login 20270315 3"});
	EXPECT_STREQ(m_api->GetTradingDay(), "19800100");

	CAnswer accepted(0x3001, 16);
	accepted.Error(0).Add(login);
	Handle(accepted);
	EXPECT_STREQ(m_api->GetTradingDay(), "20270315");
	// After an accepted login, each topic file and the day file hold the new day as their phase
	// with a count of 0, while the two response files are reset to all zeros.
	unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20270315"));
	std::string fresh = {static_cast<char>(day >> 8), static_cast<char>(day & 0xff), 0, 0, 0, 0};
	EXPECT_EQ(m_dir.Read("Private.con"), fresh);
	EXPECT_EQ(m_dir.Read("Public.con"), fresh);
	EXPECT_EQ(m_dir.Read("TradingDay.con"), fresh);
	EXPECT_EQ(m_dir.Read("DialogRsp.con"), std::string(6, '\0'));
	EXPECT_EQ(m_dir.Read("QueryRsp.con"), std::string(6, '\0'));

	// The same day again changes nothing.
	Engine()->GetSubscriber(SERIES_PRIVATE)->MoveTo(5);
	Handle(accepted);
	EXPECT_EQ(Engine()->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount(), 5);
	EXPECT_EQ(Engine()->GetFrontProtocolVersion(), 16);
}

TEST_F(PackageTest, AuthenticationAndPasswordUpdateAnswers)
{
	CFTDAuthenticationInfoField auth;
	memset(&auth, 0, sizeof(auth));
	strcpy(auth.BrokerID, "9999");
	strcpy(auth.UserID, "demo");
	strcpy(auth.UserProductInfo, "prod");
	strcpy(auth.AppID, "app");
	auth.AppType = '4';
	auth.IsResult = 1;
	CAnswer result(0x3011, 16, 21);
	result.Error(0).Add(auth);
	// An answer whose IsResult is 1 is delivered with its fields and error 0 as the last of
	// request 21.
	Engine()->HandleResponse(result.Get(), 0);
	CAnswer none(0x3011, 16, 22);
	// A package with no fields, marked with chain 'C', is still delivered, with null records.
	none->SetChain('C');
	Engine()->HandleResponse(none.Get(), 0);
	// A challenge is answered, not reported; without a session nothing
	// leaves.
	auth.IsResult = 0;
	memset(auth.AuthInfo, 'c', 128);
	CAnswer challenge(0x3011, 16, 23);
	challenge.Add(auth);
	Engine()->HandleResponse(challenge.Get(), 0);

	CFTDUserPasswordUpdateField update;
	memset(&update, 0, sizeof(update));
	strcpy(update.UserID, "demo");
	CAnswer two(0x300B, 16, 24);
	// Two update records in one package give two calls; only the second is marked last.
	two.Error(0).Add(update).Add(update);
	Engine()->HandleResponse(two.Get(), 0);
	CAnswer empty(0x300B, 16, 25);
	Engine()->HandleResponse(empty.Get(), 0);

	EXPECT_EQ(m_spi.m_calls, (std::vector<std::string>{
					 "auth 9999/demo/prod/app/4 0 req 21 last",
					 "auth - - req 22 last",
					 "password demo 0 req 24",
					 "password demo 0 req 24 last",
					 "password - - req 25 last",
				 }));
}

// Counts move only for series that have a subscriber; a notice for the public series, which has
// none, is skipped without a message and creates no file.
TEST_F(PackageTest, DisseminationMovesCountsOfKnownSeriesOnly)
{
	m_api->SubscribePrivateTopic(PELKO_TERT_RESUME);
	CAnswer notice(0xF102, 16);
	CFTDDisseminationField d;
	d.SequenceSeries = SERIES_PRIVATE;
	d.SequenceNo = 40;
	notice.Add(d);
	// The refused field sits between accepted ones, and the fields after it in the same package
	// are still applied.
	d.SequenceNo = -1; // refused; the fields around it are taken
	notice.Add(d);
	d.SequenceSeries = SERIES_PUBLIC; // no subscriber
	d.SequenceNo = 9;
	notice.Add(d);
	d.SequenceNo = -1;
	notice.Add(d);
	d.SequenceSeries = SERIES_DIALOG;
	d.SequenceNo = 3;
	notice.Add(d);
	CStdoutCapture capture;
	Handle(notice);
	EXPECT_EQ(capture.Finish(), "Dissemination for series 2 refused: the position -1 is negative, the count stays 40\n");
	EXPECT_EQ(Engine()->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount(), 40);
	EXPECT_EQ(Engine()->GetSubscriber(SERIES_DIALOG)->GetReceivedCount(), 3);
	EXPECT_EQ(Engine()->GetSubscriber(SERIES_PUBLIC), nullptr);
	EXPECT_FALSE(m_dir.Exists("Public.con"));
	// The private file now holds phase 0 and count 40.
	EXPECT_EQ(m_dir.Read("Private.con"), std::string("\0\0\0\0\0\x28", 6));
	EXPECT_TRUE(m_spi.m_calls.empty());
}

TEST_F(PackageTest, SubscriberTakesOnlyTheNextPackageAndCountsAfterTheCallback)
{
	CPelkoFtdcUserSubscriber *dialog = Engine()->GetSubscriber(SERIES_DIALOG);
	CFTDUserLogoutField logout;
	memset(&logout, 0, sizeof(logout));
	auto answer = [&](unsigned int seqNo, unsigned int requestId) {
		// Each answer is built on the heap and deleted once it has been handled.
		CAnswer *a = new CAnswer(0x3003, 16, requestId);
		a->Error(0).Add(logout);
		(*a)->m_FTDCHeader.SequenceSeries = SERIES_DIALOG;
		(*a)->m_FTDCHeader.SequenceNumber = seqNo;
		// As the FTDC layer hands it over: the header in front of the window.
		return a;
	};
	// Starting from count 0, only 1 and then 2 come in order: 2 and 0 are dropped at first, the
	// second 1 repeats, and 3 is ahead of its turn, so the calls are for requests 101 and 102
	// only.
	for (unsigned int seq : {2u, 0u, 1u, 1u, 3u, 2u}) {
		CAnswer *a = answer(seq, 100 + seq);
		dialog->HandleMessage(a->Get());
		delete a;
	}
	EXPECT_EQ(m_spi.m_calls, (std::vector<std::string>{"logout 101", "logout 102"}));
	EXPECT_EQ(dialog->GetReceivedCount(), 2);
	// The dialog file holds phase 0 and the final count 2.
	EXPECT_EQ(m_dir.Read("DialogRsp.con"), std::string("\0\0\0\0\0\x02", 6));
}

// A notice moves a count to any position from 0 the wire carries; the
// package after it is the count plus one in 32 bits, after the largest int
// 0x80000000. A negative position is refused with one line: the count stays
// (here 10, set by a first notice), and so does the next package expected.
TEST_F(PackageTest, DisseminationToAnyPositionFromZeroThenTheNextPackage)
{
	CPelkoFtdcUserSubscriber *dialog = Engine()->GetSubscriber(SERIES_DIALOG);
	CFTDUserLogoutField logout;
	memset(&logout, 0, sizeof(logout));
	struct Case {
		int position;
		int count;  // after the notice
		std::string printed;
	} cases[] = {
		{0x7FFFFFFF, 0x7FFFFFFF, ""},
		{5, 5, ""},
		{0, 0, ""},
		{-1, 10, "Dissemination for series 1 refused: the position -1 is negative, the count stays 10\n"},
		{-2, 10, "Dissemination for series 1 refused: the position -2 is negative, the count stays 10\n"},
		{INT_MIN, 10,
		 "Dissemination for series 1 refused: the position -2147483648 is negative, the count stays 10\n"},
	};
	auto notice = [&](int position) {
		CAnswer a(0xF102, 16);
		CFTDDisseminationField d;
		d.SequenceSeries = SERIES_DIALOG;
		d.SequenceNo = position;
		a.Add(d);
		Handle(a);
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.position);
		m_spi.m_calls.clear();
		// A first notice to 10 gives every case the same count to fall back on when a position is
		// refused.
		notice(10);
		CStdoutCapture capture;
		notice(c.position);
		EXPECT_EQ(capture.Finish(), c.printed);
		ASSERT_EQ(dialog->GetReceivedCount(), c.count);
		// For 0x7FFFFFFF, next is 0x80000000 in unsigned arithmetic.
		unsigned int next = static_cast<unsigned int>(c.count) + 1u;
		// Of these four, only next and next + 1 are taken: next - 1 is already counted and the
		// second next repeats, so the count ends at next + 1.
		for (unsigned int seq : {next - 1u, next, next, next + 1u}) {
			// The request id is the low byte of the sequence number, so for next 0x80000000 the
			// expected calls are "logout 0" and "logout 1".
			CAnswer a(0x3003, 16, seq & 0xFF);
			a.Error(0).Add(logout);
			a->m_FTDCHeader.SequenceSeries = SERIES_DIALOG;
			a->m_FTDCHeader.SequenceNumber = seq;
			dialog->HandleMessage(a.Get());
		}
		EXPECT_EQ(m_spi.m_calls, (std::vector<std::string>{"logout " + std::to_string(next & 0xFF),
								    "logout " + std::to_string((next + 1u) & 0xFF)}));
		EXPECT_EQ(static_cast<unsigned int>(dialog->GetReceivedCount()), next + 1u);
	}
}

// A fixed clock lets the test set the time in whole seconds through g_now.
time_t g_now = 5000;
time_t Now()
{
	return g_now;
}

TEST_F(PackageTest, QueryGate)
{
	// The subscriber's clock is swapped for Now and restored at the end, since s_pClock is shared
	// by every subscriber.
	time_t (*saved)() = CPelkoFtdcUserSubscriber::s_pClock;
	CPelkoFtdcUserSubscriber::s_pClock = Now;
	CPelkoFtdcUserSubscriber *query = Engine()->GetSubscriber(SERIES_QUERY);
	// Each final answer carries the sequence number that comes next after the query count, so the
	// subscriber takes it in order.
	auto finalAnswer = [&](unsigned int tid) {
		CAnswer a(tid, 16);
		a->m_FTDCHeader.SequenceSeries = SERIES_QUERY;
		a->m_FTDCHeader.SequenceNumber = static_cast<unsigned int>(query->GetReceivedCount() + 1);
		query->HandleMessage(a.Get());
	};

	g_now = 5000;
	EXPECT_EQ(query->AddOneToFlow(), 0);
	// A second query in the same second finds the one slot taken.
	EXPECT_EQ(query->AddOneToFlow(), QUERY_WINDOW_FULL);
	g_now = 5030;
	EXPECT_EQ(query->AddOneToFlow(), QUERY_WINDOW_FULL) << "30 s is still within the time-out";
	g_now = 5031;
	EXPECT_EQ(query->AddOneToFlow(), 0) << "an unanswered query past the time-out no longer blocks";
	// The answers of the two ungated queries do not free the window.
	finalAnswer(0x4012);
	finalAnswer(0x4025);
	EXPECT_EQ(query->GetWindowUsed(), 1);
	EXPECT_EQ(query->AddOneToFlow(), QUERY_WINDOW_FULL);
	// Only this answer frees the slot; the window use drops from 1 to 0.
	finalAnswer(0x8349);
	EXPECT_EQ(query->GetWindowUsed(), 0);
	EXPECT_EQ(query->AddOneToFlow(), QUERY_RATE_EXCEEDED) << "same second, rate 1";
	EXPECT_EQ(query->GetWindowUsed(), 0);
	g_now = 5032;
	EXPECT_EQ(query->AddOneToFlow(), 0);

	// A rate of 0 still grants the first query of each new second.
	query->CleanControl();
	query->SetQueryFreq(0);
	EXPECT_EQ(query->AddOneToFlow(), 0);
	// The answer frees the window, so the next refusal in the same second comes from the rate
	// alone.
	finalAnswer(0x8349);
	EXPECT_EQ(query->AddOneToFlow(), QUERY_RATE_EXCEEDED);
	g_now = 5033;
	EXPECT_EQ(query->AddOneToFlow(), 0);

	CPelkoFtdcUserSubscriber::s_pClock = saved;
}

} // namespace

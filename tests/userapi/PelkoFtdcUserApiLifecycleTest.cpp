// The engine without a front: creation and its flow files, the topic
// subscriptions, requests without a session, start and release; engines
// created on several threads at once; the SIGUSR1 action.
// test-label: threads
#include "Date.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "StdoutCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Header(unsigned short phase, unsigned int count)
{
	std::string h;
	h += static_cast<char>(phase >> 8);
	h += static_cast<char>(phase & 0xff);
	h += static_cast<char>(count >> 24);
	h += static_cast<char>((count >> 16) & 0xff);
	h += static_cast<char>((count >> 8) & 0xff);
	h += static_cast<char>(count & 0xff);
	return h;
}

CPelkoFtdcUserApiImplBase *Engine(CPelkoFtdcUserApi *api)
{
	return static_cast<CPelkoFtdcUserApiImplBase *>(api);
}

TEST(UserApiLifecycle, NewFlowDirectoryGetsFreshFilesAndDayZero)
{
	CTempDir dir;
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	EXPECT_STREQ(api->GetTradingDay(), "19800100");
	for (const char *name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con"})
		EXPECT_EQ(dir.Read(name), Header(0, 0)) << name;
	EXPECT_FALSE(dir.Exists("Private.con"));
	EXPECT_STREQ(CPelkoFtdcUserApi::GetApiVersion(), "v6.6.7_macOS_20220302 10:00:00");
	api->Release();
}

TEST(UserApiLifecycle, ResponseFlowsStartOverAndTheTradingDayIsKept)
{
	CTempDir dir;
	unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20270315"));
	dir.Write("DialogRsp.con", Header(3, 17));
	dir.Write("QueryRsp.con", Header(0, 4));
	dir.Write("TradingDay.con", Header(day, 9));
	// A flow path without a separator is a plain prefix.
	std::string prefix = dir.Prefix() + "md";
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	EXPECT_STREQ(api->GetTradingDay(), "20270315");
	EXPECT_EQ(dir.Read("DialogRsp.con"), Header(0, 0));
	EXPECT_EQ(dir.Read("QueryRsp.con"), Header(0, 0));
	EXPECT_EQ(dir.Read("TradingDay.con"), Header(day, 9));
	api->Release();

	CPelkoFtdcUserApi *other = CPelkoFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
	ASSERT_NE(other, nullptr);
	EXPECT_TRUE(dir.Exists("mdDialogRsp.con"));
	other->Release();
}

TEST(UserApiLifecycle, UnusableFlowPathGivesNullWithTheReason)
{
	CTempDir dir;
	struct Case {
		std::string path;
		const char *text;
	} cases[] = {
		{dir.Prefix() + "missing/", "can not open CFlow file"},
		{dir.Prefix() + std::string(190, 'x'), "can not open CFlow file"},
	};
	for (const Case &c : cases) {
		CStdoutCapture out;
		EXPECT_EQ(CPelkoFtdcUserApi::CreateFtdcUserApi(c.path.c_str(), false, false), nullptr);
		EXPECT_NE(out.Finish().find(c.text), std::string::npos) << c.path;
	}
	// Nothing was created under a cut name.
	EXPECT_FALSE(dir.Exists(std::string(190, 'x').substr(0, 200 - dir.Prefix().size())));
}

TEST(UserApiLifecycle, TopicSubscriptionsAndTheirResumeTypes)
{
	CTempDir dir;
	dir.Write("Private.con", Header(7000, 123));
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	CPelkoFtdcUserApiImplBase *engine = Engine(api);
	api->SubscribePrivateTopic(PELKO_TERT_NONE);
	api->SubscribePublicTopic(PELKO_TERT_NONE);
	CPelkoFtdcUserSubscriber *priv = engine->GetSubscriber(SERIES_PRIVATE);
	CPelkoFtdcUserSubscriber *pub = engine->GetSubscriber(SERIES_PUBLIC);
	ASSERT_NE(priv, nullptr);
	ASSERT_NE(pub, nullptr);
	EXPECT_EQ(priv->GetResumeType(), PELKO_TERT_RESUME);
	EXPECT_EQ(pub->GetResumeType(), PELKO_TERT_NONE);
	EXPECT_EQ(priv->GetReceivedCount(), 123);
	EXPECT_EQ(priv->GetFlow()->GetCommPhaseNo(), 7000);
	EXPECT_EQ(dir.Read("Public.con"), Header(0, 0));

	// A second subscription changes only the resume type.
	CFlow *flow = pub->GetFlow();
	api->SubscribePublicTopic(PELKO_TERT_QUICK);
	EXPECT_EQ(engine->GetSubscriber(SERIES_PUBLIC), pub);
	EXPECT_EQ(pub->GetFlow(), flow);
	EXPECT_EQ(pub->GetResumeType(), PELKO_TERT_QUICK);
	api->Release();
}

TEST(UserApiLifecycle, RequestsWithoutASession)
{
	CTempDir dir;
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	CPelkoFtdcReqUserLoginField login;
	memset(&login, 0, sizeof(login));
	CPelkoFtdcReqAuthenticateField auth;
	memset(&auth, 0, sizeof(auth));
	CPelkoFtdcUserPasswordUpdateField update;
	memset(&update, 0, sizeof(update));
	CPelkoFtdcQryMulticastInstrumentField qry;
	memset(&qry, 0, sizeof(qry));
	char id[] = "cu2702";
	char *ids[] = {id};
	CPelkoFtdcExchangeField exchange;
	memset(&exchange, 0, sizeof(exchange));

	EXPECT_EQ(api->ReqUserLogin(&login, 1), -1);
	EXPECT_EQ(api->ReqUserLogin(nullptr, 1), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->ReqAuthenticate(&auth, 2), -1);
	EXPECT_EQ(api->ReqAuthenticate(nullptr, 2), -1) << "a null record is an empty one";
	EXPECT_EQ(api->ReqUserPasswordUpdate(&update, 3), -1);
	EXPECT_EQ(api->ReqUserPasswordUpdate(nullptr, 3), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->ReqTradingAccountPasswordUpdate(nullptr, 3), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->ReqFromBankToFutureByFuture(nullptr, 3), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->ReqFromFutureToBankByFuture(nullptr, 3), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->ReqQueryBankAccountMoneyByFuture(nullptr, 3), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->ReqQryMulticastInstrument(&qry, 4), -1);
	EXPECT_EQ(api->SubscribeMarketData(ids, 1), -1);
	EXPECT_EQ(api->SubscribeMarketData(ids, 0), -1);
	EXPECT_EQ(api->UnSubscribeForQuoteRsp(ids, 1), -1);
	EXPECT_EQ(api->SubscribeMarketDataByExchange(&exchange, 1), -1);
	EXPECT_EQ(api->UnSubscribeMarketDataByExchange(nullptr, 3), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->SubscribeMarketDataByExchange(nullptr, 1), REQUEST_NULL_RECORD);
	EXPECT_EQ(api->SubscribeMarketDataByExchange(nullptr, 0), -1);
	EXPECT_EQ(api->SubmitUserSystemInfo(nullptr), REQUEST_NULL_RECORD);
	api->Release();
}

TEST(UserApiLifecycle, UserSystemInfoCheck)
{
	struct Case {
		const char *what;
		void (*change)(CFTDUserSystemInfoField &);
		int expected;
	} cases[] = {
		{"valid", [](CFTDUserSystemInfoField &) {}, 0},
		{"at sign in BrokerID", [](CFTDUserSystemInfoField &f) { strcpy(f.BrokerID, "99@9"); }, -1},
		{"at sign in UserID", [](CFTDUserSystemInfoField &f) { strcpy(f.UserID, "u@"); }, -1},
		{"length 0", [](CFTDUserSystemInfoField &f) { f.ClientSystemInfoLen = 0; }, -1},
		{"length 272", [](CFTDUserSystemInfoField &f) { f.ClientSystemInfoLen = 272; }, 0},
		{"length 273", [](CFTDUserSystemInfoField &f) { f.ClientSystemInfoLen = 273; }, -1},
		{"at sign in public IP", [](CFTDUserSystemInfoField &f) { strcpy(f.ClientPublicIP, "1.2@"); }, -1},
		{"port 65535", [](CFTDUserSystemInfoField &f) { f.ClientIPPort = 65535; }, 0},
		{"port -1", [](CFTDUserSystemInfoField &f) { f.ClientIPPort = -1; }, -1},
		{"at sign in login time", [](CFTDUserSystemInfoField &f) { strcpy(f.ClientLoginTime, "@"); }, -1},
		{"at sign in app id", [](CFTDUserSystemInfoField &f) { strcpy(f.ClientAppID, "a@b"); }, -1},
		{"at sign behind the NUL", [](CFTDUserSystemInfoField &f) { f.UserID[5] = '@'; }, 0},
	};
	for (const Case &c : cases) {
		CFTDUserSystemInfoField field;
		memset(&field, 0, sizeof(field));
		strcpy(field.BrokerID, "9999");
		strcpy(field.UserID, "demo");
		field.ClientSystemInfoLen = 10;
		c.change(field);
		EXPECT_EQ(CPelkoFtdcUserApiImplBase::CheckUserSystemInfo(&field), c.expected) << c.what;
	}

	CTempDir dir;
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	CPelkoFtdcUserSystemInfoField info;
	memset(&info, 0, sizeof(info));
	info.ClientSystemInfoLen = 273;
	EXPECT_EQ(api->SubmitUserSystemInfo(&info), REQUEST_INVALID_SYSTEM_INFO);
	info.ClientSystemInfoLen = 5;
	info.ClientIPPort = -1;
	EXPECT_EQ(api->SubmitUserSystemInfo(&info), REQUEST_INVALID_SYSTEM_INFO);
	info.ClientIPPort = 0;
	EXPECT_EQ(api->SubmitUserSystemInfo(&info), -1) << "valid, but no session";
	api->Release();
}

TEST(UserApiLifecycle, UdpAddressIsFormedBounded)
{
	char out[72];
	EXPECT_TRUE(CPelkoFtdcUserApiImplBase::FormUdpAddress("tcp://192.168.1.5:41213", out, sizeof(out)));
	EXPECT_STREQ(out, "udpp://192.168.1.5:41213");
	EXPECT_FALSE(CPelkoFtdcUserApiImplBase::FormUdpAddress("no-colon-here", out, sizeof(out)));
	EXPECT_STREQ(out, "");
	EXPECT_FALSE(CPelkoFtdcUserApiImplBase::FormUdpAddress(nullptr, out, sizeof(out)));
	// From the ':' on at most 67 characters fit behind "udpp".
	std::string fits = "tcp:" + std::string(66, 'a');
	std::string over = "tcp:" + std::string(67, 'a');
	EXPECT_TRUE(CPelkoFtdcUserApiImplBase::FormUdpAddress(fits.c_str(), out, sizeof(out)));
	EXPECT_EQ(strlen(out), 71u);
	EXPECT_FALSE(CPelkoFtdcUserApiImplBase::FormUdpAddress(over.c_str(), out, sizeof(out)));
	EXPECT_STREQ(out, "");
}

TEST(UserApiLifecycle, InitAndReleaseWithAFrontThatRefuses)
{
	CTempDir dir;
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), true, false);
	ASSERT_NE(api, nullptr);
	EXPECT_EQ(api->Join(), 0) << "no thread to wait for before Init";
	char front[] = "tcp://127.0.0.1:1";
	char bad[] = "no-colon";
	api->RegisterFront(front);
	api->RegisterFront(bad);
	api->Init();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	auto start = std::chrono::steady_clock::now();
	api->Release();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Four threads create engines from two flow folders that hold different
// trading days: each engine gives its own folder's day. Each thread makes
// at least 30 rounds, however slow the machine, and goes on for 3 s.
TEST(UserApiLifecycle, EnginesCreatedOnSeveralThreadsGiveTheirOwnTradingDay)
{
	CTempDir dirs[2];
	const char *days[2] = {"20270315", "20281130"};
	for (int i = 0; i < 2; i++)
		dirs[i].Write("TradingDay.con", Header(static_cast<unsigned short>(CDate::DateToLong(days[i])), 0));
	std::atomic<int> wrong(0);
	std::atomic<int> created(0);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t] {
			for (int round = 0; round < 30 || std::chrono::steady_clock::now() < until; round++) {
				int folder = (t + round) % 2;
				CPelkoFtdcUserApi *api =
					CPelkoFtdcUserApi::CreateFtdcUserApi(dirs[folder].Prefix().c_str(), false, false);
				if (api == nullptr)
					continue;
				created++;
				if (strcmp(api->GetTradingDay(), days[folder]) != 0)
					wrong++;
				api->Release();
			}
		});
	}
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_GT(created.load(), 100);
	EXPECT_EQ(wrong.load(), 0) << "of " << created.load();
}

std::atomic<int> g_nOwnSignals(0);
void OwnHandler(int)
{
	g_nOwnSignals++;
}
void OtherHandler(int)
{
}

// The SIGUSR1 action in place, as one letter: 'P' OwnHandler, 'Q'
// OtherHandler, 'I' ignored, 'D' the default action, 'A' any other handler
// (the API's).
char Sigusr1Action()
{
	struct sigaction current;
	sigaction(SIGUSR1, nullptr, &current);
	if (current.sa_flags & SA_SIGINFO)
		return 'A';
	if (current.sa_handler == OwnHandler)
		return 'P';
	if (current.sa_handler == OtherHandler)
		return 'Q';
	if (current.sa_handler == SIG_IGN)
		return 'I';
	if (current.sa_handler == SIG_DFL)
		return 'D';
	return 'A';
}

void SetSigusr1Action(char which)
{
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	sigemptyset(&action.sa_mask);
	action.sa_handler = which == 'P' ? OwnHandler : which == 'Q' ? OtherHandler : which == 'I' ? SIG_IGN : SIG_DFL;
	sigaction(SIGUSR1, &action, nullptr);
}

// Puts the default action back at the end of a test, whatever it did.
struct CSigusr1Reset {
	CSigusr1Reset() { SetSigusr1Action('D'); }
	~CSigusr1Reset() { SetSigusr1Action('D'); }
};

// Steps: P, Q, I, D the program sets its handler, the other handler,
// ignores the signal or sets the default action; a, b create an API; A, B
// release it. After the last release the program's last choice is in place.
struct SignalCase {
	const char *steps;
	char expected;
};

TEST(UserApiLifecycle, TheProgramsLastSigusr1ChoiceIsInPlaceAfterTheLastRelease)
{
	const SignalCase cases[] = {
		{"PaQbAB", 'Q'}, {"PaQbBA", 'Q'}, {"aQbAB", 'Q'}, {"aQbBA", 'Q'},
		{"PaA", 'P'}, {"PaQA", 'Q'}, {"PabAB", 'P'}, {"PabBA", 'P'}, {"PaAQbB", 'Q'},
		{"abAB", 'D'}, {"abBA", 'D'}, {"aA", 'D'}, {"PaDbAB", 'D'}, {"aQDbBA", 'D'},
		{"IaA", 'I'}, {"aIbAB", 'I'}, {"IabQBA", 'Q'}, {"aPADbB", 'D'},
	};
	CSigusr1Reset reset;
	CTempDir dir;
	for (const SignalCase &c : cases) {
		SCOPED_TRACE(c.steps);
		SetSigusr1Action('D');
		CPelkoFtdcUserApi *apis[2] = {nullptr, nullptr};
		for (const char *step = c.steps; *step != '\0'; step++) {
			switch (*step) {
			case 'a':
			case 'b':
				apis[*step - 'a'] = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
				ASSERT_NE(apis[*step - 'a'], nullptr);
				break;
			case 'A':
			case 'B':
				apis[*step - 'A']->Release();
				apis[*step - 'A'] = nullptr;
				break;
			default:
				SetSigusr1Action(*step);
			}
		}
		EXPECT_EQ(Sigusr1Action(), c.expected);
	}
}

// Over the default action the API's handler stands in while an API lives, so
// that a stray SIGUSR1 does not end the process; a handler of the program's
// stays in place throughout and takes the signal. A creation that fails
// leaves the action as it was.
TEST(UserApiLifecycle, TheApiHandlerStandsInOnlyForTheDefaultAction)
{
	CSigusr1Reset reset;
	CTempDir dir;
	CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	EXPECT_EQ(Sigusr1Action(), 'A');
	raise(SIGUSR1);
	api->Release();
	EXPECT_EQ(Sigusr1Action(), 'D');

	for (char before : {'D', 'P'}) {
		SetSigusr1Action(before);
		CStdoutCapture out;
		EXPECT_EQ(CPelkoFtdcUserApi::CreateFtdcUserApi((dir.Prefix() + "missing/").c_str(), false, false), nullptr);
		EXPECT_EQ(Sigusr1Action(), before) << "after a failed creation";
	}

	SetSigusr1Action('P');
	api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(api, nullptr);
	EXPECT_EQ(Sigusr1Action(), 'P');
	int before = g_nOwnSignals.load();
	raise(SIGUSR1);
	EXPECT_EQ(g_nOwnSignals.load(), before + 1);
	api->Release();
	EXPECT_EQ(Sigusr1Action(), 'P');
}

// Four threads create and release APIs while the program changes its
// handler, and one API lives throughout: once the program has made its last
// change and more APIs have come and gone, that choice is in place, and it
// stays after the last release.
TEST(UserApiLifecycle, HandlerChangesDuringCreationsOnSeveralThreadsEndWithTheLastChoice)
{
	CSigusr1Reset reset;
	CTempDir dir;
	CPelkoFtdcUserApi *anchor = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
	ASSERT_NE(anchor, nullptr);
	std::atomic<bool> stop(false);
	std::atomic<int> created(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&] {
			for (int round = 0; round < 50 || !stop.load(); round++) {
				CPelkoFtdcUserApi *api = CPelkoFtdcUserApi::CreateFtdcUserApi(dir.Prefix().c_str(), false, false);
				if (api == nullptr)
					continue;
				created++;
				api->Release();
			}
		});
	}
	// The default comes early: an API created over it puts its handler in
	// place, which a later choice of the program's replaces.
	const char choices[] = "PDIQPIQ";
	for (const char *choice = choices; *choice != '\0'; choice++) {
		SetSigusr1Action(*choice);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	int atLastChoice = created.load();
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (created.load() < atLastChoice + 20 && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_EQ(Sigusr1Action(), 'Q') << "while APIs come and go";
	stop = true;
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_GE(created.load(), atLastChoice + 20);
	anchor->Release();
	EXPECT_EQ(Sigusr1Action(), 'Q');
}

} // namespace

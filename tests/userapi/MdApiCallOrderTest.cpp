// The market-data API's public operations in the orders a program gets wrong:
// each order of calls has one defined answer (a result, or a refused call that
// does nothing), and none of them crashes, leaks, runs a thing twice or hangs.
// The fronts are the loopback test front and loopback peers that accept
// connections and never answer.
// test-label: threads
#include "BoundedWait.h"
#include "DemoLogin.h"
#include "FtdcMdApiImpl.h"
#include "LoopbackFront.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "ReceiverRig.h"
#include "RecordingMdSpi.h"
#include "SessionFactory.h"
#include "TempDir.h"
#include "TestFront.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 10 ms and tries once more after the deadline, so a condition that turns true at the
// last moment still counts; several callers append the bytes they receive inside step, so step may
// keep state between calls.
template <class F>
bool Eventually(F step, int timeoutMs = 5000)
{
	auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
	while (Clock::now() < deadline) {
		if (step())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return step();
}

// The threads of this process.
int ThreadCount()
{
	// Counts the entries of /proc/self/task except "." and ".."; if that directory cannot be
	// opened, the count is 0.
	int n = 0;
	if (DIR *d = opendir("/proc/self/task")) {
		while (dirent *e = readdir(d))
			n += e->d_name[0] != '.';
		closedir(d);
	}
	return n;
}

// A loopback peer that takes connections and never sends: each connection
// it has taken stays open until the peer goes. With a backlog of 0 and one
// connection of its own waiting unaccepted, further connects stay pending.
class CHoldingPeer
{
public:
	explicit CHoldingPeer(bool bAccepting = true) : m_bAccepting(bAccepting)
	{
		// Binding to port 0 lets the system choose a free loopback port, which getsockname reads
		// back; if any step fails, m_port stays 0.
		m_fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(m_fd, bAccepting ? 16 : 0) != 0 ||
		    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
			return;
		m_port = ntohs(a.sin_port);
		// Non-blocking, so Taken can drain the accept queue and return as soon as it is empty.
		fcntl(m_fd, F_SETFL, O_NONBLOCK);
		if (!bAccepting) {
			// Fills the accept queue.
			m_filler = socket(AF_INET, SOCK_STREAM, 0);
			connect(m_filler, reinterpret_cast<sockaddr *>(&a), sizeof(a));
		}
	}
	~CHoldingPeer()
	{
		for (int fd : m_taken)
			close(fd);
		if (m_filler >= 0)
			close(m_filler);
		close(m_fd);
	}
	std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
	// The connections taken so far.
	int Taken()
	{
		// A non-accepting peer never calls accept, so its count stays 0 and its own filler
		// connection is never counted.
		if (m_bAccepting)
			for (int fd; (fd = accept(m_fd, nullptr, nullptr)) >= 0;)
				m_taken.push_back(fd);
		return static_cast<int>(m_taken.size());
	}
	// What the connections taken so far have sent.
	std::string Received()
	{
		Taken();
		std::string bytes;
		char chunk[256];
		for (int fd : m_taken)
			for (ssize_t n; (n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0;)
				bytes.append(chunk, static_cast<size_t>(n));
		return bytes;
	}
	// The connections taken that the API has not ended, by a close or a reset.
	int Open()
	{
		// Accepting first means connections that arrived since the last call are counted as open
		// until the API ends them.
		Taken();
		int n = 0;
		for (int fd : m_taken)
			n += !PeerEnded(fd);
		return n;
	}

private:
	bool m_bAccepting;
	int m_fd = -1;
	// -1 for an accepting peer; otherwise the connection that keeps the zero-length backlog full.
	int m_filler = -1;
	int m_port = 0;
	std::vector<int> m_taken;
};

// A recording callback object that can run a step of the test inside one
// callback, on the API's thread.
class CHookSpi : public CRecordingMdSpi
{
public:
	void OnFrontConnected() override
	{
		// The hook is swapped out under the lock and run outside it, so it runs at most once and
		// can call into the API without holding m_mutex.
		std::function<void()> hook;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			hook.swap(m_onConnected);
		}
		if (hook)
			hook();
		// The call is recorded after the hook, so a test waiting for this callback sees it only
		// once the hook has returned.
		CRecordingMdSpi::OnFrontConnected();
	}
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override
	{
		std::function<void()> hook;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			hook.swap(m_onDepth);
		}
		if (hook)
			hook();
		CRecordingMdSpi::OnRtnDepthMarketData(p);
	}
	// Each hook runs once, inside the next callback of its kind.
	void OnConnected(std::function<void()> hook)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_onConnected = std::move(hook);
	}
	void OnDepth(std::function<void()> hook)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_onDepth = std::move(hook);
	}

private:
	std::function<void()> m_onConnected;
	std::function<void()> m_onDepth;
};

// What one order of calls works on.
struct CRun {
	CTestFront front;
	CTempDir dir;
	CHookSpi spi;
	CPelkoFtdcMdApi *api = nullptr;
	std::string frontLog;

	// The callback object is registered right after creation, before any Init, so the first
	// callbacks already reach it.
	void Create(bool udp = false, bool multicast = false)
	{
		api = CPelkoFtdcMdApi::CreateFtdcMdApi(dir.Prefix().c_str(), udp, multicast);
		ASSERT_NE(api, nullptr);
		api->RegisterSpi(&spi);
	}
	// RegisterFront takes a non-const char pointer, so it is given the writable copy held in
	// address.
	void Front(std::string address) { api->RegisterFront(&address[0]); }
	void TestFront(std::vector<std::string> options = {})
	{
		options.insert(options.end(), {"--rate", "50"});
		ASSERT_TRUE(front.Start(options));
		Front(front.Address());
	}
	CPelkoFtdcUserApiImplBase *Engine() const
	{
		// Reaches through the facade to its engine to read state the public interface does not
		// expose, such as whether a name server is registered.
		return static_cast<CPelkoFtdcUserApiImplBase *>(static_cast<CFtdcMdApiImpl *>(api)->GetUserApi());
	}
	bool Connected(size_t count = 1) { return spi.WaitForCalls("OnFrontConnected", count); }
	int Login()
	{
		CPelkoFtdcReqUserLoginField login = DemoLogin();
		return api->ReqUserLogin(&login, 1);
	}
	void ConnectAndLogin()
	{
		api->Init();
		ASSERT_TRUE(Connected());
		ASSERT_EQ(Login(), 0);
		ASSERT_TRUE(spi.WaitForCalls("OnRspUserLogin"));
	}
	// The four instrument subscriptions, each with the one instrument.
	std::vector<int> SubscribeAll(const char *instrument = "cu2702")
	{
		// The subscribe calls take pointers to writable text, so the instrument, which may be a
		// literal, is copied first.
		std::string copy = instrument;
		char *ids[] = {&copy[0]};
		return {api->SubscribeMarketData(ids, 1), api->UnSubscribeMarketData(ids, 1), api->SubscribeForQuoteRsp(ids, 1),
			api->UnSubscribeForQuoteRsp(ids, 1)};
	}
	int Subscribe(const char *instrument)
	{
		std::string copy = instrument;
		char *ids[] = {&copy[0]};
		return api->SubscribeMarketData(ids, 1);
	}
	// Release, bounded: true when it returned within the time.
	bool ReleaseWithin(int timeoutMs)
	{
		// api is cleared first so CRun's destructor never releases the same object again; the
		// future from std::async also waits in its destructor, so this returns only after Release
		// has, and the result says whether that was within the time.
		CPelkoFtdcMdApi *p = api;
		api = nullptr;
		auto done = std::async(std::launch::async, [p] { p->Release(); });
		return done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
	}
	int Sessions() const
	{
		// One log line containing "connected from" for each connection the front has taken.
		std::istringstream in(front.Log());
		std::string line;
		int n = 0;
		while (std::getline(in, line))
			n += line.find("connected from") != std::string::npos;
		return n;
	}
	// Releases only an API that no step has already released or handed to ReleaseWithin.
	~CRun()
	{
		if (api != nullptr)
			api->Release();
	}
};

// The thread count is taken after the first Init; the second Init must not change it within 100
// ms. UDP is on in both uses of this helper, with and without multicast.
void InitTwiceStartsNoThread(CRun &r, bool multicast)
{
	CHoldingPeer a;
	r.Create(true, multicast);
	r.Front(a.Address());
	r.api->Init();
	int threads = ThreadCount();
	r.api->Init();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(ThreadCount(), threads);
}

// Fronts, or a name server, whose connects stay pending.
void ReleaseWhileConnecting(CRun &r, bool nameServer)
{
	// The peer's accept queue is full, so every connect to it stays pending; the address is
	// registered twice as a front, and also as name server when asked.
	CHoldingPeer full(false);
	r.Create();
	std::string address = full.Address();
	if (nameServer)
		r.api->RegisterNameServer(&address[0]);
	r.Front(address);
	r.Front(address);
	r.api->Init();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	auto start = Clock::now();
	ASSERT_TRUE(r.ReleaseWithin(3000));
	// ReleaseWithin allows 3 s, but Release must take less than 1 s from here.
	EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

struct COrder {
	const char *calls;
	const char *answer;
	std::function<void(CRun &)> run;
};

const std::vector<COrder> &Orders()
{
	// Built once on first use; an entry's position is its test parameter, and its calls text
	// becomes the test name.
	static const std::vector<COrder> orders = {
		{"Init twice, two fronts that take connections", "one connection kept, one session",
		 [](CRun &r) {
			 CHoldingPeer a, b;
			 r.Create();
			 r.Front(a.Address());
			 r.Front(b.Address());
			 r.api->Init();
			 r.api->Init();
			 // Both fronts are connected at once; once the session of the one
			 // kept has sent its handshake request, the other attempt is ended.
			 auto open = [&] { return a.Open() + b.Open(); };
			 // Accumulated because Received hands out each byte only once; the wait needs both
			 // some bytes sent and exactly one connection open, and the count must then stay at
			 // one for 300 ms.
			 std::string sent;
			 ASSERT_TRUE(Eventually(
				 [&] { return !(sent += a.Received() + b.Received()).empty() && open() == 1; }, 10000))
				 << open() << " open, " << sent.size() << " bytes sent";
			 EXPECT_TRUE(HoldsFor([&] { return open() == 1; }, 300)) << open() << " open";
		 }},
		{"Init twice on the test front", "one session, connected once",
		 [](CRun &r) {
			 r.Create();
			 r.TestFront();
			 r.api->Init();
			 r.api->Init();
			 ASSERT_TRUE(r.Connected());
			 // The front logs the session once it has taken the connection.
			 ASSERT_TRUE(Eventually([&] { return r.Sessions() >= 1; }, 10000));
			 EXPECT_TRUE(HoldsFor([&] { return r.spi.Count("OnFrontConnected") == 1 && r.Sessions() == 1; }, 300));
			 EXPECT_EQ(r.spi.Count("OnFrontConnected"), 1u);
			 EXPECT_EQ(r.Sessions(), 1);
		 }},
		{"Init twice with UDP market data", "the second Init starts no thread",
		 [](CRun &r) { InitTwiceStartsNoThread(r, false); }},
		{"Init twice with multicast market data", "the second Init starts no thread",
		 [](CRun &r) { InitTwiceStartsNoThread(r, true); }},
		{"Join before Init", "0 at once, twice",
		 [](CRun &r) {
			 r.Create();
			 // Before any Init, Join returns 0 without blocking, and again on the second call.
			 EXPECT_EQ(r.api->Join(), 0);
			 EXPECT_EQ(r.api->Join(), 0);
		 }},
		{"RegisterLumoUserInfo after Init", "accepted: a name server gets one whole record, the old or the new",
		 [](CRun &r) {
			 CHoldingPeer ns;
			 r.Create();
			 CPelkoFtdcLumoUserInfoField info;
			 memset(&info, 0, sizeof(info));
			 strcpy(info.BrokerID, "old");
			 r.api->RegisterLumoUserInfo(&info);
			 std::string address = ns.Address();
			 r.api->RegisterNameServer(&address[0]);
			 r.api->Init();
			 strcpy(info.BrokerID, "new");
			 // Re-registers the new record 20 times, 2 ms apart, while the name-server connection
			 // is being made, so the record sent may be taken before or after the change.
			 for (int i = 0; i < 20; i++) {
				 r.api->RegisterLumoUserInfo(&info);
				 std::this_thread::sleep_for(std::chrono::milliseconds(2));
			 }
			 std::string record;
			 // Exactly 28 bytes means one record, neither a mix nor a second copy; its first three
			 // bytes hold the broker ID, which must be wholly old or wholly new.
			 ASSERT_TRUE(Eventually([&] { return (record += ns.Received()).size() >= 28; }));
			 EXPECT_EQ(record.size(), 28u);
			 std::string broker = record.substr(0, 3);
			 EXPECT_TRUE(broker == "old" || broker == "new") << broker;
		 }},
		{"Join from two threads, then Release", "both Joins return 1 once Release has stopped the API",
		 [](CRun &r) {
			 CHoldingPeer a;
			 r.Create();
			 r.Front(a.Address());
			 r.api->Init();
			 CPelkoFtdcMdApi *api = r.api;
			 // Both Joins start before Release; the first must still be blocked after 100 ms, and
			 // both must return 1 within 3 s of the release.
			 auto first = std::async(std::launch::async, [api] { return api->Join(); });
			 auto second = std::async(std::launch::async, [api] { return api->Join(); });
			 EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
			 std::this_thread::sleep_for(std::chrono::milliseconds(50));
			 ASSERT_TRUE(r.ReleaseWithin(3000));
			 ASSERT_EQ(first.wait_for(std::chrono::seconds(3)), std::future_status::ready);
			 ASSERT_EQ(second.wait_for(std::chrono::seconds(3)), std::future_status::ready);
			 EXPECT_EQ(first.get(), 1);
			 EXPECT_EQ(second.get(), 1);
		 }},
		{"Join, Init and Release inside a callback", "Join 0 at once; Init and Release refused; the API runs on",
		 [](CRun &r) {
			 r.Create();
			 r.TestFront();
			 std::atomic<int> joined(-1);
			 std::atomic<bool> returned(false);
			 CPelkoFtdcMdApi *api = r.api;
			 // Runs on the API's thread inside the first OnFrontConnected; the Init and Release
			 // made there must not stop the API, since the steps below go on to log in and receive
			 // records.
			 r.spi.OnConnected([&, api] {
				 joined = api->Join();
				 api->Init();
				 api->Release();
				 returned = true;
			 });
			 r.api->Init();
			 ASSERT_TRUE(r.Connected());
			 // The callback is recorded only after the hook has returned, so the hook's results
			 // are already visible here.
			 EXPECT_TRUE(returned.load());
			 EXPECT_EQ(joined.load(), 0);
			 ASSERT_EQ(r.Login(), 0);
			 ASSERT_TRUE(r.spi.WaitForCalls("OnRspUserLogin"));
			 ASSERT_EQ(r.Subscribe("cu2702"), 0);
			 EXPECT_TRUE(r.spi.WaitFor([&] { return r.spi.DepthCountOf("cu2702") >= 3; }));
			 // A single session shows that the Init called inside the callback opened no second
			 // connection.
			 EXPECT_EQ(r.Sessions(), 1);
		 }},
		{"Join and Release inside a UDP market-data callback", "Join 0 at once; Release refused; the records go on",
		 [](CRun &r) {
			 r.Create(true, false);
			 ASSERT_TRUE(r.front.Start());
			 std::string address = r.front.Address();
			 // Binds the test front's port number for UDP; if that port is taken, the case is
			 // skipped instead of failing.
			 CUdpPeer server(r.front.Port());
			 if (!server.IsBound())
				 GTEST_SKIP() << "UDP port " << r.front.Port() << " is taken";
			 r.Front(address);
			 std::atomic<int> joined(-1);
			 std::atomic<bool> returned(false);
			 CPelkoFtdcMdApi *api = r.api;
			 r.spi.OnDepth([&, api] {
				 joined = api->Join();
				 api->Release();
				 returned = true;
			 });
			 r.ConnectAndLogin();
			 std::string login;
			 ASSERT_TRUE(server.Receive(login, 3000));
			 // After the login datagram arrives, the peer answers it and then sends two depth
			 // records for udp2501; the hook runs inside the first of them.
			 ASSERT_TRUE(server.Reply("\x60" "0x00003001" "1~"));
			 for (int i = 0; i < 2; i++)
				 ASSERT_TRUE(server.Reply(CDepthText().Set(DEPTH_INSTRUMENT, "udp2501").Record()));
			 // Both records must arrive, although Release was called inside the callback for the
			 // first.
			 ASSERT_TRUE(r.spi.WaitFor([&] { return r.spi.DepthCountOf("udp2501") == 2; }));
			 EXPECT_TRUE(returned.load());
			 EXPECT_EQ(joined.load(), 0);
		 }},
		{"RegisterFront after Init", "the front is used by the next attempt",
		 [](CRun &r) {
			 r.Create();
			 // Nothing is expected to listen on loopback port 1, so the first attempts fail; a
			 // later attempt must reach the front registered after Init.
			 r.Front("tcp://127.0.0.1:1");
			 r.api->Init();
			 std::this_thread::sleep_for(std::chrono::milliseconds(50));
			 ASSERT_TRUE(r.front.Start());
			 r.Front(r.front.Address());
			 EXPECT_TRUE(r.Connected());
		 }},
		{"RegisterNameServer after Init", "refused: the fronts stay, no name server is asked",
		 [](CRun &r) {
			 CHoldingPeer ns;
			 r.Create();
			 // With this option the front ends the session after the login, which forces a second
			 // connect attempt and shows where it goes.
			 r.TestFront({"--fault", "drop-after-login"});
			 r.api->Init();
			 ASSERT_TRUE(r.Connected());
			 std::string address = ns.Address();
			 r.api->RegisterNameServer(&address[0]);
			 // Read on the engine: after Init the call is refused and no name server is
			 // registered.
			 EXPECT_FALSE(r.Engine()->IsNameServerRegistered());
			 // The session ends after the login; the next attempt goes to the front.
			 ASSERT_EQ(r.Login(), 0);
			 EXPECT_TRUE(r.Connected(2));
			 EXPECT_EQ(ns.Taken(), 0);
		 }},
		{"RegisterSpi with another object while records arrive", "each record reaches one object; then only the new one",
		 [](CRun &r) {
			 r.Create();
			 r.TestFront({"--rate", "500"});
			 r.ConnectAndLogin();
			 ASSERT_EQ(r.Subscribe("cu2702"), 0);
			 ASSERT_TRUE(r.spi.WaitFor([&] { return r.spi.DepthCountOf("cu2702") >= 5; }));
			 CRecordingMdSpi other;
			 r.api->RegisterSpi(&other);
			 ASSERT_TRUE(other.WaitFor([&] { return other.DepthCountOf("cu2702") >= 5; }));
			 size_t before = r.spi.DepthCountOf("cu2702");
			 std::this_thread::sleep_for(std::chrono::milliseconds(100));
			 // After 100 ms the old object must have gained nothing, because each record goes to
			 // the object registered when it is delivered.
			 EXPECT_EQ(r.spi.DepthCountOf("cu2702"), before);
			 r.api->RegisterSpi(&r.spi);
			 EXPECT_TRUE(r.spi.WaitFor([&] { return r.spi.DepthCountOf("cu2702") >= before + 5; }));
			 // The API may still be inside a call to the object until Release.
			 ASSERT_TRUE(r.ReleaseWithin(3000));
		 }},
		{"subscriptions and requests before Init", "-1 each, nothing sent",
		 [](CRun &r) {
			 // With UDP and multicast on, every call before Init returns -1; after Init, no sub-md
			 // may appear in the front's log within 200 ms.
			 r.Create(true, true);
			 r.TestFront();
			 EXPECT_EQ(r.SubscribeAll(), std::vector<int>({-1, -1, -1, -1}));
			 CPelkoFtdcUserLogoutField logout;
			 memset(&logout, 0, sizeof(logout));
			 CPelkoFtdcQryMulticastInstrumentField query;
			 memset(&query, 0, sizeof(query));
			 EXPECT_EQ(r.Login(), -1);
			 EXPECT_EQ(r.api->ReqUserLogout(&logout, 2), -1);
			 EXPECT_EQ(r.api->ReqQryMulticastInstrument(&query, 3), -1);
			 r.api->Init();
			 ASSERT_TRUE(r.Connected());
			 EXPECT_FALSE(r.front.WaitForLog("sub-md", 200));
		 }},
		{"subscriptions before login", "0 each, the front refuses them in its answers",
		 [](CRun &r) {
			 r.Create();
			 r.TestFront();
			 r.api->Init();
			 ASSERT_TRUE(r.Connected());
			 // Between connect and login the calls are accepted with 0; the refusal comes back as
			 // an error in the front's answer.
			 EXPECT_EQ(r.SubscribeAll(), std::vector<int>({0, 0, 0, 0}));
			 ASSERT_TRUE(r.spi.WaitForCalls("OnRspSubMarketData"));
			 EXPECT_NE(r.spi.Calls().back().errorID, 0);
			 EXPECT_TRUE(r.front.WaitForLog("sub-md before login: refused"));
		 }},
		{"two APIs in one process", "each has its own session and records; one released, the other runs on",
		 [](CRun &r) {
			 r.Create();
			 r.TestFront();
			 CTempDir otherDir;
			 CRecordingMdSpi otherSpi;
			 // A second API with its own flow folder and callback object, on the same front.
			 CPelkoFtdcMdApi *other = CPelkoFtdcMdApi::CreateFtdcMdApi(otherDir.Prefix().c_str());
			 ASSERT_NE(other, nullptr);
			 other->RegisterSpi(&otherSpi);
			 std::string address = r.front.Address();
			 other->RegisterFront(&address[0]);
			 other->Init();
			 r.ConnectAndLogin();
			 ASSERT_TRUE(otherSpi.WaitForCalls("OnFrontConnected"));
			 ASSERT_EQ(r.Subscribe("cu2702"), 0);
			 EXPECT_TRUE(r.spi.WaitFor([&] { return r.spi.DepthCountOf("cu2702") >= 3; }));
			 // Only r subscribed, so the other API receives no records.
			 EXPECT_EQ(otherSpi.DepthCountOf("cu2702"), 0u);
			 other->Release();
			 size_t before = r.spi.DepthCountOf("cu2702");
			 EXPECT_TRUE(r.spi.WaitFor([&] { return r.spi.DepthCountOf("cu2702") >= before + 3; }));
			 // One session for each API; records keep reaching r after the other API's Release.
			 EXPECT_EQ(r.Sessions(), 2);
		 }},
		{"Release while the fronts are still connecting", "Release returns at once",
		 [](CRun &r) { ReleaseWhileConnecting(r, false); }},
		{"Release while the name server is still connecting", "Release returns at once",
		 [](CRun &r) { ReleaseWhileConnecting(r, true); }},
		{"Release while a session waits for its handshake answer", "Release returns at once",
		 [](CRun &r) {
			 CHoldingPeer a;
			 r.Create(true, false);
			 r.Front(a.Address());
			 r.api->Init();
			 // The peer has taken the connection but never answers, so the session is still
			 // waiting for its handshake answer when Release is called.
			 ASSERT_TRUE(Eventually([&] { return a.Taken() == 1; }));
			 auto start = Clock::now();
			 ASSERT_TRUE(r.ReleaseWithin(3000));
			 EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
		 }},
	};
	return orders;
}

class MdApiCallOrder : public ::testing::TestWithParam<size_t>
{
protected:
	static void SetUpTestSuite()
	{
		// A 200 ms retry interval lets reconnect cases finish quickly; the value is set back to
		// 5000 when the suite ends, for later suites in the process.
		CAPISessionFactory::SetRetryInterval(200);
	}
	static void TearDownTestSuite()
	{
		CAPISessionFactory::SetRetryInterval(5000);
	}
};

TEST_P(MdApiCallOrder, HasItsAnswer)
{
	const COrder &order = Orders()[GetParam()];
	SCOPED_TRACE(std::string(order.calls) + ": " + order.answer);
	CRun run;
	// Peers local to a step are closed when its lambda returns, before CRun's destructor releases
	// any API still held.
	order.run(run);
	if (HasFailure())
		printf("front log:\n%s\n", run.front.Log().c_str());
}

// Keeps only letters and digits and upper-cases the first of each run, so "Init twice, two fronts
// that take connections" becomes "InitTwiceTwoFrontsThatTakeConnections".
std::string OrderName(const ::testing::TestParamInfo<size_t> &info)
{
	std::string name;
	bool upper = true;
	for (const char *p = Orders()[info.param].calls; *p != '\0'; p++) {
		if (isalnum(static_cast<unsigned char>(*p))) {
			name += upper ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
			upper = false;
		} else {
			upper = true;
		}
	}
	return name;
}

// Orders() is evaluated when the suite is instantiated, so its size fixes the parameter range.
INSTANTIATE_TEST_SUITE_P(Orders, MdApiCallOrder, ::testing::Range<size_t>(0, Orders().size()), OrderName);

} // namespace

// The soak client: a CPelkoFtdcMdApi program that lives through the test
// front's fault mix (tools/testfront/faultmix.py) for a given time, logs in
// after every handshake, subscribes to every instrument after every login and
// checks every record it receives against the record model of the mix:
//   - over TCP, within a connection: the connection in OpenInterest is the
//     session id of the login answer, the sequence number in Volume follows
//     the previous one (none lost, none repeated), and every member is the
//     one the model gives (a full record as sent, a compact one as the store
//     merges it, so a store that kept records of an earlier connection shows);
//   - over UDP: no record of a wrong sender, every member as the model gives
//     it after the completion from the store; repeats and reordering counted;
//   - the store: empty at each login and after each lost connection, never
//     more records than instruments seen.
// It writes one JSON line per connection, per UDP stream and per second (a
// tick) to the report file, and a final line; tools/soak/soak.py holds that
// account against the front's and samples memory, descriptors and threads.
//
//   md_soak --seconds S --report FILE --flow-dir DIR/ (--name-server ADDR | --front ADDR)
//           [--instruments N] [--udp-instruments M] [--trading-day YYYYMMDD]
//
// The password is read from PELKO_MD_PASSWORD (the test front's demo123 when
// it is not set); broker 9999, user demo. Exit 0 when every check passed.
#include "FtdcMdApiImpl.h"
#include "PelkoFtdcUserApiImplBase.h"

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Caps only the texts kept for the final line; Fail still counts every failure and prints each one
// to stderr.
const int MAX_FAILURE_TEXTS = 40;

// Filled by ParseArgs, which rejects the run unless tradingDay has exactly eight characters,
// instruments is 1 to 99999 and udpInstruments is 0 to 999.
struct CConfig
{
	std::string nameServer, front, report, flowDir, tradingDay = "20270104";
	int seconds = 60, instruments = 1000, udpInstruments = 0;
};

// Replaces each double quote, backslash and control character with a single quote instead of
// escaping it, so a failure text cannot end or break its JSON string; for example a"b becomes a'b.
std::string Escape(const std::string &text)
{
	std::string out;
	for (char c : text)
		out += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '\'' : c;
	return out;
}

// ---------------------------------------------------------------------------
// The record model (faultmix.py holds the same, for the front and the Python
// client).

double TcpBase(int i) { return 1000.0 + (i % 4000); }
// With udpInstruments capped at 999, UDP bases run from 2000 to 2998, while TcpBase repeats every
// 4000 instruments.
double UdpBase(int j) { return 2000.0 + j; }
// Picks the compact records that also lose their static members: one instrument in four, shifting
// with the session id. With conn 5, instruments 3, 7, 11 and so on are probed.
bool Probe(int conn, int i) { return (conn + i) % 4 == 0; }

// Clears the whole member, then copies at most size-1 characters with a terminator, so a text that
// is too long is cut off.
void SetText(char *member, size_t size, const std::string &text)
{
	memset(member, 0, size);
	snprintf(member, size, "%s", text.c_str());
}
// sizeof on the array member gives its full capacity, which SetText uses as the bound.
#define SET_TEXT(rec, member, text) SetText((rec).member, sizeof((rec).member), (text))

// For example, Name('s', 5, 42) gives "s00042" and Name('u', 3, 7) gives "u007". The 16-byte
// buffer is enough because ParseArgs caps n at 99999 and 999.
std::string Name(char prefix, int width, int n)
{
	char name[16];
	snprintf(name, sizeof(name), "%c%0*d", prefix, width, n);
	return name;
}

// The prices both kinds of record derive alike from an instrument's base.
void SetBasePrices(CFTDDepthMarketDataField &r, double b)
{
	r.PreSettlementPrice = b;
	r.PreClosePrice = b + 0.25;
	r.OpenPrice = b + 0.5;
	r.HighestPrice = b + 16;
	r.LowestPrice = b - 16;
	r.BidPrice1 = b - 0.25;
	r.AskPrice1 = b + 0.25;
	r.LowerLimitPrice = b - 100;
	// These three must arrive as exactly DBL_MAX, because Differs compares doubles bit for bit.
	r.ClosePrice = DBL_MAX;
	r.SettlementPrice = DBL_MAX;
	r.CurrDelta = DBL_MAX;
}

// Builds the record that TCP instrument i should arrive as for record seq of session conn. A full
// record carries every member, including OldInstrumentID. A compact one lacks ExchangeInstID until
// a full record of i has been seen on this connection, and on probed instruments it also lacks the
// static members.
void ExpectedTcp(const CConfig &cfg, int conn, int seq, int i, bool full, bool gotFull,
	CFTDDepthMarketDataField &r)
{
	// Zeroing first makes every member the model does not set an expected zero or empty string.
	memset(static_cast<void *>(&r), 0, sizeof(r));
	double b = TcpBase(i);
	std::string name = Name('s', 5, i);
	SET_TEXT(r, TradingDay, cfg.tradingDay);
	SET_TEXT(r, ExchangeID, "PKFE");
	SetBasePrices(r, b);
	r.PreOpenInterest = 1000.0 + i;
	r.UpperLimitPrice = b + 100;
	SET_TEXT(r, UpdateTime, "09:30:00");
	// The pointer tables let one loop fill levels 2 to 5. With b=1000 and n=3, BidPrice3 is 998.5,
	// AskPrice3 is 1001.5, BidVolume3 is 30 and AskVolume3 is 31.
	double *bid[] = {&r.BidPrice2, &r.BidPrice3, &r.BidPrice4, &r.BidPrice5};
	double *ask[] = {&r.AskPrice2, &r.AskPrice3, &r.AskPrice4, &r.AskPrice5};
	int *bidVolume[] = {&r.BidVolume2, &r.BidVolume3, &r.BidVolume4, &r.BidVolume5};
	int *askVolume[] = {&r.AskVolume2, &r.AskVolume3, &r.AskVolume4, &r.AskVolume5};
	for (int n = 2; n <= 5; n++) {
		*bid[n - 2] = b - 0.5 * n;
		*ask[n - 2] = b + 0.5 * n;
		*bidVolume[n - 2] = 10 * n;
		*askVolume[n - 2] = 10 * n + 1;
	}
	r.AveragePrice = b + 0.125;
	SET_TEXT(r, ActionDay, cfg.tradingDay);
	SET_TEXT(r, InstrumentID, name);
	SET_TEXT(r, ExchangeInstID, name);
	r.BandingUpperPrice = b + 90;
	r.BandingLowerPrice = b - 90;
	// The moving members.
	r.LastPrice = b + 0.25 * ((seq * 7 + conn) % 64);
	// OnTcpRecord reads seq back from Volume and conn from OpenInterest before building this
	// expectation. LastPrice above steps in quarters through 64 values: seq 10 and conn 3 give
	// b+0.25*(73%64), which is b+2.25.
	r.Volume = seq;
	r.Turnover = 2.0 * seq;
	r.OpenInterest = conn;
	// Both volumes stay within 1 to 1000. For example, seq 1234 gives BidVolume1 235 and
	// AskVolume1 703.
	r.BidVolume1 = seq % 1000 + 1;
	r.AskVolume1 = (seq * 3) % 1000 + 1;
	r.UpdateMillisec = seq % 1000;
	// A full record expects OldInstrumentID such as "7/12" for conn 7, seq 12. It returns before
	// the compact rules, so it keeps every member.
	if (full) {
		SET_TEXT(r, OldInstrumentID, std::to_string(conn) + "/" + std::to_string(seq));
		return;
	}
	// gotFull is reset with each connection, so a compact record before that connection's first
	// full record of i is expected with ExchangeInstID empty.
	if (!gotFull)
		r.ExchangeInstID[0] = '\0';
	// PreDelta is already zero from the memset. If a store kept these members from an earlier
	// connection, the difference would show here.
	if (Probe(conn, i)) {
		r.TradingDay[0] = '\0';
		r.ExchangeID[0] = '\0';
		r.PreSettlementPrice = r.PreClosePrice = r.PreOpenInterest = r.PreDelta = 0;
		r.BandingUpperPrice = r.BandingLowerPrice = 0;
	}
}

// Only a subset of members is set, and the rest are expected zero. UpperLimitPrice is expected on
// odd u, or on even u once an odd record of j was seen on this stream; otherwise it is DBL_MAX.
// For example, a first record u=4 expects DBL_MAX, but u=6 after u=5 expects b+100.
void ExpectedUdp(const CConfig &cfg, int conn, int u, int j, bool upperStored, CFTDDepthMarketDataField &r)
{
	memset(static_cast<void *>(&r), 0, sizeof(r));
	double b = UdpBase(j);
	SET_TEXT(r, InstrumentID, Name('u', 3, j));
	SetBasePrices(r, b);
	// For example, u=10 and conn=3 give b+0.25*53, which is b+13.25.
	r.LastPrice = b + 0.25 * ((u * 5 + conn) % 64);
	r.PreOpenInterest = 500.0 + j;
	r.Volume = u;
	r.Turnover = 2.0 * u;
	r.OpenInterest = conn;
	SET_TEXT(r, UpdateTime, "10:00:00");
	r.UpdateMillisec = u % 1000;
	r.BidVolume1 = u % 1000 + 1;
	r.AskVolume1 = (u * 3) % 1000 + 1;
	SET_TEXT(r, ExchangeID, "PKFU");
	r.UpperLimitPrice = (u % 2 != 0 || upperStored) ? b + 100 : DBL_MAX;
	SET_TEXT(r, ActionDay, cfg.tradingDay);
}

// The first member in which the record differs from the expected one, by the
// field's member table; empty when none does.
std::string Differs(const CPelkoFtdcDepthMarketDataField &got, const CFTDDepthMarketDataField &want)
{
	// Both records are read at the CFTD table's offsets, which relies on the two record types
	// sharing one layout.
	const CFieldDescribe &d = CFTDDepthMarketDataField::m_Describe;
	const char *g = reinterpret_cast<const char *>(&got);
	const char *w = reinterpret_cast<const char *>(&want);
	for (int k = 0; k < d.m_MemberCount; k++) {
		const CMemberDescribe &m = d.m_Members[k];
		const char *pg = g + m.m_StructOffset, *pw = w + m.m_StructOffset;
		char text[200];
		switch (m.m_Type) {
		case MT_STRING:
			// strncmp stops at the first terminator or at m_Size bytes, so bytes after a
			// terminator never count.
			if (strncmp(pg, pw, size_t(m.m_Size)) == 0)
				continue;
			// The %.*s precision keeps the print within m_Size bytes, even for a member with no
			// terminator.
			snprintf(text, sizeof(text), "%s is '%.*s', not '%.*s'", m.m_Name, m.m_Size, pg, m.m_Size, pw);
			return text;
		case MT_INT: {
			int a, b;
			// memcpy reads the member whatever its alignment inside the struct.
			memcpy(&a, pg, sizeof(a));
			memcpy(&b, pw, sizeof(b));
			if (a == b)
				continue;
			snprintf(text, sizeof(text), "%s is %d, not %d", m.m_Name, a, b);
			return text;
		}
		case MT_DOUBLE: {
			double a, b;
			memcpy(&a, pg, sizeof(a));
			memcpy(&b, pw, sizeof(b));
			// Comparing bytes rather than using == makes 0.0 and -0.0 differ and lets identical
			// NaNs match.
			if (memcmp(&a, &b, sizeof(a)) == 0)
				continue;
			// %.17g prints enough digits to tell apart any two distinct doubles.
			snprintf(text, sizeof(text), "%s is %.17g, not %.17g", m.m_Name, a, b);
			return text;
		}
		default:
			// Any other member type is compared byte for byte over m_Size.
			if (memcmp(pg, pw, size_t(m.m_Size)) == 0)
				continue;
			snprintf(text, sizeof(text), "%s differs", m.m_Name);
			return text;
		}
	}
	return std::string();
}

// The number after the prefix letter of an instrument id of the model, or -1.
int Index(const char *id, char prefix, int count)
{
	// For example, Index("s00042", 's', 1000) gives 42. "s42" also gives 42, because padding is
	// not checked.
	if (id[0] != prefix || id[1] == '\0')
		return -1;
	int n = 0;
	for (const char *p = id + 1; *p != '\0'; p++) {
		// Stopping once n passes 1000000 keeps a long run of digits from overflowing int.
		if (*p < '0' || *p > '9' || n > 1000000)
			return -1;
		n = n * 10 + (*p - '0');
	}
	// An index at or past count is rejected; for example, "s01000" with 1000 instruments gives -1.
	return n < count ? n : -1;
}

// ---------------------------------------------------------------------------

class CReport
{
public:
	// A failed fopen leaves m_file null. Line assumes an open file, so main checks Ok before any
	// write.
	explicit CReport(const std::string &path) : m_file(fopen(path.c_str(), "w")) {}
	~CReport()
	{
		if (m_file != nullptr)
			fclose(m_file);
	}
	bool Ok() const { return m_file != nullptr; }
	// Tick on the main thread and the SPI callbacks both write lines. The mutex keeps lines whole,
	// and flushing each one keeps the file complete up to its last line.
	void Line(const std::string &json)
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		fprintf(m_file, "%s\n", json.c_str());
		fflush(m_file);
	}

private:
	FILE *m_file;
	std::mutex m_mutex;
};

// Tallies one UDP stream, keyed by the session id in OpenInterest. seen marks received record
// numbers and grows on demand. maxU is the highest number so far. upperStored holds, per
// instrument, whether an odd record was seen, which ExpectedUdp needs.
struct CUdpAccount
{
	int64_t records = 0, distinct = 0, repeated = 0, reordered = 0, late = 0;
	int maxU = 0;
	std::vector<bool> seen;
	std::vector<bool> upperStored;
};

// Attach must run before RegisterSpi and Init, because the callbacks use m_pApi and m_pStore.
// Per-connection state is reset by ResetConnection, and Tick reads only the atomic totals.
class CSoakSpi : public CPelkoFtdcMdSpi
{
public:
	CSoakSpi(const CConfig &cfg, CReport &report) : m_cfg(cfg), m_report(report)
	{
		for (int i = 0; i < cfg.instruments; i++)
			m_names.push_back(Name('s', 5, i));
		// This opens connection 1, so m_connections counts the connection in progress; after two
		// lost connections it is 3.
		ResetConnection();
	}

	void Attach(CPelkoFtdcMdApi *pApi)
	{
		m_pApi = pApi;
		// The casts take the object from CreateFtdcMdApi to be a CFtdcMdApiImpl whose user API
		// derives from CPelkoFtdcUserApiImplBase. This gives the checks direct access to the depth
		// storage.
		CPelkoFtdcUserApi *pUser = static_cast<CFtdcMdApiImpl *>(pApi)->GetUserApi();
		m_pStore = &static_cast<CPelkoFtdcUserApiImplBase *>(pUser)->GetDepthStorage();
	}

	void OnFrontConnected() override
	{
		// Logs in on every connect. m_requestId keeps growing across connections, and m_loginRc
		// keeps the request's return code for the report.
		m_handshakeOk = true;
		CPelkoFtdcReqUserLoginField login;
		memset(&login, 0, sizeof(login));
		strcpy(login.BrokerID, "9999");
		strcpy(login.UserID, "demo");
		const char *pPassword = getenv("PELKO_MD_PASSWORD");
		snprintf(login.Password, sizeof(login.Password), "%s", pPassword != nullptr ? pPassword : "demo123");
		m_loginRc = m_pApi->ReqUserLogin(&login, ++m_requestId);
	}

	void OnFrontDisconnected(int nReason) override
	{
		// The store is checked before WriteConnection and ResetConnection, so a failure here is
		// counted in this connection's line.
		int stored = StoreCount();
		if (stored != 0)
			Fail("connection " + std::to_string(m_index) + ": the store holds " + std::to_string(stored) +
				" records after the connection was lost");
		WriteConnection(nReason);
		ResetConnection();
	}

	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *pRsp, CPelkoFtdcRspInfoField *pInfo, int, bool) override
	{
		// A refused login counts no failure and sends no subscription. Any record that later
		// arrives on this connection then fails as a record before the login.
		if (pInfo != nullptr && pInfo->ErrorID != 0) {
			m_login = "refused";
			return;
		}
		if (pRsp == nullptr) {
			Fail("login answer without its record");
			return;
		}
		m_login = "ok";
		// m_sid drives the TCP checks. m_conn holds the same id atomically for OnUdpRecord, which
		// uses it to count late UDP records.
		m_sid = pRsp->SessionID;
		m_conn.store(pRsp->SessionID);
		// Checking before subscribing means any record found must have come from an earlier
		// connection.
		CheckStoreEmpty();
		// The char pointers point into m_names, which is filled only in the constructor, so they
		// stay valid.
		std::vector<char *> ids;
		for (std::string &s : m_names)
			ids.push_back(&s[0]);
		m_subRc = m_pApi->SubscribeMarketData(ids.data(), int(ids.size()));
	}

	void OnRspSubMarketData(CPelkoFtdcSpecificInstrumentField *pInst, CPelkoFtdcRspInfoField *pInfo, int, bool) override
	{
		// An answer counts as refused when it has no instrument or carries a nonzero ErrorID.
		if (pInst != nullptr && (pInfo == nullptr || pInfo->ErrorID == 0))
			m_subOk++;
		else
			m_subRefused++;
	}

	void OnRspError(CPelkoFtdcRspInfoField *pInfo, int, bool) override
	{
		m_rspErrors++;
		if (pInfo != nullptr)
			m_lastError = pInfo->ErrorID;
	}

	void OnHeartBeatWarning(int) override { m_warnings++; }

	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override
	{
		if (p == nullptr) {
			Fail("a null depth record");
			return;
		}
		// Any id not starting with 'u', unknown ones included, goes to OnTcpRecord, where Index
		// rejects it.
		if (p->InstrumentID[0] == 'u')
			OnUdpRecord(*p);
		else
			OnTcpRecord(*p);
	}

	// Called by the main thread once a second.
	void Tick(double seconds)
	{
		// Each counter is loaded separately, so one tick's numbers need not come from the same
		// instant.
		char line[256];
		snprintf(line, sizeof(line),
			"{\"kind\": \"tick\", \"t\": %.1f, \"tcp_records\": %" PRId64 ", \"udp_records\": %" PRId64
			", \"connections\": %d, \"failures\": %d}",
			seconds, m_tcpTotal.load(), m_udpTotal.load(), m_connections.load(), m_failures.load());
		m_report.Line(line);
	}

	// After Release: the open connection and the UDP accounts, then the final line.
	int Finish(double releaseSeconds)
	{
		// A connection slot opened after the last loss, with no handshake, login or record, gets
		// no line. Reason -1 marks a connection still open at Release.
		if (m_handshakeOk || m_login != "none" || m_records > 0)
			WriteConnection(-1);
		// The map is ordered by key, so UDP lines come out by ascending session id.
		std::lock_guard<std::mutex> guard(m_udpMutex);
		for (auto &entry : m_udp) {
			const CUdpAccount &a = entry.second;
			char line[320];
			snprintf(line, sizeof(line),
				"{\"kind\": \"udp\", \"key\": %d, \"records\": %" PRId64 ", \"distinct\": %" PRId64
				", \"repeated\": %" PRId64 ", \"reordered\": %" PRId64 ", \"late\": %" PRId64 "}",
				entry.first, a.records, a.distinct, a.repeated, a.reordered, a.late);
			m_report.Line(line);
		}
		std::string texts;
		{
			std::lock_guard<std::mutex> failGuard(m_failMutex);
			for (const std::string &t : m_failureTexts)
				texts += (texts.empty() ? "\"" : ", \"") + Escape(t) + "\"";
		}
		// Only the head goes through the 512-byte buffer; the failure texts are appended as a
		// std::string.
		char line[512];
		snprintf(line, sizeof(line),
			"{\"kind\": \"final\", \"tcp_records\": %" PRId64 ", \"udp_records\": %" PRId64
			", \"checked_members\": %" PRId64 ", \"connections\": %d, \"release_seconds\": %.3f, \"failures\": %d, "
			"\"failure_texts\": [",
			m_tcpTotal.load(), m_udpTotal.load(), m_checkedMembers.load(), m_connections.load(), releaseSeconds,
			m_failures.load());
		m_report.Line(std::string(line) + texts + "]}");
		return m_failures.load();
	}

private:
	void ResetConnection()
	{
		// Connections are numbered from 1 in the order they occur.
		m_index = m_connections.fetch_add(1) + 1;
		m_conn.store(0);
		m_sid = 0;
		m_handshakeOk = false;
		m_login = "none";
		m_loginRc = m_subRc = 0;
		m_records = m_full = m_compact = 0;
		m_lastSeq = 0;
		m_subOk = m_subRefused = m_rspErrors = m_warnings = 0;
		m_lastError = 0;
		m_storeMax = 0;
		// assign both resizes the per-instrument flags to instruments entries and clears them.
		m_gotFull.assign(size_t(m_cfg.instruments), false);
		m_seen.assign(size_t(m_cfg.instruments), false);
		m_seenCount = 0;
		m_connFailures = 0;
	}

	void WriteConnection(int reason)
	{
		char line[512];
		snprintf(line, sizeof(line),
			"{\"kind\": \"conn\", \"n\": %d, \"sid\": %d, \"reason\": %d, \"handshake\": %s, \"login\": \"%s\", "
			"\"login_rc\": %d, \"subscribe_rc\": %d, \"subscribed\": %d, \"sub_refused\": %d, \"records\": %" PRId64
			", \"full\": %" PRId64 ", \"compact\": %" PRId64 ", \"last_seq\": %d, \"instruments_seen\": %d, "
			"\"store_max\": %d, \"rsp_errors\": %d, \"last_error\": %d, \"warnings\": %d, \"failures\": %d}",
			m_index, m_sid, reason, m_handshakeOk ? "true" : "false", m_login.c_str(), m_loginRc, m_subRc, m_subOk,
			m_subRefused, m_records, m_full, m_compact, m_lastSeq, m_seenCount, m_storeMax, m_rspErrors,
			m_lastError, m_warnings, m_connFailures);
		m_report.Line(line);
	}

	// m_connFailures is plain, not atomic, and resets with each connection, while m_failures
	// counts the whole run.
	void Fail(const std::string &text)
	{
		m_failures++;
		m_connFailures++;
		std::lock_guard<std::mutex> guard(m_failMutex);
		if (m_failureTexts.size() < MAX_FAILURE_TEXTS)
			m_failureTexts.push_back(text);
		fprintf(stderr, "md_soak: %s\n", text.c_str());
	}

	int StoreCount()
	{
		CMutexGuard<CMutex> guard(m_pStore->GetMutex());
		return m_pStore->GetCount();
	}

	// The store mutex is held through the whole scan. The scan stops at the first name found, so a
	// login gives at most one such failure.
	void CheckStoreEmpty()
	{
		CMutexGuard<CMutex> guard(m_pStore->GetMutex());
		for (const std::string &name : m_names)
			if (m_pStore->Find(name.c_str()) != nullptr) {
				Fail("login of connection " + std::to_string(m_index) + ": the store still holds " + name);
				return;
			}
	}

	void OnTcpRecord(const CPelkoFtdcDepthMarketDataField &p)
	{
		m_tcpTotal++;
		m_records++;
		int i = Index(p.InstrumentID, 's', m_cfg.instruments);
		std::string where = "connection " + std::to_string(m_index) + " (session " + std::to_string(m_sid) + ")";
		if (i < 0) {
			Fail(where + ": a record of an unknown instrument " + std::string(p.InstrumentID, strnlen(p.InstrumentID, 81)));
			return;
		}
		// reserve1 being non-empty is what marks a record as full.
		bool full = p.reserve1[0] != '\0';
		int conn = int(p.OpenInterest);
		int seq = p.Volume;
		if (m_login != "ok")
			Fail(where + ": a record before the login");
		if (conn != m_sid)
			Fail(where + ": a record of connection " + std::to_string(conn));
		// m_lastSeq starts at 0, so a connection's first record must be 1. For example, 5 after 3
		// counts as lost and 3 after 3 as repeated. m_lastSeq then follows seq, so one gap gives
		// one failure.
		if (seq != m_lastSeq + 1)
			Fail(where + ": record " + std::to_string(seq) + " after " + std::to_string(m_lastSeq) +
				(seq <= m_lastSeq ? " (repeated or old)" : " (lost in between)"));
		m_lastSeq = seq;
		CFTDDepthMarketDataField want;
		// The flag is read before this record updates it, so a compact record sees only the full
		// records before it.
		ExpectedTcp(m_cfg, conn, seq, i, full, m_gotFull[size_t(i)], want);
		std::string diff = Differs(p, want);
		// Counts every member in the table, even when the comparison stopped at the first
		// difference.
		m_checkedMembers += CFTDDepthMarketDataField::m_Describe.m_MemberCount;
		if (!diff.empty())
			Fail(where + ": record " + std::to_string(seq) + " of " + m_names[size_t(i)] + " (" +
				(full ? "full" : "compact") + "): " + diff);
		if (full) {
			m_full++;
			m_gotFull[size_t(i)] = true;
		} else {
			m_compact++;
		}
		if (!m_seen[size_t(i)]) {
			m_seen[size_t(i)] = true;
			m_seenCount++;
		}
		// The store, now and then: a full record's callback runs without the
		// market-data mutex (a compact one's under it).
		if (full && (m_full & 63) == 1) {
			// m_full has just been counted, so this check runs on full records 1, 65, 129 and so
			// on. The store must hold every TCP instrument seen, plus at most one record per UDP
			// instrument.
			int stored = StoreCount();
			m_storeMax = std::max(m_storeMax, stored);
			if (stored < m_seenCount || stored > m_seenCount + m_cfg.udpInstruments)
				Fail(where + ": the store holds " + std::to_string(stored) + " records for " +
					std::to_string(m_seenCount) + " instruments seen");
		}
	}

	void OnUdpRecord(const CPelkoFtdcDepthMarketDataField &p)
	{
		m_udpTotal++;
		int j = Index(p.InstrumentID, 'u', m_cfg.udpInstruments);
		// A datagram from the wrong sender is recognised by ExchangeID "WRONG" and reported before
		// any other check.
		if (strcmp(p.ExchangeID, "WRONG") == 0) {
			Fail("a datagram of a wrong sender was delivered");
			return;
		}
		if (j < 0) {
			Fail("a UDP record of an unknown instrument");
			return;
		}
		int key = int(p.OpenInterest);
		int u = p.Volume;
		// The range bound also limits how far the seen vector can grow.
		if (u <= 0 || u > 100000000) {
			Fail("a UDP record numbered " + std::to_string(u));
			return;
		}
		std::lock_guard<std::mutex> guard(m_udpMutex);
		// operator[] creates the account on the first record of a new session id.
		CUdpAccount &a = m_udp[key];
		if (a.upperStored.empty())
			a.upperStored.assign(size_t(m_cfg.udpInstruments), false);
		// A record also counts as late before any login, while m_conn is 0.
		if (key != m_conn.load())
			a.late++;
		a.records++;
		// Growing to 2u+64 keeps resizing rare; for example, u=100 on an empty vector resizes it
		// to 264.
		if (size_t(u) >= a.seen.size())
			a.seen.resize(size_t(u) * 2 + 64, false);
		if (a.seen[size_t(u)])
			a.repeated++;
		else
			a.distinct++;
		a.seen[size_t(u)] = true;
		// A repeated earlier number below maxU counts both as repeated and as reordered.
		if (u < a.maxU)
			a.reordered++;
		a.maxU = std::max(a.maxU, u);
		CFTDDepthMarketDataField want;
		ExpectedUdp(m_cfg, key, u, j, a.upperStored[size_t(j)], want);
		std::string diff = Differs(p, want);
		m_checkedMembers += CFTDDepthMarketDataField::m_Describe.m_MemberCount;
		if (!diff.empty())
			Fail("UDP record " + std::to_string(u) + " of session " + std::to_string(key) + ": " + diff);
		// Updated only after the check, so this record was judged against what the earlier records
		// stored.
		if (u % 2 != 0)
			a.upperStored[size_t(j)] = true;
	}

	// main declares the config and the report before the SPI, so both outlive it.
	const CConfig &m_cfg;
	CReport &m_report;
	CPelkoFtdcMdApi *m_pApi = nullptr;
	CPelkoTopicDepthMarketDataStorage *m_pStore = nullptr;
	std::vector<std::string> m_names;
	int m_requestId = 0;

	// The connection's state, on the API reactor's thread (and read after Release).
	int m_index = 0, m_sid = 0;
	bool m_handshakeOk = false;
	std::string m_login;
	int m_loginRc = 0, m_subRc = 0, m_subOk = 0, m_subRefused = 0, m_rspErrors = 0, m_warnings = 0, m_lastError = 0;
	int64_t m_records = 0, m_full = 0, m_compact = 0;
	int m_lastSeq = 0, m_storeMax = 0, m_seenCount = 0, m_connFailures = 0;
	std::vector<bool> m_gotFull, m_seen;

	std::atomic<int> m_conn{0};
	std::atomic<int> m_connections{0};
	std::atomic<int64_t> m_tcpTotal{0}, m_udpTotal{0}, m_checkedMembers{0};
	std::atomic<int> m_failures{0};
	std::mutex m_failMutex;
	std::vector<std::string> m_failureTexts;

	std::mutex m_udpMutex;
	std::map<int, CUdpAccount> m_udp;
};

bool ParseArgs(int argc, char **argv, CConfig &cfg)
{
	// Reads flags in pairs. If a flag lacks its value, the argc parity test below rejects the run.
	// An unknown flag fails at once.
	for (int k = 1; k + 1 < argc; k += 2) {
		std::string key = argv[k], value = argv[k + 1];
		if (key == "--seconds")
			cfg.seconds = atoi(value.c_str());
		else if (key == "--report")
			cfg.report = value;
		else if (key == "--flow-dir")
			cfg.flowDir = value;
		else if (key == "--name-server")
			cfg.nameServer = value;
		else if (key == "--front")
			cfg.front = value;
		else if (key == "--instruments")
			cfg.instruments = atoi(value.c_str());
		else if (key == "--udp-instruments")
			cfg.udpInstruments = atoi(value.c_str());
		else if (key == "--trading-day")
			cfg.tradingDay = value;
		else
			return false;
	}
	// Exactly one of --name-server and --front must be given. atoi gives 0 for text, which the
	// range checks reject for seconds and instruments.
	return argc % 2 == 1 && cfg.seconds > 0 && !cfg.report.empty() && !cfg.flowDir.empty() &&
		(cfg.nameServer.empty() != cfg.front.empty()) && cfg.instruments > 0 && cfg.instruments <= 99999 &&
		cfg.udpInstruments >= 0 && cfg.udpInstruments <= 999 && cfg.tradingDay.size() == 8;
}

} // namespace

int main(int argc, char **argv)
{
	CConfig cfg;
	if (!ParseArgs(argc, argv, cfg)) {
		fprintf(stderr, "usage: %s --seconds S --report FILE --flow-dir DIR/ (--name-server ADDR | --front ADDR) "
				"[--instruments N] [--udp-instruments M] [--trading-day YYYYMMDD]\n", argv[0]);
		return 2;
	}
	CReport report(cfg.report);
	if (!report.Ok()) {
		fprintf(stderr, "md_soak: cannot write %s\n", cfg.report.c_str());
		return 2;
	}
	// UDP reception is requested only when UDP instruments are expected.
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(cfg.flowDir.c_str(), cfg.udpInstruments > 0, false);
	if (pApi == nullptr) {
		fprintf(stderr, "md_soak: no API object for the flow path %s\n", cfg.flowDir.c_str());
		return 1;
	}
	CSoakSpi spi(cfg, report);
	spi.Attach(pApi);
	pApi->RegisterSpi(&spi);
	if (!cfg.nameServer.empty()) {
		CPelkoFtdcLumoUserInfoField user;
		memset(&user, 0, sizeof(user));
		strcpy(user.BrokerID, "9999");
		strcpy(user.UserID, "demo");
		// The name-server path also registers the broker and user, while --front connects
		// directly.
		pApi->RegisterNameServer(&cfg.nameServer[0]);
		pApi->RegisterLumoUserInfo(&user);
	} else {
		pApi->RegisterFront(&cfg.front[0]);
	}
	// sleep_until on whole seconds from start keeps the ticks from drifting as Tick takes time.
	auto start = std::chrono::steady_clock::now();
	pApi->Init();
	for (int s = 1; s <= cfg.seconds; s++) {
		std::this_thread::sleep_until(start + std::chrono::seconds(s));
		spi.Tick(s);
	}
	auto releaseStart = std::chrono::steady_clock::now();
	// Release is timed for the final line. Finish runs only after it, and reads the per-connection
	// state.
	pApi->Release();
	double releaseSeconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - releaseStart).count();
	// Exit 1 means some check failed, while usage and report-file errors exit 2.
	return spi.Finish(releaseSeconds) == 0 ? 0 : 1;
}

// End-to-end market-data measurement over loopback TCP: logs in to a front
// that streams stamped full records (the test front with --stamp), subscribes
// to the instruments i0000, i0001, ... and takes every record in a plain C++
// callback that reads LastPrice and Volume. Reports, from the first record of
// the second round (a round is one record of every instrument; the first one
// also fills the depth store) to the last, records per second and the
// process CPU time per record, and the latency from the front's send stamp
// (CLOCK_MONOTONIC nanoseconds as decimal text in reserve1) to the callback:
// median and 99th percentile. With
// "check" (against md_stream_front) every record is checked against the
// values of MdStream.h for its instrument and number: a record lost,
// repeated or damaged fails the run.
//
//   md_loopback_bench <front address> <instruments> <records per instrument> <flow dir/> [timeout s] [check]
//
// The password is read from PELKO_MD_PASSWORD; broker 9999, user demo.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "PelkoFtdcMdApi.h"

#include "MdStream.h"

namespace
{

int64_t MonotonicNs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ProcessCpuNs()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The decimal stamp at the start of a text member; -1 when there is none.
int64_t ParseStamp(const char *pText, size_t width)
{
	int64_t value = 0;
	size_t i = 0;
	for (; i < width && pText[i] >= '0' && pText[i] <= '9'; i++)
		value = value * 10 + (pText[i] - '0');
	return i == 0 ? -1 : value;
}

class CBenchSpi : public CPelkoFtdcMdSpi
{
public:
	CBenchSpi(CPelkoFtdcMdApi *pApi, std::vector<std::string> &instruments, int64_t total, bool bCheck)
		: m_pApi(pApi), m_instruments(instruments), m_total(total),
		  m_timedFrom(total > int64_t(instruments.size()) ? int64_t(instruments.size()) : 0), m_bCheck(bCheck),
		  m_perInstrument(instruments.size(), 0)
	{
		m_latencies.reserve(size_t(total));
	}

	void OnFrontConnected() override
	{
		CPelkoFtdcReqUserLoginField login;
		std::memset(&login, 0, sizeof(login));
		std::strcpy(login.BrokerID, "9999");
		std::strcpy(login.UserID, "demo");
		const char *pPassword = std::getenv("PELKO_MD_PASSWORD");
		std::snprintf(login.Password, sizeof(login.Password), "%s", pPassword ? pPassword : "");
		if (m_pApi->ReqUserLogin(&login, 1) != 0)
			Fail("the login request could not be sent");
	}

	void OnFrontDisconnected(int nReason) override
	{
		if (m_received < m_total)
			Fail("front disconnected, reason " + std::to_string(nReason));
	}

	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *, CPelkoFtdcRspInfoField *pRspInfo, int, bool) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0)
		{
			Fail(std::string("login refused: ") + pRspInfo->ErrorMsg);
			return;
		}
		std::vector<char *> ids;
		for (std::string &s : m_instruments)
			ids.push_back(&s[0]);
		if (m_pApi->SubscribeMarketData(ids.data(), int(ids.size())) != 0)
			Fail("the subscription could not be sent");
	}

	// The clock is read for a stamped record and for the first and the last
	// one only, so that an unstamped stream measures the receive path.
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *pData) override
	{
		if (m_received >= m_total)
			return;
		m_sink += pData->LastPrice + pData->Volume;
		if (m_bCheck)
			Check(*pData);
		int64_t stamp = ParseStamp(pData->reserve1, sizeof(pData->reserve1));
		bool bEdge = m_received == m_timedFrom || m_received + 1 == m_total;
		int64_t now = stamp > 0 || bEdge ? MonotonicNs() : 0;
		if (stamp > 0)
			m_latencies.push_back(now - stamp);
		if (m_received == m_timedFrom)
		{
			m_firstNs = now;
			m_firstCpuNs = ProcessCpuNs();
		}
		if (++m_received == m_total)
		{
			m_lastNs = now;
			m_lastCpuNs = ProcessCpuNs();
			Finish();
		}
	}

	bool Wait(int seconds)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_cond.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_bDone; });
	}

	void Report() const
	{
		double seconds = double(m_lastNs - m_firstNs) / 1e9;
		int64_t timed = m_received - 1 - m_timedFrom;
		double rate = seconds > 0 ? double(timed) / seconds : 0;
		double cpuPerRecord = timed > 0 ? double(m_lastCpuNs - m_firstCpuNs) / double(timed) : 0;
		std::vector<int64_t> lat = m_latencies;
		double p50 = 0, p99 = 0;
		if (!lat.empty())
		{
			std::sort(lat.begin(), lat.end());
			p50 = double(lat[lat.size() / 2]) / 1e3;
			p99 = double(lat[std::min(lat.size() - 1, lat.size() * 99 / 100)]) / 1e3;
		}
		std::printf("records=%lld seconds=%.3f rate=%.0f wall_ns=%.1f cpu_ns=%.1f "
					"latency_samples=%zu latency_p50_us=%.1f latency_p99_us=%.1f\n",
			(long long)m_received, seconds, rate, rate > 0 ? 1e9 / rate : 0.0, cpuPerRecord,
			lat.size(), p50, p99);
	}

	std::string m_error;
	int64_t m_damaged = 0;

private:
	void Check(const CPelkoFtdcDepthMarketDataField &d)
	{
		int i = MdStreamInstrument(d.InstrumentID);
		if (i < 0 || i >= int(m_perInstrument.size())) {
			m_damaged++;
			return;
		}
		long long k = m_perInstrument[size_t(i)]++;
		if (d.Volume != MdStreamVolume(i, k) || d.LastPrice != MdStreamLastPrice(i, k))
			m_damaged++;
	}

	void Fail(const std::string &text)
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		if (m_error.empty())
			m_error = text;
		m_bDone = true;
		m_cond.notify_all();
	}

	void Finish()
	{
		std::lock_guard<std::mutex> guard(m_mutex);
		m_bDone = true;
		m_cond.notify_all();
	}

	CPelkoFtdcMdApi *m_pApi;
	std::vector<std::string> &m_instruments;
	int64_t m_total;
	int64_t m_timedFrom;
	bool m_bCheck;
	std::vector<long long> m_perInstrument;
	int64_t m_received = 0;
	int64_t m_firstNs = 0, m_lastNs = 0, m_firstCpuNs = 0, m_lastCpuNs = 0;
	std::vector<int64_t> m_latencies;
	volatile double m_sink = 0;
	std::mutex m_mutex;
	std::condition_variable m_cond;
	bool m_bDone = false;
};

} // namespace

int main(int argc, char **argv)
{
	if (argc < 5)
	{
		std::fprintf(stderr, "usage: %s <front address> <instruments> <records per instrument> "
							 "<flow dir/> [timeout s] [check]\n", argv[0]);
		return 2;
	}
	int instruments = std::atoi(argv[2]);
	long long perInstrument = std::atoll(argv[3]);
	int timeout = argc > 5 ? std::atoi(argv[5]) : 120;
	bool bCheck = argc > 6 && std::strcmp(argv[6], "check") == 0;
	if (instruments <= 0 || instruments > MD_STREAM_MAX_INSTRUMENTS || perInstrument <= 0 || timeout <= 0)
	{
		std::fprintf(stderr, "instruments 1 to %d, records and time-out above 0\n", MD_STREAM_MAX_INSTRUMENTS);
		return 2;
	}
	std::vector<std::string> ids;
	for (int i = 0; i < instruments; i++)
	{
		char name[16];
		std::snprintf(name, sizeof(name), "i%04d", i);
		ids.emplace_back(name);
	}
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(argv[4]);
	if (pApi == nullptr)
	{
		std::fprintf(stderr, "no API object for the flow path %s\n", argv[4]);
		return 1;
	}
	CBenchSpi spi(pApi, ids, instruments * perInstrument, bCheck);
	pApi->RegisterSpi(&spi);
	pApi->RegisterFront(argv[1]);
	pApi->Init();
	bool bDone = spi.Wait(timeout);
	pApi->Release();
	if (!bDone)
	{
		std::fprintf(stderr, "not every record arrived within %d s\n", timeout);
		return 1;
	}
	if (!spi.m_error.empty())
	{
		std::fprintf(stderr, "%s\n", spi.m_error.c_str());
		return 1;
	}
	if (spi.m_damaged != 0)
	{
		std::fprintf(stderr, "%lld of %lld records lost, repeated or damaged\n", (long long)spi.m_damaged,
			(long long)instruments * perInstrument);
		return 1;
	}
	spi.Report();
	return 0;
}

// RecordingMdSpi.h: a market-data callback object that records what reaches
// it, for tests; callbacks may come from any thread, and a test waits, with a
// bound, until what it expects has arrived.
#ifndef PELKO_TEST_RECORDINGMDSPI_H
#define PELKO_TEST_RECORDINGMDSPI_H

#include "PelkoFtdcMdApi.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CRecordingMdSpi : public CPelkoFtdcMdSpi
{
public:
	// One callback: its name and the arguments that are not records.
	struct CCall {
		std::string name;
		// Holds only the address the callback was given; the record behind it is not copied into
		// the call list.
		const void *record;
		const void *info;
		int number;
		bool isLast;
		// Taken from the info's ErrorID, or 0 when the callback passed no info.
		int errorID;
	};

	void OnFrontConnected() override { Add({"OnFrontConnected", nullptr, nullptr, 0, false, 0}); }
	void OnFrontDisconnected(int nReason) override { Add({"OnFrontDisconnected", nullptr, nullptr, nReason, false, 0}); }
	void OnHeartBeatWarning(int nTimeLapse) override { Add({"OnHeartBeatWarning", nullptr, nullptr, nTimeLapse, false, 0}); }
	void OnRspUserLogin(CPelkoFtdcRspUserLoginField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override
	{
		if (p != nullptr) {
			std::lock_guard<std::mutex> lock(m_mutex);
			// Stored before Rsp records the call, so a waiter woken by that call already sees the
			// trading day.
			m_TradingDay = p->TradingDay;
		}
		Rsp("OnRspUserLogin", p, i, n, l);
	}
	void OnRspUserLogout(CPelkoFtdcUserLogoutField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override { Rsp("OnRspUserLogout", p, i, n, l); }
	void OnRspQryMulticastInstrument(CPelkoFtdcMulticastInstrumentField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override { Rsp("OnRspQryMulticastInstrument", p, i, n, l); }
	void OnRspError(CPelkoFtdcRspInfoField *i, int n, bool l) override { Rsp("OnRspError", nullptr, i, n, l); }
	void OnRspSubMarketData(CPelkoFtdcSpecificInstrumentField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override
	{
		if (p != nullptr) {
			std::lock_guard<std::mutex> lock(m_mutex);
			// strnlen bounds the copy at the array's size, so an InstrumentID that fills its array
			// with no NUL still gives a string of at most that many characters.
			m_Subscribed.push_back(std::string(p->InstrumentID, strnlen(p->InstrumentID, sizeof(p->InstrumentID))));
		}
		Rsp("OnRspSubMarketData", p, i, n, l);
	}
	void OnRspUnSubMarketData(CPelkoFtdcSpecificInstrumentField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override { Rsp("OnRspUnSubMarketData", p, i, n, l); }
	void OnRspSubForQuoteRsp(CPelkoFtdcSpecificInstrumentField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override { Rsp("OnRspSubForQuoteRsp", p, i, n, l); }
	void OnRspUnSubForQuoteRsp(CPelkoFtdcSpecificInstrumentField *p, CPelkoFtdcRspInfoField *i, int n, bool l) override { Rsp("OnRspUnSubForQuoteRsp", p, i, n, l); }
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// The record is copied before Add counts the call, so a WaitFor on Depth or DepthOf
			// never wakes to a counted call whose record is missing.
			if (p != nullptr)
				m_Depth.push_back(*p);
		}
		Add({"OnRtnDepthMarketData", p, nullptr, 0, false, 0});
	}
	void OnRtnForQuoteRsp(CPelkoFtdcForQuoteRspField *p) override { Add({"OnRtnForQuoteRsp", p, nullptr, 0, false, 0}); }

	// Waits until the predicate holds, at most timeoutMs; true when it holds.
	// The predicate runs without the lock and may use the accessors below;
	// it is checked again after every callback.
	bool WaitFor(const std::function<bool()> &done, int timeoutMs = 5000)
	{
		// Fixed once, so repeated wake-ups never stretch the total wait past timeoutMs.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (;;) {
			size_t seen;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				// The count is taken before the predicate runs: a callback that lands while done()
				// runs changes the count, and the wait below returns at once instead of sleeping
				// until the next one.
				seen = m_Calls.size();
			}
			if (done())
				return true;
			std::unique_lock<std::mutex> lock(m_mutex);
			// A false result means the deadline passed with no new call; the predicate still gets
			// one last check, without the lock, because it takes the lock itself.
			if (!m_cond.wait_until(lock, deadline, [&] { return m_Calls.size() != seen; })) {
				lock.unlock();
				return done();
			}
		}
	}

	// Waits until the named callback has come at least count times.
	bool WaitForCalls(const std::string &name, size_t count = 1, int timeoutMs = 5000)
	{
		// For example, with count 2, this returns true once two calls of that name are recorded,
		// even if other callbacks come in between.
		return WaitFor([&] { return Count(name) >= count; }, timeoutMs);
	}

	size_t Count(const std::string &name)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return CountLocked(name);
	}

	std::vector<CCall> Calls()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_Calls;
	}

	std::vector<CPelkoFtdcDepthMarketDataField> Depth()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_Depth;
	}

	// The depth records of one instrument, in arrival order.
	std::vector<CPelkoFtdcDepthMarketDataField> DepthOf(const std::string &instrument)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<CPelkoFtdcDepthMarketDataField> out;
		for (const CPelkoFtdcDepthMarketDataField &d : m_Depth)
			if (instrument == d.InstrumentID)
				out.push_back(d);
		return out;
	}

	size_t DepthCountOf(const std::string &instrument)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		size_t n = 0;
		for (const CPelkoFtdcDepthMarketDataField &d : m_Depth)
			n += instrument == d.InstrumentID;
		return n;
	}

	std::vector<std::string> Subscribed()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_Subscribed;
	}

	// Guards every recorded list and m_TradingDay; a test that reads m_TradingDay directly must
	// hold it.
	std::mutex m_mutex;
	std::string m_TradingDay;

private:
	// The caller must hold m_mutex.
	size_t CountLocked(const std::string &name) const
	{
		size_t n = 0;
		for (const CCall &c : m_Calls)
			n += c.name == name;
		return n;
	}

	void Rsp(const char *name, const void *record, CPelkoFtdcRspInfoField *pInfo, int nRequestID, bool bIsLast)
	{
		// Response callbacks differ only in name and record, so they share this one path into the
		// call list.
		Add({name, record, pInfo, nRequestID, bIsLast, pInfo != nullptr ? pInfo->ErrorID : 0});
	}

	void Add(const CCall &call)
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_Calls.push_back(call);
		}
		// Called after the lock is released, so a woken waiter does not block at once on the mutex
		// this thread still holds.
		m_cond.notify_all();
	}

	std::condition_variable m_cond;
	std::vector<CCall> m_Calls;
	std::vector<CPelkoFtdcDepthMarketDataField> m_Depth;
	std::vector<std::string> m_Subscribed;
};

#endif

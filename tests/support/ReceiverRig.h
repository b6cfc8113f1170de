// ReceiverRig.h: what the tests of the market-data receivers share: an
// engine that is never started (its store and callback object are what the
// receivers use), a callback object that records the depth and for-quote
// records it receives, and depth records in the UDP text form.
#ifndef PELKO_TEST_RECEIVERRIG_H
#define PELKO_TEST_RECEIVERRIG_H

#include "BoundedWait.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "TempDir.h"
#include "UdpMDPackage.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CRecordingUserSpi : public CPelkoFtdcUserSpi
{
public:
	void OnRtnDepthMarketData(CPelkoFtdcDepthMarketDataField *p) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_depth.push_back(*p);
	}
	void OnRtnForQuoteRsp(CPelkoFtdcForQuoteRspField *p) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_quotes.push_back(*p);
	}
	std::vector<CPelkoFtdcDepthMarketDataField> Depth()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_depth;
	}
	std::vector<CPelkoFtdcForQuoteRspField> Quotes()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_quotes;
	}

private:
	std::mutex m_mutex;
	std::vector<CPelkoFtdcDepthMarketDataField> m_depth;
	std::vector<CPelkoFtdcForQuoteRspField> m_quotes;
};

// An engine made without receivers and never started.
class CIdleEngine
{
public:
	CIdleEngine()
	{
		CPelkoFtdcUserApi *pApi = CPelkoFtdcUserApi::CreateFtdcUserApi(m_dir.Prefix().c_str(), false, false);
		m_pEngine = dynamic_cast<CPelkoFtdcUserApiImplBase *>(pApi);
		if (m_pEngine != nullptr)
			m_pEngine->RegisterSpi(&m_spi);
	}
	~CIdleEngine()
	{
		if (m_pEngine != nullptr)
			m_pEngine->Release();
	}
	CIdleEngine(const CIdleEngine &) = delete;
	CIdleEngine &operator=(const CIdleEngine &) = delete;

	CPelkoFtdcUserApiImplBase *Get() const { return m_pEngine; }
	CRecordingUserSpi &Spi() { return m_spi; }

	// A stored record, as the store holds it, for the instrument; sets it up
	// first through the function when given.
	CPelkoTopicDepthMarketDataField Stored(const char *pszInstrument,
					       const std::function<void(CPelkoTopicDepthMarketDataField &)> &set = nullptr)
	{
		CPelkoTopicDepthMarketDataStorage &storage = m_pEngine->GetDepthStorage();
		CMutexGuard<CMutex> guard(storage.GetMutex());
		CPelkoTopicDepthMarketDataField *p = set ? storage.FindOrAppend(pszInstrument) : storage.Find(pszInstrument);
		CPelkoTopicDepthMarketDataField copy;
		memset(static_cast<void *>(&copy), 0, sizeof(copy));
		if (p == nullptr) {
			copy.SequenceSeries = 0xFFFF;  // none
			return copy;
		}
		if (set)
			set(*p);
		memcpy(static_cast<void *>(&copy), p, sizeof(copy));
		return copy;
	}

private:
	CTempDir m_dir;
	CRecordingUserSpi m_spi;
	CPelkoFtdcUserApiImplBase *m_pEngine;
};

// The 26 fields of a depth record, each a text, with defaults the tests
// change one by one.
struct CDepthText
{
	std::vector<std::string> fields = {
		"0",   "cu2501", "71230.000", "71000.000", "70990.000", "1000.000", "71100.000", "71500.000", "70800.000",
		"10", "5.000",  "900.000",   "\xFF",      "\xFF",      "10:15:30", "500",      "71230.000", "2",
		"71240.000", "3", "SHFE", "\xFF", "\xFF", "\xFF", "\xFF", "20250101"};
	// Field numbers as the record's table counts them, from 1.
	CDepthText &Set(int nField, const std::string &text)
	{
		fields[static_cast<size_t>(nField - 1)] = text;
		return *this;
	}
	std::string Record() const
	{
		std::string record = "\x60";
		for (const std::string &field : fields)
			record += field + "^";
		return record + "~";
	}
};

enum {
	DEPTH_INSTRUMENT = 2,
	DEPTH_PRE_SETTLEMENT = 4,
	DEPTH_PRE_CLOSE = 5,
	DEPTH_EXCHANGE = 21,
	DEPTH_UPPER_LIMIT = 22,
	DEPTH_LOWER_LIMIT = 23,
	DEPTH_PRE_DELTA = 24,
	DEPTH_CURR_DELTA = 25
};

inline bool Eventually(const std::function<bool()> &condition, int nMs = 3000)
{
	return WaitUntil(condition, nMs);
}

#endif

// ProtocolKit.h: what the transport, compression and FTDC tests share: a
// reactor on the fake clock that the test steps by hand, builders of the
// wire forms, a parser of what a session wrote, and recording callbacks,
// subscribers and package handlers.
#ifndef PELKO_TEST_PROTOCOLKIT_H
#define PELKO_TEST_PROTOCOLKIT_H

#include "CompressUtil.h"
#include "FTDCSession.h"
#include "SelectReactor.h"

#include "FakeClock.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A reactor whose thread never runs: the test moves the fake clock, and
// Step reads it and fires the due timers on the test's thread.
class CSteppedReactor : public CSelectReactor
{
public:
	explicit CSteppedReactor(unsigned long long startMs = 1000000)
	{
		SetFakeClockMs(startMs);
		SetClock(ReadFakeClock);
	}
	// Moves the clock on by the milliseconds given, one second at a time,
	// firing the due timers at each step.
	void Advance(unsigned int nMilliseconds)
	{
		while (nMilliseconds > 0) {
			unsigned int step = nMilliseconds < 1000 ? nMilliseconds : 1000;
			SetFakeClockMs(FakeClockMs().load() + step);
			UpdateClock();
			CheckTimer();
			nMilliseconds -= step;
		}
	}
};

inline std::string Be16(unsigned v)
{
	return std::string{(char)(v >> 8), (char)v};
}

inline std::string Be32(unsigned v)
{
	return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// A transport package: header, extension (tag, data length, data) and body.
inline std::string XmpFrame(unsigned type, const std::string &body, const std::string &ext = std::string())
{
	return std::string{(char)type, (char)ext.size()} + Be16((unsigned)body.size()) + ext + body;
}

struct CFtdcSpec {
	unsigned short series = 0;
	unsigned int tid = 0x3001;
	unsigned int seq = 0;
	unsigned int requestId = 0;
	unsigned char version = 16;
	char chain = 'L';
	int contentLength = -1;  // -1: the content's real length
	unsigned short fieldCount = 0;
};

inline std::string FtdcPackage(const CFtdcSpec &s, const std::string &content)
{
	unsigned length = s.contentLength < 0 ? (unsigned)content.size() : (unsigned)s.contentLength;
	return std::string{(char)s.version, s.chain} + Be16(s.series) + Be32(s.tid) + Be32(s.seq) + Be16(s.fieldCount) +
		Be16(length) + Be32(s.requestId) + content;
}

inline std::string Field(unsigned short id, const std::string &body)
{
	return Be16(id) + Be16((unsigned)body.size()) + body;
}

inline std::string ZeroCompressed(const std::string &plain)
{
	std::string out(plain.size() * 2 + 16, '\0');
	unsigned long n = out.size();
	CompressUtil::Zerocompress((const unsigned char *)plain.data(), plain.size(), (unsigned char *)&out[0], n);
	out.resize(n);
	return out;
}

// An FTDC package as the front sends it: in a compression package of the
// method given (3 compresses it), in a transport package of type 2.
inline std::string FrontFrame(const std::string &ftdc, unsigned method = 0)
{
	std::string data = method == COMPRESS_METHOD_ZERO ? ZeroCompressed(ftdc) : ftdc;
	return XmpFrame(FTDC_COMPRESS_ACTIVE_ID, std::string{(char)FTDC_PROTOCOL_ACTIVE_ID, (char)method} + data);
}

// One transport package of what a session wrote, with the layers above
// taken apart where it carries them.
struct CWireFrame {
	unsigned type = 0;
	unsigned tag = 0;
	std::string extData;
	std::string body;
	unsigned compressId = 0;
	unsigned method = 0;
	std::string ftdc;  // expanded
	TFTDCHeader header = {};
	std::string content;
};

inline unsigned Rd16(const std::string &s, size_t i)
{
	return ((unsigned char)s[i] << 8) | (unsigned char)s[i + 1];
}

inline unsigned Rd32(const std::string &s, size_t i)
{
	return (Rd16(s, i) << 16) | Rd16(s, i + 2);
}

// Splits the bytes into transport packages; false when they do not split
// evenly.
inline bool ParseWire(const std::string &wire, std::vector<CWireFrame> &frames)
{
	frames.clear();
	size_t i = 0;
	while (i < wire.size()) {
		if (wire.size() - i < 4)
			return false;
		CWireFrame f;
		f.type = (unsigned char)wire[i];
		unsigned ext = (unsigned char)wire[i + 1];
		unsigned body = Rd16(wire, i + 2);
		if (wire.size() - i < 4 + ext + body)
			return false;
		if (ext >= 2) {
			f.tag = (unsigned char)wire[i + 4];
			f.extData = wire.substr(i + 6, ext - 2);
		}
		f.body = wire.substr(i + 4 + ext, body);
		if (f.type == FTDC_COMPRESS_ACTIVE_ID && f.body.size() >= 2) {
			f.compressId = (unsigned char)f.body[0];
			f.method = (unsigned char)f.body[1];
			f.ftdc = f.body.substr(2);
			if (f.method == COMPRESS_METHOD_ZERO) {
				std::string out(65536, '\0');
				unsigned long n = out.size();
				CompressUtil::Zerodecompress((const unsigned char *)f.ftdc.data(), f.ftdc.size(),
					(unsigned char *)&out[0], n);
				f.ftdc = out.substr(0, n);
			}
			if (f.ftdc.size() >= 20) {
				const std::string &p = f.ftdc;
				f.header.Version = (unsigned char)p[0];
				f.header.Chain = p[1];
				f.header.SequenceSeries = (unsigned short)Rd16(p, 2);
				f.header.TransactionId = Rd32(p, 4);
				f.header.SequenceNumber = Rd32(p, 8);
				f.header.FieldCount = (unsigned short)Rd16(p, 12);
				f.header.FTDCContentLength = (unsigned short)Rd16(p, 14);
				f.header.RequestId = Rd32(p, 16);
				f.content = p.substr(20);
			}
		}
		frames.push_back(f);
		i += 4 + ext + body;
	}
	return true;
}

class CRecordingSessionCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int nReason) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_disconnects.push_back(nReason);
	}
	void OnSessionWarning(CSession *, int nReason, int nParam) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_warnings.push_back({nReason, nParam});
	}
	std::vector<int> Disconnects()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_disconnects;
	}
	std::vector<std::pair<int, int>> Warnings()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_warnings;
	}

private:
	std::mutex m_mutex;
	std::vector<int> m_disconnects;
	std::vector<std::pair<int, int>> m_warnings;
};

// A received FTDC package as a handler or subscriber saw it.
struct CSeenPackage {
	TFTDCHeader header;
	std::string content;
};

inline CSeenPackage Seen(CFTDCPackage *pPackage)
{
	return CSeenPackage{*pPackage->GetFTDCHeader(), std::string(pPackage->m_pHead, pPackage->Length())};
}

class CRecordingHandler : public CFTDCSessionCallback
{
public:
	int HandlePackage(CFTDCPackage *pPackage, CFTDCSession *) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_seen.push_back(Seen(pPackage));
		return 0;
	}
	std::vector<CSeenPackage> Packages()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_seen;
	}

private:
	std::mutex m_mutex;
	std::vector<CSeenPackage> m_seen;
};

class CCountingSubscriber : public CFTDCSubscriber
{
public:
	CCountingSubscriber(unsigned short series, int received) : m_nSeries(series), m_nReceived(received) {}
	void SetCommPhaseNo(unsigned short n) override { m_nCommPhaseNo = n; }
	unsigned short GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nReceived; }
	void HandleMessage(CFTDCPackage *pPackage) override
	{
		m_seen.push_back(Seen(pPackage));
		m_nReceived++;
	}
	unsigned short m_nSeries;
	int m_nReceived;
	unsigned short m_nCommPhaseNo = 0;
	std::vector<CSeenPackage> m_seen;
};

#endif

// SessionRig.h: an FTDC session on a fake channel and a stepped reactor, for
// tests that drive the stack by hand on one thread: bytes fed in are read by
// the session's read pass, what it writes is kept by the channel.
#ifndef PELKO_TEST_SESSIONRIG_H
#define PELKO_TEST_SESSIONRIG_H

#include "FakeChannel.h"
#include "ProtocolKit.h"

class CSessionRig
{
public:
	explicit CSessionRig(TChannelType type = CHANNEL_STREAM, unsigned long long startMs = 1000000)
		: m_reactor(startMs)
	{
		m_pChannel = new CFakeChannel(type);
		m_pSession = new CFTDCSession(&m_reactor, m_pChannel);
		m_pSession->SetCallback(&m_callback);
		m_pSession->RegisterPackageHandler(&m_handler);
	}
	~CSessionRig()
	{
		if (m_pSession->IsDisconnected())
			m_reactor.DispatchEvents();
		else
			delete m_pSession;
	}

	// One read pass over the bytes (each string one read).
	void Feed(std::initializer_list<std::string> reads)
	{
		for (const std::string &r : reads)
			m_pChannel->m_reads.push_back(r);
		m_pSession->HandleInput();
	}
	void Feed(const std::string &bytes) { Feed({bytes}); }

	// What the session wrote since the last call, as transport packages.
	std::vector<CWireFrame> TakeWritten()
	{
		std::vector<CWireFrame> frames;
		bool even = ParseWire(m_pChannel->m_written, frames);
		m_pChannel->m_written.clear();
		if (!even) {
			CWireFrame broken;
			broken.type = 0xFFFF;
			frames.push_back(broken);
		}
		return frames;
	}

	// A reactor pass's question for the session's descriptors (which runs
	// the publishing pass when nothing waits to be written).
	void AskIds()
	{
		int r = 0, w = 0;
		m_pSession->GetIds(&r, &w);
	}

	CSteppedReactor m_reactor;
	CFakeChannel *m_pChannel;
	CFTDCSession *m_pSession;
	CRecordingSessionCallback m_callback;
	CRecordingHandler m_handler;
};

#endif

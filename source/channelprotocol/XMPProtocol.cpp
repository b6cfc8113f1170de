/*
 * Frames the packages of the layers above and keeps the link alive. The constructor starts a 1000
 * ms tick. Pop stamps the read and warning times for every arriving package. Push only raises an
 * atomic flag, which the tick turns into the last write time. Type 0 marks the layer's own control
 * packages, which are built in one reusable package and sent through SendControl; every other type
 * goes to the base class. Each tick checks the read time-out, then whether a heartbeat is due,
 * then the warning threshold, and reports the outcome to the event handler.
 */
#include "XMPProtocol.h"

#include "Reactor.h"
#include "WireOrder.h"

namespace {

const unsigned int DEFAULT_WRITE_INTERVAL = 15;
const unsigned int DEFAULT_READ_TIMEOUT = 30;
const unsigned int DEFAULT_WARNING_THRESHOLD = 20;
const unsigned int MIN_READ_TIMEOUT = 4;
const int HEARTBEAT_TICK_MS = 1000;

}

CXMPProtocol::CXMPProtocol(CReactor *pReactor)
	: CProtocol(pReactor, XMP_HEAD_ROOM, new CXMPPackage(), new CXMPPackage()), m_bSentSinceTick(false),
	  m_bHeartbeatEnabled(true), m_nWriteInterval(DEFAULT_WRITE_INTERVAL), m_nReadTimeout(DEFAULT_READ_TIMEOUT),
	  m_nWarningThreshold(DEFAULT_WARNING_THRESHOLD), m_nHeartbeatMode(0)
{
	m_nLastWriteTime = m_nLastReadTime = m_nLastWarnTime = Now();
	// The control package carries an empty body with the transport head room in front of it, where
	// the extension and header are later put.
	m_controlPackage.ConstructAllocate(0, XMP_HEAD_ROOM);
	SetTimer(TIMER_HEARTBEAT, HEARTBEAT_TICK_MS);
}

CXMPProtocol::~CXMPProtocol()
{
}

unsigned int CXMPProtocol::Now() const
{
	return m_pReactor->GetTime();
}

void CXMPProtocol::Report(int nEventID, unsigned int dwParam)
{
	if (m_pErrorHandler != nullptr)
		m_pErrorHandler->SendEvent(nEventID, dwParam, this);
}

int CXMPProtocol::Pop(CPackage *pPackage)
{
	unsigned int now = Now();
	m_nLastReadTime = now;
	m_nLastWarnTime = now;

	CXMPPackage *pXMP = static_cast<CXMPPackage *>(pPackage);
	if (pXMP->m_Header.Type != 0)
		return CProtocol::Pop(pPackage);
	// The layer's own control packages: a heartbeat has done its part.
	if (pXMP->m_ExtHeader.Tag == XMP_TAG_WRITE_TIMEOUT && pXMP->m_ExtHeader.DataLength == 4) {
		unsigned int v = ReadWire32((const char *)pXMP->m_ExtHeader.Data);
		m_nWriteInterval = v;
		if ((m_nHeartbeatMode & XMP_HEARTBEAT_MODE_ADAPT) != 0) {
			// Example: a peer sending every 15 s gives 49, so the read time-out becomes 49, the
			// warning threshold 24, and the peer is asked to send every 16 s. The threshold is
			// taken from t before the 4-second floor.
			unsigned int t = 3 * v + 4;
			if (t != m_nReadTimeout) {
				m_nReadTimeout = t > MIN_READ_TIMEOUT ? t : MIN_READ_TIMEOUT;
				m_nWarningThreshold = t / 2;
				SendWriteTimeout((m_nReadTimeout - 1) / 3);
			}
		}
	}
	return 0;
}

int CXMPProtocol::OnRecvErrorPackage(CPackage *)
{
	Report(EVENT_TRANSPORT_ERROR_PACKAGE, 0);
	return 0;
}

int CXMPProtocol::Push(CPackage *pPackage, CProtocol *pUpper)
{
	CXMPPackage *pSend = static_cast<CXMPPackage *>(m_pSendPackage);
	pSend->m_Header.Type = (unsigned char)pUpper->GetActiveID();
	pSend->m_ExtHeader.Tag = 0;
	pSend->m_ExtHeader.DataLength = 0;
	// Only the flag is set here, because Push may run on other threads and the clock is read on
	// the tick alone.
	m_bSentSinceTick.store(true);
	return CProtocol::Push(pPackage, pUpper);
}

int CXMPProtocol::SendControl(unsigned char tag, unsigned char dataLength, unsigned char *data)
{
	m_controlPackage.AllocateMax();
	m_controlPackage.m_Header.Type = 0;
	m_controlPackage.SetExtHeader(tag, dataLength, data);
	m_nLastWriteTime = Now();
	return Send(&m_controlPackage, this);
}

int CXMPProtocol::SendHeartbeat()
{
	return SendControl(XMP_TAG_HEARTBEAT, 0, nullptr);
}

int CXMPProtocol::SendWriteTimeout(unsigned int nSeconds)
{
	unsigned char value[4];
	WriteWire32((char *)value, nSeconds);
	return SendControl(XMP_TAG_WRITE_TIMEOUT, 4, value);
}

void CXMPProtocol::SetHeartbeatTimeout(unsigned int nTimeout)
{
	if (nTimeout == m_nReadTimeout)
		return;
	// Example: 30 gives a read time-out of 30 and a threshold of 15, and asks the peer to send
	// every 9 s. A value of 2 gives 4, 1 and 1 s.
	m_nReadTimeout = nTimeout > MIN_READ_TIMEOUT ? nTimeout : MIN_READ_TIMEOUT;
	m_nWarningThreshold = nTimeout / 2;
	SendWriteTimeout((m_nReadTimeout - 1) / 3);
}

void CXMPProtocol::EnableHeartbeat(bool bEnable)
{
	if (bEnable == m_bHeartbeatEnabled)
		return;
	m_bHeartbeatEnabled = bEnable;
	if (bEnable)
		SetTimer(TIMER_HEARTBEAT, HEARTBEAT_TICK_MS);
	else
		KillTimer(TIMER_HEARTBEAT);
}

void CXMPProtocol::OnTimer(int nIDEvent)
{
	if (nIDEvent != TIMER_HEARTBEAT)
		return;
	unsigned int now = Now();
	if (m_bSentSinceTick.exchange(false))
		m_nLastWriteTime = now;
	// Unsigned differences: a clock that wraps still gives the silence.
	if (now - m_nLastReadTime > m_nReadTimeout) {
		// A time-out report ends the tick, so no heartbeat or warning follows it.
		Report(EVENT_HEARTBEAT_TIMEOUT, 0);
		return;
	}
	if (now - m_nLastWriteTime >= m_nWriteInterval) {
		if (SendHeartbeat() < 0) {
			Report(EVENT_HEARTBEAT_SEND_ERROR, 0);
			return;
		}
	}
	unsigned int silence = now - m_nLastWarnTime;
	// Pop resets the warning time on each arrival, and each warning resets it again. With a
	// threshold of 20 and the last arrival at 100, the first warning comes at 121, and further
	// ones follow about every 21 s of continued silence.
	if (silence > m_nWarningThreshold) {
		Report(EVENT_HEARTBEAT_WARNING, silence);
		m_nLastWarnTime = Now();
	}
}

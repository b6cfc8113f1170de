/*
 * Every package popped or pushed stamps the reactor time, and a 5000 ms timer sends a two-byte
 * heartbeat once that stamp is PTOP_HEARTBEAT_IDLE seconds old. Received packages of exactly that
 * length are consumed here, and all others go up through the base Pop. A heartbeat that cannot be
 * made or sent is reported to the error handler as an event.
 */
#include "PTOPUdpHeartBeatProtocol.h"

#include "Reactor.h"

namespace {

const int HEARTBEAT_PACKAGE_ROOM = 1024;
const int HEARTBEAT_HEAD_ROOM = 1024;

}

CPTOPUdpHeartBeatPackage::CPTOPUdpHeartBeatPackage()
{
}

CPTOPUdpHeartBeatPackage::~CPTOPUdpHeartBeatPackage()
{
}

int CPTOPUdpHeartBeatPackage::GetActiveID()
{
	return 1;
}

int CPTOPUdpHeartBeatPackage::ValidPackage()
{
	return Length();
}

int CPTOPUdpHeartBeatPackage::MakePackage()
{
	return 0;
}

int CPTOPUdpHeartBeatPackage::MakePTOPUdpHeartBeatPackage()
{
	// The buffer reserved in the constructor must hold both bytes; otherwise the heartbeat is
	// refused with -1.
	if (m_pPackageBuffer == nullptr || m_pPackageBuffer->m_nLength < PTOP_HEARTBEAT_LENGTH)
		return -1;
	char *p = m_pPackageBuffer->m_pData;
	p[0] = 0x60;
	p[1] = 0x7E;
	m_pHead = p;
	m_pTail = p + PTOP_HEARTBEAT_LENGTH;
	return PTOP_HEARTBEAT_LENGTH;
}

CPTOPUdpHeartBeatProtocol::CPTOPUdpHeartBeatProtocol(CReactor *pReactor)
	: CProtocol(pReactor, HEARTBEAT_HEAD_ROOM, new CPTOPUdpHeartBeatPackage(), new CPTOPUdpHeartBeatPackage()),
	  m_nLastActiveTime(pReactor->GetTime()), m_bHeartbeatEnabled(false)
{
	// The buffer is reserved once here, so each heartbeat reuses it.
	m_heartbeatPackage.ConstructAllocate(HEARTBEAT_PACKAGE_ROOM, 0);
}

CPTOPUdpHeartBeatProtocol::~CPTOPUdpHeartBeatProtocol()
{
	KillTimer(TIMER_PTOP_HEARTBEAT);
}

int CPTOPUdpHeartBeatProtocol::Pop(CPackage *pPackage)
{
	m_nLastActiveTime = m_pReactor->GetTime();
	// Any two-byte datagram counts as a heartbeat, whatever its bytes. It is consumed, but it has
	// already refreshed the activity time above.
	if (pPackage->Length() == PTOP_HEARTBEAT_LENGTH)
		return 0;
	return CProtocol::Pop(pPackage);
}

int CPTOPUdpHeartBeatProtocol::OnRecvErrorPackage(CPackage *)
{
	if (m_pErrorHandler != nullptr)
		m_pErrorHandler->SendEvent(EVENT_PTOP_ERROR_PACKAGE, 0, this);
	return 0;
}

int CPTOPUdpHeartBeatProtocol::Push(CPackage *pPackage, CProtocol *pUpper)
{
	m_nLastActiveTime = m_pReactor->GetTime();
	return CProtocol::Push(pPackage, pUpper);
}

int CPTOPUdpHeartBeatProtocol::SendHeartBeat()
{
	if (m_heartbeatPackage.MakePTOPUdpHeartBeatPackage() < 0)
		return -1;
	m_nLastActiveTime = m_pReactor->GetTime();
	return Send(&m_heartbeatPackage, this);
}

void CPTOPUdpHeartBeatProtocol::OnTimer(int nIDEvent)
{
	if (nIDEvent != TIMER_PTOP_HEARTBEAT)
		return;
	// This is an unsigned difference. For example, last active at 100 and now 104 gives 4, which
	// is below 5, so nothing is sent; at 105 a heartbeat goes out. Since the check runs every 5000
	// ms, close to ten seconds of silence can pass first.
	if (m_pReactor->GetTime() - m_nLastActiveTime < PTOP_HEARTBEAT_IDLE)
		return;
	if (SendHeartBeat() < 0 && m_pErrorHandler != nullptr)
		m_pErrorHandler->SendEvent(EVENT_PTOP_HEARTBEAT_SEND_ERROR, 0, this);
}

void CPTOPUdpHeartBeatProtocol::EnableHeartbeat(bool bEnable)
{
	// A repeated call with the same state does nothing, so the timer is never armed twice.
	if (bEnable == m_bHeartbeatEnabled)
		return;
	m_bHeartbeatEnabled = bEnable;
	if (bEnable)
		SetTimer(TIMER_PTOP_HEARTBEAT, PTOP_HEARTBEAT_CHECK_INTERVAL);
	else
		KillTimer(TIMER_PTOP_HEARTBEAT);
}

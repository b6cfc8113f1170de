/*
 * Moves datagrams between a channel and the protocol stack. HandleInput reads one datagram into
 * the package's buffer and passes it up with Pop, and Push writes a package's window as one
 * datagram. GetIds asks the reactor for reads only while the channel reports data available.
 * Nothing is buffered for writing, so HandleOutput and the timer only have the channel check its
 * connection.
 */
#include "PTOPUdpChannelProtocol.h"

#include "ChannelProtocol.h"

// A capacity of 0 or less becomes 1, so every read has some room.
CPTOPUdpChannelPackage::CPTOPUdpChannelPackage(int nCapacity) : m_nCapacity(nCapacity > 0 ? nCapacity : 1)
{
	ConstructAllocate(m_nCapacity, 0);
	m_pHead = m_pTail = m_pPackageBuffer->m_pData;
}

CPTOPUdpChannelPackage::~CPTOPUdpChannelPackage()
{
}

int CPTOPUdpChannelPackage::GetActiveID()
{
	return 0;
}

int CPTOPUdpChannelPackage::ValidPackage()
{
	return Length();
}

int CPTOPUdpChannelPackage::MakePackage()
{
	return 0;
}

int CPTOPUdpChannelPackage::ReadFromChannel(CChannel *pChannel)
{
	char *pBuffer = m_pPackageBuffer->m_pData;
	m_pHead = m_pTail = pBuffer;
	// The tail is clamped to the capacity, so a count above it never moves the window past the
	// buffer's end. A read of 0 or less leaves the window empty.
	int nRead = pChannel->Read(m_nCapacity, pBuffer);
	if (nRead > 0)
		m_pTail = pBuffer + (nRead < m_nCapacity ? nRead : m_nCapacity);
	return nRead;
}

CPTOPUdpChannelProtocol::CPTOPUdpChannelProtocol(CReactor *pReactor, CChannel *pChannel, int nBufferSize)
	: CProtocol(pReactor, 0, nullptr, nullptr), m_pChannel(pChannel), m_readPackage(nBufferSize)
{
}

CPTOPUdpChannelProtocol::~CPTOPUdpChannelProtocol()
{
}

int CPTOPUdpChannelProtocol::Push(CPackage *pPackage, CProtocol *)
{
	int nLength = pPackage->Length();
	// A partial write counts as a failure.
	return m_pChannel->Write(nLength, pPackage->m_pHead) == nLength ? 0 : -1;
}

int CPTOPUdpChannelProtocol::HandleInput()
{
	int nRead = m_readPackage.ReadFromChannel(m_pChannel);
	if (nRead < 0) {
		// The session handling the event deletes this layer: nothing of it is
		// touched afterwards.
		CEventHandler *pHandler = m_pErrorHandler;
		if (pHandler != nullptr)
			pHandler->SendEvent(EVENT_CHANNEL_READ_ERROR, 0, this);
		return -1;
	}
	if (nRead == 0)
		return 0;
	return Pop(&m_readPackage);
}

int CPTOPUdpChannelProtocol::Flush()
{
	m_pChannel->CheckConnection();
	return 0;
}

int CPTOPUdpChannelProtocol::HandleOutput()
{
	return Flush();
}

void CPTOPUdpChannelProtocol::OnTimer(int)
{
	Flush();
}

void CPTOPUdpChannelProtocol::GetIds(int *pReadId, int *pWriteId)
{
	*pReadId = m_pChannel->Available() ? m_pChannel->GetSelectId() : 0;
	*pWriteId = 0;
}

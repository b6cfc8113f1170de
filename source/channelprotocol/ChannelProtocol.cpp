/*
 * Links a channel to the layers above. HandleInput reads the channel into m_readPackage and passes
 * it up with Pop. On a stream channel Push queues bytes in m_cacheList and FlushNoLock writes them
 * out, driven by Push itself, the writable event and the one-second timer. Each cache and channel
 * write holds m_mutexWrite.
 */
#include "ChannelProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

const int MAX_READS_PER_PASS = 8;
const int MAX_WRITES_PER_FLUSH = 8;
const int FLUSH_CHUNK = 8192;
const int MIN_CACHE_BLOCK = 20000;

}

// A capacity below 1 becomes 1.
CChannelPackage::CChannelPackage(int nCapacity) : m_nCapacity(nCapacity > 0 ? nCapacity : 1)
{
	ConstructAllocate(m_nCapacity, 0);
	m_pHead = m_pTail = m_pPackageBuffer->m_pData;
}

CChannelPackage::~CChannelPackage()
{
}

int CChannelPackage::GetActiveID()
{
	return 0;
}

int CChannelPackage::ValidPackage()
{
	return Length();
}

int CChannelPackage::ReadFromChannel(CChannel *pChannel)
{
	char *pBuffer = m_pPackageBuffer->m_pData;
	// A datagram read drops leftovers; a stream read moves unconsumed bytes to the start. Example:
	// capacity 100, head 30, 10 kept: bytes move to 0..10, room 90.
	if (pChannel->GetType() != CHANNEL_STREAM) {
		m_pHead = m_pTail = pBuffer;
	} else {
		int nKept = Length();
		if (m_pHead != pBuffer && nKept > 0)
			memmove(pBuffer, m_pHead, static_cast<size_t>(nKept));
		m_pHead = pBuffer;
		m_pTail = pBuffer + nKept;
	}
	int nRoom = static_cast<int>(pBuffer + m_nCapacity - m_pTail);
	int nRead = pChannel->Read(nRoom, m_pTail);
	// The tail moves by at most the room, whatever count the channel reports.
	if (nRead > 0)
		m_pTail += std::min(nRead, nRoom);
	return nRead;
}

// Cache blocks are at least 20000 bytes, so nBufferSize 8192 still caches in 20000-byte blocks;
// only stream channels get the flush timer.
CChannelProtocol::CChannelProtocol(CReactor *pReactor, CChannel *pChannel, int nBufferSize)
	: CProtocol(pReactor, 0, nullptr, nullptr), m_pChannel(pChannel),
	  m_cacheList(std::max(nBufferSize, MIN_CACHE_BLOCK)), m_nBlockSize(std::max(nBufferSize, MIN_CACHE_BLOCK)),
	  m_readPackage(nBufferSize)
{
	if (m_pChannel->GetType() == CHANNEL_STREAM)
		SetTimer(TIMER_FLUSH, 1000);
}

CChannelProtocol::~CChannelProtocol()
{
	KillTimer(0);
}

int CChannelProtocol::Push(CPackage *pPackage, CProtocol *)
{
	CMutexGuard<CMutex> guard(m_mutexWrite);
	int nLength = pPackage->Length();
	if (m_pChannel->GetType() != CHANNEL_STREAM)
		return m_pChannel->Write(nLength, pPackage->m_pHead) == nLength ? 0 : -1;
	// One cache block holds at most its size: a longer package goes in parts.
	char *pData = pPackage->m_pHead;
	// Example: blocks of 20000 take a 45000-byte package as 20000, 20000, 5000.
	while (nLength > 0) {
		int nPart = std::min(nLength, m_nBlockSize);
		m_cacheList.PushBack(pData, nPart);
		pData += nPart;
		nLength -= nPart;
	}
	// Push returns 0 whatever the flush gives; only Flush reports a failed write.
	FlushNoLock();
	return 0;
}

int CChannelProtocol::FlushNoLock()
{
	if (!m_pChannel->CheckConnection())
		return 0;
	for (int i = 0; i < MAX_WRITES_PER_FLUSH; i++) {
		int nLength = FLUSH_CHUNK;
		char *pData = static_cast<char *>(m_cacheList.GetData(nLength));
		if (pData == nullptr || nLength <= 0)
			return 0;
		int nWritten = m_pChannel->Write(nLength, pData);
		if (nWritten < 0)
			return nWritten;
		// Only what the socket took leaves the cache; a short write leaves the rest for the next
		// writable event or timer.
		m_cacheList.PopFront(nWritten);
		if (nWritten < nLength)
			return 0;  // the socket is full
	}
	return 0;
}

int CChannelProtocol::Flush()
{
	m_mutexWrite.Lock();
	int nResult = FlushNoLock();
	m_mutexWrite.UnLock();
	if (nResult < 0 && m_pErrorHandler != nullptr)
		m_pErrorHandler->SendEvent(EVENT_CHANNEL_WRITE_ERROR, 0, this);
	return nResult < 0 ? nResult : 0;
}

bool CChannelProtocol::IsWriteBusy()
{
	CMutexGuard<CMutex> guard(m_mutexWrite);
	return !m_cacheList.IsEmpty();
}

void CChannelProtocol::DisconnectChannel()
{
	CMutexGuard<CMutex> guard(m_mutexWrite);
	m_pChannel->Disconnect();
}

int CChannelProtocol::HandleInput()
{
	int nResult = 0;
	// A nonzero result from Pop ends the pass and is returned.
	for (int i = 0; i < MAX_READS_PER_PASS; i++) {
		int nRead = m_readPackage.ReadFromChannel(m_pChannel);
		if (nRead < 0) {
			if (m_pErrorHandler != nullptr)
				m_pErrorHandler->SendEvent(EVENT_CHANNEL_READ_ERROR, 0, this);
			return -1;
		}
		if (nRead == 0)
			return 0;
		nResult = Pop(&m_readPackage);
		if (nResult != 0)
			return nResult;
	}
	return nResult;
}

int CChannelProtocol::HandleOutput()
{
	return Flush();
}

void CChannelProtocol::OnTimer(int)
{
	Flush();
}

void CChannelProtocol::GetIds(int *pReadId, int *pWriteId)
{
	CMutexGuard<CMutex> guard(m_mutexWrite);
	// An unavailable channel is watched for neither reading nor writing.
	if (!m_pChannel->Available()) {
		*pReadId = 0;
		*pWriteId = 0;
		return;
	}
	*pReadId = m_pChannel->GetSelectId();
	*pWriteId = m_cacheList.IsEmpty() ? 0 : m_pChannel->GetSelectId();
}

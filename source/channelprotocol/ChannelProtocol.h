// ChannelProtocol.h: the bottom layer of every session. It reads the channel
// into one package buffer and passes the bytes up; it writes sent packages
// to the channel, through a write cache on stream channels that is flushed
// when the socket is writable and every second.
#ifndef PELKO_CHANNELPROTOCOL_H
#define PELKO_CHANNELPROTOCOL_H

#include "CacheList.h"
#include "Channel.h"
#include "Mutex.h"
#include "Protocol.h"

// Error events the channel protocol sends to its event handler (parameter
// 0, pointer: the layer).
const int EVENT_CHANNEL_READ_ERROR = 0x1001;
const int EVENT_CHANNEL_WRITE_ERROR = 0x1002;
// The stream channel's flush timer, every 1000 ms.
const int TIMER_FLUSH = 1;

// Everything read from the channel and not yet consumed, as one package.
class CChannelPackage : public CPackage
{
public:
	explicit CChannelPackage(int nCapacity);
	~CChannelPackage() override;

	int GetActiveID() override;
	int ValidPackage() override;

	// Reads once: the count read, 0 when nothing was there, negative on
	// failure. A stream read keeps the unconsumed bytes in front of the new.
	int ReadFromChannel(CChannel *pChannel);

private:
	int m_nCapacity;
};

class CChannelProtocol : public CProtocol
{
public:
	CChannelProtocol(CReactor *pReactor, CChannel *pChannel, int nBufferSize);
	// Neither closes nor deletes the channel.
	~CChannelProtocol() override;

	// Stream: appends the bytes to the write cache, flushes what the socket
	// takes and returns 0. Datagram: one write; 0 when all of it went out,
	// else -1.
	int Push(CPackage *pPackage, CProtocol *pUpper) override;

	// The read pass: at most 8 reads, each passed up.
	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int nIDEvent) override;
	void GetIds(int *pReadId, int *pWriteId) override;

	// Writes from the cache (at most 8 blocks of 8192 bytes); a failed
	// write sends the write error event. 0 or the failed write's result.
	int Flush();
	// The same with the write mutex held by the caller and no event.
	int FlushNoLock();
	// True when the write cache holds data.
	bool IsWriteBusy();
	// Disconnects the channel under the write mutex, so that no write of
	// another thread is between its check and its send when the socket is
	// closed.
	void DisconnectChannel();

	CChannel *GetChannel() const { return m_pChannel; }

private:
	CMutex m_mutexWrite;
	CChannel *m_pChannel;
	CCacheList m_cacheList;
	int m_nBlockSize;
	CChannelPackage m_readPackage;
};

#endif

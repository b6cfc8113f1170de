// PTOPUdpChannelProtocol.h: the bottom layer of a point-to-point session on a
// datagram channel. One read takes one whole datagram, which goes up as one
// package; one package sent is one datagram written. No write cache.
#ifndef PELKO_PTOPUDPCHANNELPROTOCOL_H
#define PELKO_PTOPUDPCHANNELPROTOCOL_H

#include "Channel.h"
#include "Protocol.h"

// The read buffer: a buffer of the capacity, no head room.
class CPTOPUdpChannelPackage : public CPackage
{
public:
	explicit CPTOPUdpChannelPackage(int nCapacity);
	~CPTOPUdpChannelPackage() override;

	int GetActiveID() override;
	int ValidPackage() override;
	int MakePackage() override;

	// Reads one datagram into the buffer from its start: the window covers
	// exactly its bytes. The read's result.
	int ReadFromChannel(CChannel *pChannel);

	int GetCapacity() const { return m_nCapacity; }

private:
	int m_nCapacity;
};

class CPTOPUdpChannelProtocol : public CProtocol
{
public:
	// The channel is not owned.
	CPTOPUdpChannelProtocol(CReactor *pReactor, CChannel *pChannel, int nBufferSize);
	~CPTOPUdpChannelProtocol() override;

	// Writes the package as one datagram: 0 when all of it went, else -1.
	int Push(CPackage *pPackage, CProtocol *pUpper) override;

	// One read: a datagram goes up; a failed read sends the read error event
	// to the event handler (the session, which deletes itself and with it
	// this layer) and returns -1.
	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int nIDEvent) override;
	void GetIds(int *pReadId, int *pWriteId) override;
	int Flush();

	CChannel *GetChannel() const { return m_pChannel; }

private:
	CChannel *m_pChannel;
	CPTOPUdpChannelPackage m_readPackage;
};

#endif

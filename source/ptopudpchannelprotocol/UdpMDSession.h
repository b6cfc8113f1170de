// UdpMDSession.h: the session of the UDP market-data receiver: a heartbeat
// session with the market-data layer on top, which hands every record to the
// session's package handler. Bottom up: the point-to-point channel protocol,
// the heartbeat layer (id 0), the market-data layer (id 1).
#ifndef PELKO_UDPMDSESSION_H
#define PELKO_UDPMDSESSION_H

#include "PTOPUdpHeartBeatSession.h"
#include "UdpMDPackage.h"
#include "UdpMDProtocol.h"

class CUdpMDSession;

class CUdpMDSessionCallback
{
public:
	virtual int HandlePackage(CUdpMDPackage *pPackage, CUdpMDSession *pSession) = 0;

protected:
	~CUdpMDSessionCallback() {}
};

class CUdpMDSession : public CProtocolCallback, public CPTOPUdpHeartBeatSession
{
public:
	CUdpMDSession(CReactor *pReactor, CChannel *pChannel);
	~CUdpMDSession() override;

	// A record of its own layer goes to the package handler; 0.
	int HandlePackage(CPackage *pPackage, CProtocol *pProtocol) override;
	// Ignores 0x3001 to 0x3003 and 0xF001.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;

	void RegisterPackageHandler(CUdpMDSessionCallback *pHandler) { m_pPackageHandler = pHandler; }
	// Sends the package down the stack as one datagram; the send's result.
	int SendRequestPackage(CUdpMDPackage *pPackage);
	void EnableHeartbeat(bool bEnable);

	CUdpMDProtocol *GetUdpMDProtocol() const { return m_pUdpMDProtocol; }

private:
	CUdpMDProtocol *m_pUdpMDProtocol;
	CUdpMDSessionCallback *m_pPackageHandler;
};

#endif

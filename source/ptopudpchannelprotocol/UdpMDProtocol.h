// UdpMDProtocol.h: the top layer of a UDP market-data session, on the
// heartbeat layer under id 1. Every record it takes goes to its package
// handler, the session.
#ifndef PELKO_UDPMDPROTOCOL_H
#define PELKO_UDPMDPROTOCOL_H

#include "Protocol.h"
#include "UdpMDPackage.h"

// Sent to the session for a malformed package (never: every window is valid).
const int EVENT_UDPMD_ERROR_PACKAGE = 0xF001;

class CUdpMDProtocol : public CProtocol
{
public:
	explicit CUdpMDProtocol(CReactor *pReactor);
	~CUdpMDProtocol() override;

	// Hands the record to the package handler; every record is consumed (0).
	int Pop(CPackage *pPackage) override;
	int OnRecvErrorPackage(CPackage *pPackage) override;
};

#endif

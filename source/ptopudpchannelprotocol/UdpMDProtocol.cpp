/*
 * Forms the market-data layer of a UDP session: each package that reaches Pop goes to the
 * registered package handler, and an error package becomes an event for the error handler.
 */
#include "UdpMDProtocol.h"

CUdpMDProtocol::CUdpMDProtocol(CReactor *pReactor)
	: CProtocol(pReactor, 0, new CUdpMDPackage(), new CUdpMDPackage())
{
}

CUdpMDProtocol::~CUdpMDProtocol()
{
}

int CUdpMDProtocol::Pop(CPackage *pPackage)
{
	if (m_pPackageHandler != nullptr)
		m_pPackageHandler->HandlePackage(pPackage, this);
	return 0;
}

int CUdpMDProtocol::OnRecvErrorPackage(CPackage *)
{
	if (m_pErrorHandler != nullptr)
		m_pErrorHandler->SendEvent(EVENT_UDPMD_ERROR_PACKAGE, 0, this);
	return 0;
}

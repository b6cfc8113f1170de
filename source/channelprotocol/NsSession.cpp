// NsSession.cpp: the name-server session and its header-less layer.
#include "NsSession.h"

#include "ChannelProtocol.h"

CNsProtocol::CNsProtocol(CReactor *pReactor)
	: CProtocol(pReactor, 0, new CNsPackage(), new CNsPackage())
{
}

CNsSession::CNsSession(CReactor *pReactor, CChannel *pChannel)
	: CSession(pReactor, pChannel, NS_SESSION_BUFFER_SIZE), m_pNsProtocol(new CNsProtocol(pReactor)), m_pHandler(nullptr)
{
	m_pNsProtocol->AttachLower(m_pChannelProtocol, 0);
	m_pNsProtocol->SetPackageHandler(this);
	m_pNsProtocol->SetEventHandler(this);
}

CNsSession::~CNsSession()
{
	// The layer leaves the channel protocol before the session part deletes it.
	delete m_pNsProtocol;
}

void CNsSession::Disconnect(int nReason)
{
	// The handler hears of the end once and receives nothing afterwards.
	CNsSessionCallback *pHandler = IsDisconnected() ? nullptr : m_pHandler;
	m_pHandler = nullptr;
	if (pHandler != nullptr)
		pHandler->OnNsSessionDisconnected(nReason);
	CSession::Disconnect(nReason);
}

int CNsSession::HandlePackage(CPackage *pPackage, CProtocol *pProtocol)
{
	if (pProtocol != m_pNsProtocol || m_pHandler == nullptr)
		return 0;
	return m_pHandler->HandlePackage(static_cast<CNsPackage *>(pPackage), this);
}

int CNsSession::Send(CNsPackage *pPackage)
{
	return m_pNsProtocol->Send(pPackage, nullptr);
}

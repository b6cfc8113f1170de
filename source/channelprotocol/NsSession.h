// NsSession.h: the connection to a name server. Its protocol has no header:
// the request is the bare user record, the answer a bare byte sequence that
// the session hands, chunk by chunk as it is read, to its handler.
#ifndef PELKO_NSSESSION_H
#define PELKO_NSSESSION_H

#include "Package.h"
#include "Protocol.h"
#include "Session.h"

// The read buffer of a name-server session.
const int NS_SESSION_BUFFER_SIZE = 4096;

// A package of the name-server protocol: no header; all bytes received so
// far form one package.
class CNsPackage : public CPackage
{
public:
	CNsPackage() {}
	int GetActiveID() override { return 0; }
	int ValidPackage() override { return Length(); }
	int MakePackage() override { return 0; }
};

// The name-server layer: attached to the channel protocol under id 0, with no
// upper layer; every chunk goes to its package handler, the session.
class CNsProtocol : public CProtocol
{
public:
	explicit CNsProtocol(CReactor *pReactor);
};

class CNsSession;

class CNsSessionCallback
{
public:
	virtual ~CNsSessionCallback() {}
	// The session ends (it is deleted soon after).
	virtual void OnNsSessionDisconnected(int nReason) = 0;
	// One received chunk; 0 to go on reading, negative when the handler
	// ended the session.
	virtual int HandlePackage(CNsPackage *pPackage, CNsSession *pSession) = 0;
};

class CNsSession : public CSession, public CProtocolCallback
{
public:
	CNsSession(CReactor *pReactor, CChannel *pChannel);
	~CNsSession() override;

	void RegisterHandler(CNsSessionCallback *pHandler) { m_pHandler = pHandler; }

	// Tells the handler (once; it gets nothing afterwards), then
	// disconnects as every session does.
	void Disconnect(int nReason) override;

	// Hands a chunk from the name-server layer to the handler.
	int HandlePackage(CPackage *pPackage, CProtocol *pProtocol) override;

	// Sends the package's bytes unchanged.
	int Send(CNsPackage *pPackage);

	CNsProtocol *GetNsProtocol() const { return m_pNsProtocol; }

private:
	CNsProtocol *m_pNsProtocol;
	CNsSessionCallback *m_pHandler;
};

#endif

// Protocol.h: a layer of a session's protocol stack. Received bytes enter at
// the bottom; each layer cuts complete packages of its own kind out of what
// the layer below hands it and passes them to the upper layer attached under
// the package's active id, or else to its package handler. Packages to send
// enter at the top and go down, each layer writing its header into the head
// room in front of the package.
#ifndef PELKO_PROTOCOL_H
#define PELKO_PROTOCOL_H

#include "EventHandler.h"
#include "Package.h"

#include <vector>

class CProtocol;

// Receives the complete packages of a layer.
class CProtocolCallback
{
public:
	virtual int HandlePackage(CPackage *pPackage, CProtocol *pProtocol) = 0;

protected:
	~CProtocolCallback() {}
};

class CProtocol : public CProtocolCallback, public CEventHandler
{
public:
	// The reactor, the layer's own head room, and its receive and send
	// packages (owned, either may be null).
	CProtocol(CReactor *pReactor, int nHeadRoom, CPackage *pRecvPackage, CPackage *pSendPackage);

	// The receive loop: cuts the lower layer's bytes into packages of this
	// layer and passes each up. 0 or more when everything was handled or
	// waits for more bytes; negative when an upper layer refused a package
	// (its bytes stay in pPackage) or the bytes are malformed.
	int HandlePackage(CPackage *pPackage, CProtocol *pLower) override;

	// Detaches from every lower layer and releases the two packages.
	virtual ~CProtocol();

	// Puts this layer on pLower under the attach id.
	virtual void AttachLower(CProtocol *pLower, unsigned int nActiveID);
	virtual void DetachLower(CProtocol *pLower);
	// Completes the package and pushes it to every lower layer; the first
	// negative result, or 0.
	virtual int Send(CPackage *pPackage, CProtocol *pUpper);
	// Passes one complete package to the upper layer of its active id, or to
	// the package handler; 0 when there is neither.
	virtual int Pop(CPackage *pPackage);
	// The lower layer's bytes are malformed; layers report their error event.
	virtual int OnRecvErrorPackage(CPackage *pPackage);
	// Takes a package from an upper layer: the send package views it and
	// Send runs with it.
	virtual int Push(CPackage *pPackage, CProtocol *pUpper);
	// Writes the package's header into its head room.
	virtual int MakePackage(CPackage *pPackage, CProtocol *pUpper);

	void AddUpper(CProtocol *pUpper);
	// Unlinks and returns the first upper layer with the attach id, or null.
	CProtocol *RemoveUpper(unsigned int nActiveID);
	CProtocol *GetUpper(unsigned int nActiveID);

	void SetPackageHandler(CProtocolCallback *pHandler) { m_pPackageHandler = pHandler; }
	CProtocolCallback *GetPackageHandler() const { return m_pPackageHandler; }
	void SetEventHandler(CEventHandler *pHandler) { m_pErrorHandler = pHandler; }
	CEventHandler *GetEventHandler() const { return m_pErrorHandler; }
	// Header bytes this layer and every layer below it need in front of a
	// package; what a package built for sending on the top layer reserves.
	int GetHeadRoom() const { return m_nHeadRoom; }
	unsigned int GetActiveID() const { return m_nActiveID; }
	const std::vector<CProtocol *> &GetLowers() const { return m_lowers; }

protected:
	CPackage *m_pRecvPackage;
	CPackage *m_pSendPackage;
	std::vector<CProtocol *> m_lowers;
	CProtocol *m_pFirstUpper;
	CProtocol *m_pNextUpper;
	int m_nHeadRoom;
	unsigned int m_nActiveID;
	CProtocolCallback *m_pPackageHandler;
	// Receives the layer's error events (normally the session).
	CEventHandler *m_pErrorHandler;
};

#endif

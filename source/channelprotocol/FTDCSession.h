// FTDCSession.h: the session the API holds with a front. Its stack, bottom
// up: channel protocol, transport layer (id 0), compression layer (id 2),
// FTDC layer (id 1). Received packages that no subscriber takes go to the
// registered package handler; local flows published on the session drain
// to the peer whenever the channel has nothing left to write.
#ifndef PELKO_FTDCSESSION_H
#define PELKO_FTDCSESSION_H

#include "CompressProtocol.h"
#include "FTDCProtocol.h"
#include "Mutex.h"
#include "XMPSession.h"

class CFTDCSession;

// Attach ids of the stack.
const unsigned int FTDC_COMPRESS_ACTIVE_ID = 2;
const unsigned int FTDC_PROTOCOL_ACTIVE_ID = 1;

// Receives every package that no subscriber takes.
class CFTDCSessionCallback
{
public:
	virtual ~CFTDCSessionCallback();
	// Returns 0.
	virtual int HandlePackage(CFTDCPackage *pPackage, CFTDCSession *pSession) = 0;
};

class CFTDCSession : public CProtocolCallback, public CXMPSession
{
public:
	CFTDCSession(CReactor *pReactor, CChannel *pChannel);
	// Deletes the FTDC and compression layers, then the transport layer,
	// the channel protocol and the channel.
	~CFTDCSession() override;

	// A package of the FTDC layer for the package handler; returns 0.
	int HandlePackage(CPackage *pPackage, CProtocol *pProtocol) override;
	// Error events end the session with the event id as reason; a heartbeat
	// warning goes to the session callback.
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	// When nothing waits to be written, first runs a publishing pass.
	void GetIds(int *pReadId, int *pWriteId) override;
	// An orderly disconnect (0) sends one last publishing pass; every end
	// point is deleted; then the session ends.
	void Disconnect(int nReason) override;

	void RegisterPackageHandler(CFTDCSessionCallback *pPackageHandler) { m_pPackageHandler = pPackageHandler; }
	void RegisterSubscriber(CFTDCSubscriber *pSubscriber) { m_pFTDCProtocol->RegisterSubscriber(pSubscriber); }
	void UnRegisterSubscriber(CFTDCSubscriber *pSubscriber) { m_pFTDCProtocol->UnRegisterSubscriber(pSubscriber); }
	void Publish(CReadOnlyFlow *pFlow, unsigned short nSequenceSeries, int nStartId);
	void UnPublish(unsigned short nSequenceSeries);
	void SetCommPhaseNo(unsigned short nCommPhaseNo) { m_pFTDCProtocol->SetCommPhaseNo(nCommPhaseNo); }

	// Sends the package down the whole stack on the calling thread; 0, or
	// the negative result of the layer that failed. The package's window
	// then starts at its FTDC header: prepare it again before reuse.
	int SendRequestPackage(CFTDCPackage *pPackage);
	// A new package with 4000 bytes of content and the stack's head room;
	// the caller owns it.
	CFTDCPackage *CreatePackage();
	// The compression method of the FTDC layer's packages (3: zero).
	void SetCompressMethod(unsigned char chMethod);

	CFTDCProtocol *GetFTDCProtocol() const { return m_pFTDCProtocol; }
	CCompressProtocol *GetCompressProtocol() const { return m_pCompressProtocol; }

private:
	void PublishPass();

	CFTDCProtocol *m_pFTDCProtocol;
	CCompressProtocol *m_pCompressProtocol;
	CFTDCSessionCallback *m_pPackageHandler;
	// Serialises the sends of the stack (every layer has one send package):
	// requests on callers' threads and the reactor's publishing passes.
	// Taken before the channel protocol's write mutex, never while a
	// callback runs.
	CMutex m_mutexSend;
};

#endif

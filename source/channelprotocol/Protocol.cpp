/*
 * Links protocol layers into a stack and moves packages through it. Each layer keeps its lower
 * layers in a vector and its upper layers in a singly linked list threaded through the uppers' own
 * m_pNextUpper, so an upper sits in at most one lower's list. Received bytes climb through
 * HandlePackage and Pop, which choose an upper by active id; outgoing packages descend through
 * Send and Push, each layer completing its header in MakePackage. Attaching and detaching keep
 * both directions in step, and the destructor unlinks the layer from both sides before releasing
 * its packages.
 */
#include "Protocol.h"

#include <algorithm>

CProtocol::CProtocol(CReactor *pReactor, int nHeadRoom, CPackage *pRecvPackage, CPackage *pSendPackage)
	: CEventHandler(pReactor), m_pRecvPackage(pRecvPackage), m_pSendPackage(pSendPackage), m_pFirstUpper(nullptr),
	  m_pNextUpper(nullptr), m_nHeadRoom(nHeadRoom), m_nActiveID(0), m_pPackageHandler(nullptr),
	  m_pErrorHandler(nullptr)
{
}

CProtocol::~CProtocol()
{
	// DetachLower erases the front entry each time, so the loop ends once every lower has been
	// detached.
	while (!m_lowers.empty())
		DetachLower(m_lowers.front());
	// Upper layers that outlive this one must not reach it any more.
	for (CProtocol *pUpper = m_pFirstUpper; pUpper != nullptr;) {
		CProtocol *pNext = pUpper->m_pNextUpper;
		// Drops this layer from each upper's lower list, so a later Send from that upper no longer
		// pushes down into it.
		pUpper->m_lowers.erase(std::remove(pUpper->m_lowers.begin(), pUpper->m_lowers.end(), this),
		                       pUpper->m_lowers.end());
		pUpper->m_pNextUpper = nullptr;
		pUpper = pNext;
	}
	if (m_pRecvPackage != nullptr)
		m_pRecvPackage->Release();
	if (m_pSendPackage != nullptr)
		m_pSendPackage->Release();
}

void CProtocol::AttachLower(CProtocol *pLower, unsigned int nActiveID)
{
	// The id is recorded before the duplicate check, so attaching again under another id still
	// changes the id the lower matches on.
	m_nActiveID = nActiveID;
	m_nHeadRoom += pLower->GetHeadRoom();
	if (std::find(m_lowers.begin(), m_lowers.end(), pLower) != m_lowers.end())
		return;
	m_lowers.push_back(pLower);
	pLower->AddUpper(this);
}

void CProtocol::DetachLower(CProtocol *pLower)
{
	std::vector<CProtocol *>::iterator it = std::find(m_lowers.begin(), m_lowers.end(), pLower);
	if (it == m_lowers.end())
		return;
	m_lowers.erase(it);
	pLower->RemoveUpper(m_nActiveID);
}

void CProtocol::AddUpper(CProtocol *pUpper)
{
	// Clears the upper's link first, so the list it joins ends with it.
	pUpper->m_pNextUpper = nullptr;
	if (m_pFirstUpper == nullptr) {
		m_pFirstUpper = pUpper;
		return;
	}
	CProtocol *pLast = m_pFirstUpper;
	while (pLast->m_pNextUpper != nullptr)
		pLast = pLast->m_pNextUpper;
	pLast->m_pNextUpper = pUpper;
}

CProtocol *CProtocol::RemoveUpper(unsigned int nActiveID)
{
	// Walking a pointer to the link itself means unlinking the head and unlinking any later node
	// use the same assignment.
	CProtocol **ppLink = &m_pFirstUpper;
	while (*ppLink != nullptr) {
		CProtocol *pUpper = *ppLink;
		if (pUpper->m_nActiveID == nActiveID) {
			*ppLink = pUpper->m_pNextUpper;
			pUpper->m_pNextUpper = nullptr;
			return pUpper;
		}
		ppLink = &pUpper->m_pNextUpper;
	}
	return nullptr;
}

CProtocol *CProtocol::GetUpper(unsigned int nActiveID)
{
	for (CProtocol *pUpper = m_pFirstUpper; pUpper != nullptr; pUpper = pUpper->m_pNextUpper) {
		if (pUpper->m_nActiveID == nActiveID)
			return pUpper;
	}
	return nullptr;
}

namespace {

// The layer's receive package views the lower package's bytes while they
// are cut: the lower package keeps its buffer throughout, so the view takes
// no reference. The view ends however the cutting ends.
class CReceiveView
{
public:
	explicit CReceiveView(CPackage *pPackage) : m_pPackage(pPackage) {}
	~CReceiveView() { m_pPackage->BufUnview(); }
	CReceiveView(const CReceiveView &) = delete;
	CReceiveView &operator=(const CReceiveView &) = delete;

private:
	CPackage *m_pPackage;
};

}

int CProtocol::HandlePackage(CPackage *pPackage, CProtocol *)
{
	if (pPackage->Length() <= 0)
		return 0;
	if (m_pRecvPackage == nullptr)
		return Pop(pPackage);  // a layer that cuts nothing passes everything on

	int nPopResult = 0;
	// The guard ends the view on every return below, including the early ones after a failed Pop.
	CReceiveView view(m_pRecvPackage);
	m_pRecvPackage->BufView(pPackage);
	// A complete package gives its length; -1 means the bytes so far are not yet a whole package;
	// any other negative value means they are malformed.
	int nLength = m_pRecvPackage->ValidPackage();
	while (nLength >= 0) {
		nPopResult = Pop(m_pRecvPackage);
		if (nPopResult < 0)
			return nPopResult;
		// Only after a successful Pop are the package's bytes consumed, so refused bytes stay in
		// pPackage.
		pPackage->Pop(nLength);
		if (pPackage->Length() <= 0 || nLength == 0)
			return nPopResult;
		// Re-views the remainder, which now starts at the next package.
		m_pRecvPackage->BufUnview();
		m_pRecvPackage->BufView(pPackage);
		nLength = m_pRecvPackage->ValidPackage();
	}
	// An incomplete tail waits for the next call and returns the last Pop's result.
	if (nLength == -1)
		return nPopResult;
	m_pRecvPackage->BufUnview();
	OnRecvErrorPackage(pPackage);
	return nLength;
}

int CProtocol::Pop(CPackage *pPackage)
{
	unsigned int nActiveID = static_cast<unsigned int>(pPackage->GetActiveID());
	for (CProtocol *pUpper = m_pFirstUpper; pUpper != nullptr; pUpper = pUpper->m_pNextUpper) {
		if (pUpper->m_nActiveID == nActiveID)
			return pUpper->HandlePackage(pPackage, this);
	}
	if (m_pPackageHandler != nullptr)
		return m_pPackageHandler->HandlePackage(pPackage, this);
	return 0;
}

int CProtocol::OnRecvErrorPackage(CPackage *)
{
	return 0;
}

int CProtocol::Send(CPackage *pPackage, CProtocol *pUpper)
{
	int nResult = MakePackage(pPackage, pUpper);
	if (nResult < 0)
		return nResult;
	for (CProtocol *pLower : m_lowers) {
		nResult = pLower->Push(pPackage, this);
		if (nResult < 0)
			return nResult;
	}
	return 0;
}

int CProtocol::Push(CPackage *pPackage, CProtocol *pUpper)
{
	if (m_pSendPackage == nullptr)
		return Send(pPackage, pUpper);
	// The send package references the upper layer's buffer for the length of Send and releases it
	// afterwards, so this layer's header is written into the same bytes.
	m_pSendPackage->BufAddRef(pPackage);
	int nResult = Send(m_pSendPackage, pUpper);
	m_pSendPackage->BufRelease();
	return nResult;
}

int CProtocol::MakePackage(CPackage *pPackage, CProtocol *)
{
	return pPackage->MakePackage();
}

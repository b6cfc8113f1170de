#include "SelectReactor.h"
#include "EventHandler.h"
#include "Platform.h"
#include "SocketInit.h"

namespace {

const int WAIT_MS = 1;
const unsigned char READY_READ = 1;
const unsigned char READY_WRITE = 2;
// What counts as ready for reading and for writing: the conditions a select
// on the same socket would report.
const short READ_CONDITIONS = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
const short WRITE_CONDITIONS = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;

}

// The socket library is initialised while the library loads and released at
// process exit.
static CSocketInit _SOCKET_INIT PELKO_INIT_ORDER(PELKO_INIT_SOCKET);

CSelectReactor::CSelectReactor()
{
}

CSelectReactor::~CSelectReactor()
{
}

void CSelectReactor::PrepareIds()
{
	m_PollFds.clear();
	PurgeIOList();
	for (CEventHandler *pEventHandler : m_IOList) {
		if (pEventHandler == NULL)
			continue;
		int nReadId = 0;
		int nWriteId = 0;
		pEventHandler->GetIds(&nReadId, &nWriteId);
		if (nReadId > 0) {
			struct pollfd entry = {nReadId, POLLIN, 0};
			m_PollFds.push_back(entry);
		}
		if (nWriteId > 0) {
			struct pollfd entry = {nWriteId, POLLOUT, 0};
			m_PollFds.push_back(entry);
		}
	}
}

void CSelectReactor::DispatchIOs()
{
	PrepareIds();
	int nResult = poll(m_PollFds.data(), m_PollFds.size(), WAIT_MS);
	UpdateClock();
	if (nResult <= 0)
		return;  // timed out, failed or interrupted: nobody is called

	bool bReady = false;
	for (const struct pollfd &entry : m_PollFds) {
		unsigned char cFlag = 0;
		if (entry.events == POLLIN && (entry.revents & READ_CONDITIONS) != 0)
			cFlag = READY_READ;
		else if (entry.events == POLLOUT && (entry.revents & WRITE_CONDITIONS) != 0)
			cFlag = READY_WRITE;
		if (cFlag == 0)
			continue;
		if (static_cast<size_t>(entry.fd) >= m_Ready.size())
			m_Ready.resize(static_cast<size_t>(entry.fd) + 1, 0);
		m_Ready[entry.fd] |= cFlag;
		bReady = true;
	}
	if (!bReady)
		return;

	DispatchIO();

	for (const struct pollfd &entry : m_PollFds) {
		if (static_cast<size_t>(entry.fd) < m_Ready.size())
			m_Ready[entry.fd] = 0;
	}
}

bool CSelectReactor::IsReady(int nId, unsigned char cFlag) const
{
	return nId > 0 && static_cast<size_t>(nId) < m_Ready.size() && (m_Ready[nId] & cFlag) != 0;
}

void CSelectReactor::DispatchIO()
{
	// Handlers registered meanwhile are appended and visited in this pass;
	// removed ones leave an empty entry behind and are skipped.
	for (std::list<CEventHandler *>::iterator it = m_IOList.begin(); it != m_IOList.end(); ++it) {
		if (*it == NULL)
			continue;
		int nReadId = 0;
		int nWriteId = 0;
		(*it)->GetIds(&nReadId, &nWriteId);
		if (nReadId < 0 || IsReady(nReadId, READY_READ))
			(*it)->HandleInput();
		if (*it == NULL)
			continue;
		if (nWriteId < 0 || IsReady(nWriteId, READY_WRITE))
			(*it)->HandleOutput();
	}
}

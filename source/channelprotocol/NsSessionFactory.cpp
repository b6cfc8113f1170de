// NsSessionFactory.cpp: name-server mode in front of the session factory.
#include "NsSessionFactory.h"

#include "Reactor.h"

#include <cstdio>
#include <cstring>

namespace
{
// The bytes of room of the package that carries the user record.
const int NS_REQUEST_PACKAGE_SIZE = 4096;
// The answer wait of a name-server session, and the pause before the next
// name-server attempt when none answered, in milliseconds.
const int NS_ANSWER_WAIT = 3000;
const int NS_RETRY_WAIT = 5000;
// Every this many connect-failure events in front mode a name server is
// asked again.
const int NS_FAILURES_PER_QUERY = 3;
} // namespace

void CNsSessionFactory::CAnswerSink::OnNsAnswerStart()
{
	m_pFactory->OnAnswerStart();
}

void CNsSessionFactory::CAnswerSink::OnNsFront(char *pszAddress)
{
	m_pFactory->RegisterFront(pszAddress);
}

CNsSessionFactory::CNsSessionFactory(CReactor *pReactor, int nMaxSession)
	: CAPISessionFactory(pReactor, nMaxSession),
	  m_pNsManager(new CAPIConnecterManager(m_pConnecterReactor, this, &m_lookupBudget, CHANNEL_OF_NAME_SERVER)),
	  m_pNsSession(nullptr), m_pNsChannel(nullptr),
	  m_bNsRegistered(false), m_bNsMode(false), m_nFailureCount(0), m_pNsEntry(nullptr), m_answerSink(this),
	  m_answer(&m_answerSink), m_nUserRecordLength(0)
{
	memset(m_userRecord, 0, sizeof(m_userRecord));
}

CNsSessionFactory::~CNsSessionFactory()
{
	// No name-server attempt may run while the manager goes away.
	Stop();
	if (m_pNsSession != nullptr)
	{
		m_pNsSession->RegisterHandler(nullptr);
		delete m_pNsSession;
		m_pNsSession = nullptr;
	}
	delete m_pNsManager;
}

void CNsSessionFactory::RegisterNameServer(char *pszAddress)
{
	CAPISessionConnecter *pConnecter = new CAPISessionConnecter(pszAddress);
	if (!pConnecter->IsValid())
	{
		printf("%s\n", pConnecter->GetServiceName()->GetErrorText());
		fflush(stdout);
		delete pConnecter;
		return;
	}
	m_pNsManager->AppendConnecter(pConnecter);
	m_bNsRegistered = true;
	m_bNsMode = true;
}

void CNsSessionFactory::RegisterLumoUserInfo(char *pRecord, int nLength)
{
	if (pRecord == nullptr || nLength < 0)
		nLength = 0;
	if (nLength > NS_USER_RECORD_CAPACITY)
		nLength = NS_USER_RECORD_CAPACITY;
	CMutexGuard<CMutex> guard(m_mutexUserRecord);
	memset(m_userRecord, 0, sizeof(m_userRecord));
	if (nLength > 0)
		memcpy(m_userRecord, pRecord, nLength);
	m_nUserRecordLength = nLength;
}

void CNsSessionFactory::OnTimer(int nIDEvent)
{
	if (nIDEvent == TIMER_NS_ANSWER)
	{
		EndAnswer();
		return;
	}
	if (nIDEvent == TIMER_CONNECT && m_bNsRegistered && m_bNsMode)
	{
		KillTimer(TIMER_CONNECT);
		if (m_pNsSession == nullptr)
			m_pNsManager->Connect(1);
		return;
	}
	CAPISessionFactory::OnTimer(nIDEvent);
}

int CNsSessionFactory::HandleEvent(int nEventID, unsigned int dwParam, void *pParam)
{
	if (nEventID == EVENT_CHANNEL_CONNECTED)
	{
		// A channel of the mode the factory is not in, one that comes while
		// a name server is being asked, and one that comes when no session
		// is missing, make no session.
		CChannel *pChannel = static_cast<CChannel *>(pParam);
		bool bNsMode = m_bNsRegistered && m_bNsMode;
		if (dwParam == CHANNEL_OF_NAME_SERVER)
			return bNsMode ? OnNsChannelConnected(pChannel) : RefuseChannel(m_pNsManager, pChannel);
		if (bNsMode)
			return RefuseChannel(m_pConnecterManager, pChannel);
	}
	if (m_bNsRegistered)
	{
		if (nEventID == EVENT_CONNECT_FAILED)
		{
			if (m_bNsMode)
			{
				m_nFailureCount = 0;
				SetTimer(TIMER_CONNECT, NS_RETRY_WAIT);
				return 0;
			}
			if (++m_nFailureCount >= NS_FAILURES_PER_QUERY)
			{
				m_nFailureCount = 0;
				m_bNsMode = true;
				UpdateMissing();
				OnTimer(TIMER_CONNECT);
				return 0;
			}
		}
	}
	return CAPISessionFactory::HandleEvent(nEventID, dwParam, pParam);
}

int CNsSessionFactory::OnNsChannelConnected(CChannel *pChannel)
{
	if (m_pNsSession != nullptr)
	{
		// One name server is asked at a time: a second one that connected
		// meanwhile is let go.
		return RefuseChannel(m_pNsManager, pChannel);
	}
	m_pNsChannel = pChannel;
	m_pNsSession = new CNsSession(GetReactor(), pChannel);
	UpdateMissing();
	GetReactor()->RegisterIO(m_pNsSession);
	m_pNsSession->RegisterHandler(this);
	m_answer.Reset();
	m_pNsEntry = nullptr;
	// The record as registered last, also by a caller after the start.
	char record[NS_USER_RECORD_CAPACITY];
	int nLength;
	{
		CMutexGuard<CMutex> guard(m_mutexUserRecord);
		memcpy(record, m_userRecord, sizeof(record));
		nLength = m_nUserRecordLength;
	}
	if (nLength > 0)
	{
		CNsPackage request;
		request.ConstructAllocate(NS_REQUEST_PACKAGE_SIZE, m_pNsSession->GetNsProtocol()->GetHeadRoom());
		memcpy(request.AllocateMax(), record, nLength);
		request.Truncate(nLength);
		m_pNsSession->Send(&request);
	}
	SetTimer(TIMER_NS_ANSWER, NS_ANSWER_WAIT);
	return 0;
}

int CNsSessionFactory::HandlePackage(CNsPackage *pPackage, CNsSession *pSession)
{
	if (pSession != m_pNsSession)
		return -1;
	KillTimer(TIMER_NS_ANSWER);
	if (m_answer.Feed(pPackage->m_pHead, pPackage->Length()) == CNsAnswerReader::NS_ANSWER_MORE)
	{
		SetTimer(TIMER_NS_ANSWER, NS_ANSWER_WAIT);
		return 0;
	}
	EndAnswer();
	return -1;
}

void CNsSessionFactory::AbortAttempts(bool bAbort)
{
	CAPISessionFactory::AbortAttempts(bAbort);
	m_pNsManager->SetAborted(bAbort);
}

void CNsSessionFactory::OnAnswerStart()
{
	m_pConnecterManager->Clear_Connecters();
	OnFrontsCleared();
	m_pNsEntry = m_pNsManager->GetConnectedServiceName();
	if (m_pNsEntry != nullptr && m_pNsEntry->IsProxy())
	{
		CServiceName *pName = m_pNsEntry->GetServiceName();
		m_answer.SetProxy(pName->GetProxyType(), pName->GetUser(), pName->GetPassword(), pName->GetProxyHost(),
			pName->GetProxyPort());
	}
}

void CNsSessionFactory::OnNsSessionDisconnected(int)
{
	m_pNsSession = nullptr;
	UpdateMissing();
}

void CNsSessionFactory::UpdateMissing()
{
	CAPISessionFactory::UpdateMissing();
	bool bNsMode = m_bNsRegistered && m_bNsMode;
	if (bNsMode)
		m_pConnecterManager->SetMissing(0);
	m_pNsManager->SetMissing(bNsMode && m_pNsSession == nullptr ? 1 : 0);
}

void CNsSessionFactory::EndAnswer()
{
	KillTimer(TIMER_NS_ANSWER);
	// The name server becomes idle; its manager posts the failure event that
	// starts the next attempt. The mode changes first, so that no name
	// server counts as missing after an answer.
	if (m_answer.HeaderArrived())
		m_bNsMode = false;
	m_pNsManager->OnDisconnect(m_pNsChannel);
	m_pNsChannel = nullptr;
	if (m_pNsSession != nullptr)
	{
		CNsSession *pSession = m_pNsSession;
		m_pNsSession = nullptr;
		pSession->Disconnect(0);
	}
	UpdateMissing();
}

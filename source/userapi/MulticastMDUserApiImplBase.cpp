/*
 * Runs the multicast receiver. Group information arrives on the API reactor's thread, is stored
 * under the receiver mutex and posted as an event. On the receiver's own reactor thread that event
 * restarts a round over the interface list, where each join arms a wait timer. The first datagram
 * from the expected sender only marks readiness and is reported to the engine. Later ones are
 * decoded, and depth records are merged into the engine's store before the local filters decide
 * whether the engine's callback object sees them. Filters are maps from text to a flag that
 * subscribing sets and unsubscribing or session loss clears, never erased.
 */
#include "MulticastMDUserApiImplBase.h"

#include "Descriptor.h"
#include "FieldCopy.h"
#include "PelkoFtdcUserApiImplBase.h"
#include "PelkoTopicDepthMarketDataStorage.h"
#include "Platform.h"
#include "UdpChannel.h"
#include "UdpMDUserApiImplBase.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The local address used at first and whenever the channel's own address cannot be read; it still
// takes the first place in the interface list.
const char UNKNOWN_ADDRESS[] = "0.0.0.0";

void Diagnostic(const char *pszText)
{
	printf("%s\n", pszText);
	fflush(stdout);
}

}

CMulticastMDUserApiImplBase::CMulticastMDUserApiImplBase(CSelectReactor *pReactor, CPelkoFtdcUserApiImplBase *pEngine)
	: CEventHandler(pReactor), m_pSelectReactor(pReactor), m_pEngine(pEngine), m_nSocket(-1), m_nCurrentInterface(0),
	  m_nGroupPort(0), m_bReady(false), m_bJoining(false), m_bInitCalled(false)
{
	// A zeroed expected sender has family 0, which no datagram that recvfrom reports as AF_INET
	// can match, so nothing passes HandleDatagram before a join.
	memset(&m_ExpectedSender, 0, sizeof(m_ExpectedSender));
	memset(m_GroupIP, 0, sizeof(m_GroupIP));
	memset(m_SourceIP, 0, sizeof(m_SourceIP));
	strcpy(m_szLocalAddress, UNKNOWN_ADDRESS);
}

CMulticastMDUserApiImplBase::~CMulticastMDUserApiImplBase()
{
	KillTimer(TIMER_MULTICAST_WAIT);
	CloseSocket();
}

bool CMulticastMDUserApiImplBase::Init(std::string &failure)
{
	// Registered once: a handler registered twice is called twice a pass.
	bool bFirst = false;
	if (!m_bInitCalled.compare_exchange_strong(bFirst, true))
		return true;
	m_pSelectReactor->RegisterIO(this);
	if (m_pSelectReactor->Create())
		return true;
	failure = m_pSelectReactor->DescribeStartFailure("the multicast receiver's thread");
	// Leaving the reactor before clearing the flag lets a retry register once more without a
	// second entry.
	m_pSelectReactor->RemoveIO(this);
	m_bInitCalled.store(false);
	return false;
}

int CMulticastMDUserApiImplBase::Join()
{
	return m_pSelectReactor->Join() ? 1 : 0;
}

void CMulticastMDUserApiImplBase::Release()
{
	// Kept in a local because the member is gone after delete this; the reactor is stopped and
	// joined first so its thread no longer touches the receiver.
	CSelectReactor *pReactor = m_pSelectReactor;
	pReactor->Stop(STOP_CODE_POST);
	pReactor->Join();
	delete this;
	delete pReactor;
}

void CMulticastMDUserApiImplBase::CloseSocket()
{
	if (m_nSocket >= 0) {
		close(m_nSocket);
		m_nSocket = -1;
	}
}

void CMulticastMDUserApiImplBase::GetIds(int *pReadId, int *pWriteId)
{
	*pReadId = m_nSocket >= 0 ? m_nSocket : 0;
	*pWriteId = 0;
}

int CMulticastMDUserApiImplBase::HandleOutput()
{
	return 0;
}

//////////////////////////////////////////////////////////////////////////
// Filters

void CMulticastMDUserApiImplBase::SubscribeMarketData(char **ppInstrumentID, int nCount)
{
	if (nCount <= 0)
		return;
	CMutexGuard<CMutex> guard(m_mutexReceiver);
	for (int i = 0; i < nCount; i++)
		m_InstrumentFilter[CUFStringType<80>(ppInstrumentID != nullptr ? ppInstrumentID[i] : nullptr)] = true;
}

void CMulticastMDUserApiImplBase::UnSubscribeMarketData(char **ppInstrumentID, int nCount)
{
	if (nCount <= 0)
		return;
	CMutexGuard<CMutex> guard(m_mutexReceiver);
	for (int i = 0; i < nCount; i++)
		m_InstrumentFilter[CUFStringType<80>(ppInstrumentID != nullptr ? ppInstrumentID[i] : nullptr)] = false;
}

namespace {

CUFStringType<8> ExchangeKey(CPelkoFtdcExchangeField *pExchange, int i)
{
	// Room for eight characters and the terminator, the length CUFStringType<8> keeps.
	char szID[9];
	if (pExchange == nullptr)
		szID[0] = '\0';
	else
		CopyBoundedText(szID, pExchange[i].ExchangeID, sizeof(szID));
	return CUFStringType<8>(szID);
}

}

void CMulticastMDUserApiImplBase::SubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount)
{
	if (nCount <= 0)
		return;
	CMutexGuard<CMutex> guard(m_mutexReceiver);
	for (int i = 0; i < nCount; i++)
		m_ExchangeFilter[ExchangeKey(pExchange, i)] = true;
}

void CMulticastMDUserApiImplBase::UnSubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount)
{
	if (nCount <= 0)
		return;
	CMutexGuard<CMutex> guard(m_mutexReceiver);
	for (int i = 0; i < nCount; i++)
		m_ExchangeFilter[ExchangeKey(pExchange, i)] = false;
}

bool CMulticastMDUserApiImplBase::PassesFilter(const char *pszExchangeID, const char *pszInstrumentID)
{
	CUFStringType<8> exchange(pszExchangeID);
	CUFStringType<80> instrument(pszInstrumentID);
	CMutexGuard<CMutex> guard(m_mutexReceiver);
	std::map<CUFStringType<8>, bool>::const_iterator e = m_ExchangeFilter.find(exchange);
	// The exchange is checked first: with exchange "X" on and the instrument switched off, a
	// record of "X" still passes; either flag being true is enough.
	if (e != m_ExchangeFilter.end() && e->second)
		return true;
	std::map<CUFStringType<80>, bool>::const_iterator i = m_InstrumentFilter.find(instrument);
	return i != m_InstrumentFilter.end() && i->second;
}

//////////////////////////////////////////////////////////////////////////
// Group and joining

void CMulticastMDUserApiImplBase::NotifyGroupStatus(CFTDMulticastGroupInfoField *pGroup, CChannel *pChannel)
{
	if (pGroup == nullptr) {
		// Session loss is handled on the receiver's thread, through the event.
		PostEvent(EVENT_MULTICAST_CLEAR, 0, nullptr);
		return;
	}
	// The port is an int on the wire: narrowed to 16 bits, 70000 would bind
	// and expect 4464, and take another feed's datagrams for the front's; 0
	// would bind a port of the system's choice.
	if (pGroup->GroupPort < 1 || pGroup->GroupPort > 65535) {
		char szGroupIP[sizeof(pGroup->GroupIP)];
		CopyBoundedText(szGroupIP, pGroup->GroupIP, sizeof(szGroupIP));
		printf("Multicast group %s refused: its port %d is not a UDP port (1 to 65535)\n", szGroupIP,
		       pGroup->GroupPort);
		fflush(stdout);
		PostEvent(EVENT_MULTICAST_LEAVE, 0, nullptr);
		return;
	}
	char szLocal[INET_ADDRSTRLEN];
	strcpy(szLocal, UNKNOWN_ADDRESS);
	if (pChannel != nullptr) {
		struct sockaddr_in local;
		socklen_t length = sizeof(local);
		memset(&local, 0, sizeof(local));
		// The local IPv4 address of the TCP channel to the front; any failure, or a family other
		// than AF_INET, gives 0.0.0.0.
		if (getsockname(pChannel->GetSelectId(), reinterpret_cast<struct sockaddr *>(&local), &length) != 0 ||
		    local.sin_family != AF_INET || inet_ntop(AF_INET, &local.sin_addr, szLocal, sizeof(szLocal)) == nullptr)
			strcpy(szLocal, UNKNOWN_ADDRESS);
	}
	{
		// Written together so that JoinOn and HandleDatagram, which copy them under the same
		// mutex, never see a half-written group.
		CMutexGuard<CMutex> guard(m_mutexReceiver);
		CopyBoundedText(m_GroupIP, pGroup->GroupIP, sizeof(m_GroupIP));
		CopyBoundedText(m_SourceIP, pGroup->SourceIP, sizeof(m_SourceIP));
		m_nGroupPort = pGroup->GroupPort;
		CopyBoundedText(m_szLocalAddress, szLocal, sizeof(m_szLocalAddress));
	}
	PostEvent(EVENT_MULTICAST_GROUP, 0, nullptr);
}

void CMulticastMDUserApiImplBase::PutInterfaceFirst(const char *pszAddress)
{
	// Only the first matching entry is removed: [A, B, C] with C becomes [C, A, B].
	CUFStringType<32> address(pszAddress);
	for (std::vector<CUFStringType<32>>::iterator it = m_Interfaces.begin(); it != m_Interfaces.end(); ++it) {
		if (*it == address) {
			m_Interfaces.erase(it);
			break;
		}
	}
	m_Interfaces.insert(m_Interfaces.begin(), address);
}

std::vector<std::string> CMulticastMDUserApiImplBase::GetInterfaces() const
{
	std::vector<std::string> result;
	for (const CUFStringType<32> &address : m_Interfaces)
		result.push_back(address.GetValue());
	return result;
}

void CMulticastMDUserApiImplBase::Leave()
{
	m_bReady = false;
	KillTimer(TIMER_MULTICAST_WAIT);
	CloseSocket();
}

bool CMulticastMDUserApiImplBase::JoinOn(const char *pszInterface)
{
	// Any earlier socket and wait are dropped first, so at most one join is open.
	Leave();

	char szGroupIP[16], szSourceIP[16];
	int nGroupPort;
	{
		CMutexGuard<CMutex> guard(m_mutexReceiver);
		memcpy(szGroupIP, m_GroupIP, sizeof(szGroupIP));
		memcpy(szSourceIP, m_SourceIP, sizeof(szSourceIP));
		nGroupPort = m_nGroupPort;
	}

	// The socket is made non-blocking below, so recvfrom in HandleInput returns instead of
	// stalling the reactor thread.
	int fd = MoveAboveStandardDescriptors(socket(AF_INET, SOCK_DGRAM | PELKO_SOCK_CLOEXEC, 0));
	if (fd < 0) {
		Diagnostic("Create Socket Failed");
		return false;
	}
	int on = 1;
	// The results of both options are ignored; a join goes on without them.
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	int nBuffer = MULTICAST_SOCKET_BUFFER;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
	int rc;
	do {
		rc = ioctl(fd, FIONBIO, &on);
	} while (rc < 0 && errno == EINTR);
	if (rc < 0) {
		Diagnostic("Can not set FIONBIO for socket");
		close(fd);
		return false;
	}
	struct sockaddr_in local;
	memset(&local, 0, sizeof(local));
	local.sin_family = AF_INET;
	// The port is 1 to 65535 here, checked in NotifyGroupStatus, so the cast keeps it; binding the
	// group address rather than any address limits input to that group and port.
	local.sin_port = htons(static_cast<unsigned short>(nGroupPort));
	local.sin_addr.s_addr = inet_addr(szGroupIP);
	if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) != 0) {
		// Reported here; the caller moves on to the next interface.
		Diagnostic("Bind Local Interface Failed");
		close(fd);
		return false;
	}
	struct ip_mreq membership;
	memset(&membership, 0, sizeof(membership));
	membership.imr_multiaddr.s_addr = inet_addr(szGroupIP);
	membership.imr_interface.s_addr = inet_addr(pszInterface);
	// A refused membership gives false with no line, unlike the earlier failures.
	if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
		close(fd);
		return false;
	}
	// Only datagrams from the group's source address and with the group's port as their source
	// port match in HandleDatagram.
	memset(&m_ExpectedSender, 0, sizeof(m_ExpectedSender));
	m_ExpectedSender.sin_family = AF_INET;
	m_ExpectedSender.sin_port = htons(static_cast<unsigned short>(nGroupPort));
	m_ExpectedSender.sin_addr.s_addr = inet_addr(szSourceIP);
	m_nSocket = fd;
	// If the sender is not heard within MULTICAST_JOIN_WAIT, OnTimer moves on to the next
	// interface.
	SetTimer(TIMER_MULTICAST_WAIT, MULTICAST_JOIN_WAIT);
	return true;
}

int CMulticastMDUserApiImplBase::HandleEvent(int nEventID, unsigned int, void *)
{
	switch (nEventID) {
	case EVENT_MULTICAST_GROUP: {
		char szLocal[33];
		{
			CMutexGuard<CMutex> guard(m_mutexReceiver);
			memcpy(szLocal, m_szLocalAddress, sizeof(szLocal));
		}
		PutInterfaceFirst(szLocal);
		// Each new group restarts the round at position 0, so the channel's local address is tried
		// first.
		m_nCurrentInterface = 0;
		m_bJoining = true;
		PostEvent(EVENT_MULTICAST_NEXT_INTERFACE, 0, nullptr);
		break;
	}
	case EVENT_MULTICAST_NEXT_INTERFACE:
		if (!m_bJoining)
			break;
		// With two interfaces, positions 0 and 1 are tried, and at 2 the round pauses for
		// MULTICAST_ROUND_PAUSE; the timer then posts the next try, which starts again at 0.
		if (m_nCurrentInterface >= m_Interfaces.size()) {
			m_nCurrentInterface = 0;
			m_bReady = false;
			SetTimer(TIMER_MULTICAST_WAIT, MULTICAST_ROUND_PAUSE);
		} else {
			// Advanced before the join, so a failed join's repost tries the next entry while a
			// successful one waits for the timer or the sender.
			size_t nTried = m_nCurrentInterface++;
			if (!JoinOn(m_Interfaces[nTried].GetValue()))
				PostEvent(EVENT_MULTICAST_NEXT_INTERFACE, 0, nullptr);
		}
		break;
	case EVENT_MULTICAST_LEAVE:
		// Tries already queued now end at the m_bJoining check.
		m_bJoining = false;
		Leave();
		break;
	case EVENT_MULTICAST_CLEAR: {
		m_bJoining = false;
		Leave();
		CMutexGuard<CMutex> guard(m_mutexReceiver);
		// Entries are switched off, not erased, so a later subscription sets them on again.
		for (auto &entry : m_InstrumentFilter)
			entry.second = false;
		for (auto &entry : m_ExchangeFilter)
			entry.second = false;
		break;
	}
	default:
		break;
	}
	return 0;
}

void CMulticastMDUserApiImplBase::OnTimer(int nIDEvent)
{
	if (nIDEvent != TIMER_MULTICAST_WAIT)
		return;
	// The timer fires once per arming; SetTimer re-arms it when needed.
	KillTimer(TIMER_MULTICAST_WAIT);
	// Readiness means the sender was heard, so only an unanswered join moves on.
	if (!m_bReady)
		PostEvent(EVENT_MULTICAST_NEXT_INTERFACE, 0, nullptr);
}

//////////////////////////////////////////////////////////////////////////
// Datagrams

int CMulticastMDUserApiImplBase::HandleInput()
{
	// Input can still be dispatched after Leave closed the socket.
	if (m_nSocket < 0)
		return 0;
	struct sockaddr_in sender;
	socklen_t length = sizeof(sender);
	memset(&sender, 0, sizeof(sender));
	// With MSG_TRUNC the length is the datagram's own, also when it is longer
	// than the buffer.
	ssize_t n = recvfrom(m_nSocket, m_ReceiveBuffer, sizeof(m_ReceiveBuffer), MSG_TRUNC,
			     reinterpret_cast<struct sockaddr *>(&sender), &length);
	// Errors, including the would-block result of the non-blocking socket, and empty datagrams are
	// ignored.
	if (n <= 0)
		return 0;
	HandleDatagram(m_ReceiveBuffer, static_cast<int>(n), sender);
	return 0;
}

void CMulticastMDUserApiImplBase::HandleDatagram(char *pData, int nLength, const struct sockaddr_in &sender)
{
	if (sender.sin_family != m_ExpectedSender.sin_family || sender.sin_port != m_ExpectedSender.sin_port ||
	    sender.sin_addr.s_addr != m_ExpectedSender.sin_addr.s_addr)
		return;
	// Example: a 3000-byte datagram comes back from recvfrom as 3000 with only 2048 bytes stored,
	// so it is reported and dropped rather than decoded.
	if (nLength > MULTICAST_RECEIVE_BUFFER) {
		ReportLongDatagram(nLength, MULTICAST_RECEIVE_BUFFER);
		return;
	}
	// The first datagram from the sender only signals the channel; its content is not decoded.
	if (!m_bReady) {
		m_bReady = true;
		CFTDMulticastGroupInfoField group;
		memset(&group, 0, sizeof(group));
		{
			CMutexGuard<CMutex> guard(m_mutexReceiver);
			memcpy(group.GroupIP, m_GroupIP, sizeof(group.GroupIP));
			group.GroupPort = m_nGroupPort;
			memcpy(group.SourceIP, m_SourceIP, sizeof(group.SourceIP));
		}
		if (m_pEngine != nullptr)
			m_pEngine->NotifyMulticastChannelReady(&group);
		return;
	}
	// Two-byte datagrams are skipped without decoding.
	if (nLength == 2)
		return;
	m_DatagramPackage.SetData(pData, nLength);
	// Records of any other TID are ignored.
	switch (m_DatagramPackage.GetTID()) {
	case UDPMD_TID_DEPTH_MARKET_DATA:
		OnDepthRecord();
		break;
	case UDPMD_TID_FOR_QUOTE_RSP:
		OnForQuoteRecord();
		break;
	default:
		break;
	}
}

void CMulticastMDUserApiImplBase::OnDepthRecord()
{
	CFTDDepthMarketDataField received;
	memset(static_cast<void *>(&received), 0, sizeof(received));
	unsigned int nLeading = 0;
	m_DatagramPackage.getMarketData(nLeading, &received);
	if (m_pEngine == nullptr)
		return;
	CPelkoTopicDepthMarketDataStorage &storage = m_pEngine->GetDepthStorage();
	CMutexGuard<CMutex> guard(storage.GetMutex());
	// The store is updated from every record, including those the filters then hold back; the
	// callback gets the merged local copy.
	CUdpMDUserApiImplBase::MergeDepthRecord(storage, received, true);
	// Read once, so the check and the call use the same callback object.
	CPelkoFtdcUserSpi *pSpi = m_pEngine->m_pSpi;
	if (pSpi != nullptr && PassesFilter(received.ExchangeID, received.InstrumentID))
		pSpi->OnRtnDepthMarketData(CPelkoTopicDepthMarketDataStorage::AsPublic(&received));
}

void CMulticastMDUserApiImplBase::OnForQuoteRecord()
{
	CFTDForQuoteRspField received;
	memset(&received, 0, sizeof(received));
	m_DatagramPackage.getForQuoteRsp(&received);
	if (m_pEngine == nullptr)
		return;
	// The same mutex is held without a store lookup, so for-quote callbacks never overlap depth
	// steps.
	CMutexGuard<CMutex> guard(m_pEngine->GetDepthStorage().GetMutex());
	CPelkoFtdcUserSpi *pSpi = m_pEngine->m_pSpi;
	if (pSpi != nullptr && PassesFilter(received.ExchangeID, received.InstrumentID))
		pSpi->OnRtnForQuoteRsp(reinterpret_cast<CPelkoFtdcForQuoteRspField *>(&received));
}

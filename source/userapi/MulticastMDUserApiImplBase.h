// MulticastMDUserApiImplBase.h: the multicast market-data receiver. The front
// names the group that carries its market data; the receiver joins it on one
// local interface after another until the group's sender is heard, reports
// readiness to the front through the engine, and then decodes every datagram
// from that sender (the UDP market-data text records), completes depth
// records from the engine's depth-market-data store and hands to the engine's
// callback object the records of the instruments and exchanges subscribed to
// locally.
//
// Threads: the receiver's own reactor thread runs the events, the timer, the
// input and the callbacks. The filters are changed on callers' threads and
// the group is written on the API reactor's thread, all under the receiver
// mutex, which is held only for the change or lookup itself. The depth and
// for-quote steps hold the engine's market-data mutex from the store lookup
// to the end of the callback; the receiver mutex is taken inside it.
#ifndef PELKO_MULTICASTMDUSERAPIIMPLBASE_H
#define PELKO_MULTICASTMDUSERAPIIMPLBASE_H

#include "Channel.h"
#include "EventHandler.h"
#include "FtdData.h"
#include "Mutex.h"
#include "PelkoFtdcUserApiStruct.h"
#include "SelectReactor.h"
#include "UdpMDPackage.h"

#include <netinet/in.h>

#include <cstring>
#include <atomic>
#include <map>
#include <string>
#include <vector>

class CPelkoFtdcUserApiImplBase;

// A text of at most N characters, cut on construction, ordered as strcmp
// orders texts.
template <int N>
class CUFStringType
{
public:
	CUFStringType() { m_szText[0] = '\0'; }
	explicit CUFStringType(const char *pszText) { Assign(pszText); }
	void Assign(const char *pszText)
	{
		int n = 0;
		if (pszText != nullptr) {
			while (n < N && pszText[n] != '\0') {
				m_szText[n] = pszText[n];
				n++;
			}
		}
		m_szText[n] = '\0';
	}
	const char *GetValue() const { return m_szText; }
	bool operator<(const CUFStringType &other) const { return strcmp(m_szText, other.m_szText) < 0; }
	bool operator==(const CUFStringType &other) const { return strcmp(m_szText, other.m_szText) == 0; }

private:
	char m_szText[N + 1];
};

// New group information: prepare the interface list and start joining.
const int EVENT_MULTICAST_GROUP = 0x42000;
// The TCP session is lost: leave the group and clear the filters.
const int EVENT_MULTICAST_CLEAR = 0x42001;
// Try the current interface, or pause when the list is exhausted.
const int EVENT_MULTICAST_NEXT_INTERFACE = 0x42002;
// Group information that names no UDP port: leave the group joined so far
// (the filters stay) and wait for the next group information.
const int EVENT_MULTICAST_LEAVE = 0x42003;
// The wait for the group's sender after a join, and the pause after the last
// interface.
const int TIMER_MULTICAST_WAIT = 1000;
const int MULTICAST_JOIN_WAIT = 10000;
const int MULTICAST_ROUND_PAUSE = 5000;
const int MULTICAST_RECEIVE_BUFFER = 2048;
const int MULTICAST_SOCKET_BUFFER = 1048576;

class CMulticastMDUserApiImplBase : public CEventHandler
{
public:
	// Bound to the reactor, which the receiver owns from now on.
	CMulticastMDUserApiImplBase(CSelectReactor *pReactor, CPelkoFtdcUserApiImplBase *pEngine);
	// Closes the socket.
	~CMulticastMDUserApiImplBase() override;

	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int nIDEvent) override;
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override;
	void GetIds(int *pReadId, int *pWriteId) override;

	// Registers with the reactor and starts its thread; later calls do
	// nothing and give true. When the thread cannot be started, the receiver
	// leaves the reactor again, the line that says so goes to failure, and
	// the result is false: a later call tries again.
	virtual bool Init(std::string &failure);
	// True on the receiver's reactor thread.
	bool IsOwnThread() { return m_pSelectReactor->IsCurrentThread(); }
	virtual int Join();
	// Stops the reactor and waits for it, deletes the receiver, then the
	// reactor.
	virtual void Release();

	// The local filters, on callers' threads.
	void SubscribeMarketData(char **ppInstrumentID, int nCount);
	void UnSubscribeMarketData(char **ppInstrumentID, int nCount);
	void SubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount);
	void UnSubscribeMarketDataByExchange(CPelkoFtdcExchangeField *pExchange, int nCount);

	// On the API reactor's thread: the group of the front and the channel it
	// came on, or two nulls when the TCP session is lost. A group whose port
	// is outside 1 to 65535 is refused with one line: it is not stored, and
	// the receiver leaves the group it had joined.
	void NotifyGroupStatus(CFTDMulticastGroupInfoField *pGroup, CChannel *pChannel);

	// One datagram as received from the sender: the sender check, the
	// readiness report, or the records (the input step, also for tests). A
	// length above MULTICAST_RECEIVE_BUFFER is a datagram that did not fit the
	// buffer: from the sender, it is dropped with one line.
	void HandleDatagram(char *pData, int nLength, const struct sockaddr_in &sender);
	// Puts the address at the front of the interface list, removing its
	// earlier entry.
	void PutInterfaceFirst(const char *pszAddress);

	// For tests.
	std::vector<std::string> GetInterfaces() const;
	bool IsReady() const { return m_bReady.load(); }
	// The position of the next interface to try; the list's size at its end.
	size_t GetCurrentInterface() const { return m_nCurrentInterface; }
	int GetSocket() const { return m_nSocket; }
	void SetExpectedSender(const struct sockaddr_in &sender) { m_ExpectedSender = sender; }
	bool PassesFilter(const char *pszExchangeID, const char *pszInstrumentID);

protected:
	// One join on the interface: true when the socket waits for the group.
	bool JoinOn(const char *pszInterface);
	// Not ready, no wait armed, no socket.
	void Leave();
	void CloseSocket();
	void OnDepthRecord();
	void OnForQuoteRecord();

	CSelectReactor *m_pSelectReactor;
	CPelkoFtdcUserApiImplBase *m_pEngine;
	int m_nSocket;
	struct sockaddr_in m_ExpectedSender;
	CUdpMDPackage m_DatagramPackage;
	char m_ReceiveBuffer[MULTICAST_RECEIVE_BUFFER];
	std::map<CUFStringType<80>, bool> m_InstrumentFilter;
	std::map<CUFStringType<8>, bool> m_ExchangeFilter;
	std::vector<CUFStringType<32>> m_Interfaces;
	size_t m_nCurrentInterface;
	char m_GroupIP[16];
	int m_nGroupPort;
	char m_SourceIP[16];
	char m_szLocalAddress[33];
	// Written on the reactor thread only; read by tests.
	std::atomic<bool> m_bReady;
	// On the reactor thread: the interfaces are being tried for the group.
	// False once the group is left, so that a try still queued then joins
	// nothing.
	bool m_bJoining;
	CMutex m_mutexReceiver;
	std::atomic<bool> m_bInitCalled;
};

#endif

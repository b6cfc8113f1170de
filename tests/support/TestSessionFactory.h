// TestSessionFactory.h: the session factory of the connecter tests, which
// records what it does as seen on the API reactor's thread, and their
// fixture: a running API reactor with such a factory (one session at most),
// a short connect wait and pause, restored to 5 s afterwards.
#ifndef PELKO_TEST_TESTSESSIONFACTORY_H
#define PELKO_TEST_TESTSESSIONFACTORY_H

#include "SelectReactor.h"
#include "Session.h"
#include "SessionFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Waits until the condition holds, at most the time given.
inline bool WaitFor(const std::function<bool()> &condition, int nMilliseconds = 3000)
{
	std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() +
						    std::chrono::milliseconds(nMilliseconds);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

// Records what the factory does, as seen on the API reactor's thread.
class CTestFactory : public CAPISessionFactory
{
public:
	CTestFactory(CSelectReactor *pReactor, int nMax) : CAPISessionFactory(pReactor, nMax), m_pApiReactor(pReactor) {}

	CSession *CreateSession(CChannel *pChannel, bool) override
	{
		Check();
		if (m_bRefuseSessions.load()) {
			m_nRefused++;
			return nullptr;
		}
		return new CSession(m_pReactor, pChannel, 4096);
	}
	void OnSessionConnected(CSession *pSession) override
	{
		Check();
		CAPISessionFactory::OnSessionConnected(pSession);
		if (GetSession(pSession->GetSessionID()) != pSession)
			m_nFaults++;
		if (m_bEndAtOnce.load()) {
			// Gone before the connecter has heard that it was made.
			pSession->Disconnect(0x1001);
			std::lock_guard<std::mutex> lock(m_mutex);
			m_nConnected++;
			return;
		}
		CAPISessionConnecter *pFront = m_pConnecterManager->GetConnectedServiceName();
		std::lock_guard<std::mutex> lock(m_mutex);
		m_ports.push_back(pFront != nullptr ? pFront->GetServiceName()->GetPort() : 0);
		m_nConnected++;
	}
	bool IsSessionEstablished(CSession *) override { return m_bEstablished.load(); }
	void OnSessionDisconnected(CSession *pSession, int nReason) override
	{
		CAPISessionFactory::OnSessionDisconnected(pSession, nReason);
		std::lock_guard<std::mutex> lock(m_mutex);
		m_reasons.push_back(nReason);
		m_nDisconnected++;
	}
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override
	{
		if (nEventID == EVENT_CONNECT_FAILED && dwParam == 0)
			m_nFailedAttempts++;
		return CAPISessionFactory::HandleEvent(nEventID, dwParam, pParam);
	}
	std::vector<int> Reasons()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_reasons;
	}
	// The port of each session's front, in order.
	std::vector<int> Ports()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_ports;
	}
	// Session work belongs to the API reactor's thread once it runs; a
	// connected session is in the table.
	void Check()
	{
		if (m_pApiReactor->IsRunning() && !m_pApiReactor->IsCurrentThread())
			m_nFaults++;
	}

	CSelectReactor *m_pApiReactor;
	std::atomic<bool> m_bRefuseSessions{false};
	std::atomic<bool> m_bEstablished{true};
	// Each session is disconnected in its OnSessionConnected.
	std::atomic<bool> m_bEndAtOnce{false};
	std::atomic<int> m_nRefused{0};
	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nDisconnected{0};
	std::atomic<int> m_nFailedAttempts{0};
	std::atomic<int> m_nFaults{0};
	std::mutex m_mutex;
	std::vector<int> m_reasons;
	std::vector<int> m_ports;
};

class SessionFactoryTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CAPIConnecterManager::SetConnectWait(400);
		CAPISessionFactory::SetRetryInterval(250);
		ASSERT_TRUE(m_reactor.Create());
		ASSERT_TRUE(WaitFor([&] { return m_reactor.IsRunning(); }));
		m_pFactory = new CTestFactory(&m_reactor, 1);
	}
	void TearDown() override
	{
		if (m_pFactory != nullptr)
			m_pFactory->Stop();
		m_reactor.Stop(0);  // after the sessions' delete events
		m_reactor.Join();
		if (m_pFactory != nullptr) {
			EXPECT_EQ(m_pFactory->m_nFaults.load(), 0);
		}
		delete m_pFactory;
		CAPIConnecterManager::SetConnectWait(5000);
		CAPISessionFactory::SetRetryInterval(5000);
	}
	void Register(const std::string &address) { ASSERT_TRUE(m_pFactory->RegisterConnecter(address.c_str())); }

	CSelectReactor m_reactor;
	CTestFactory *m_pFactory = nullptr;
};

#endif

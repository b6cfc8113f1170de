// The name-server session: chunks read from the channel reach the handler as
// they come, sent bytes leave unchanged, a disconnect is told to the handler.
#include "NsSession.h"

#include "SelectReactor.h"

#include "FakeChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class CHandler : public CNsSessionCallback
{
public:
	void OnNsSessionDisconnected(int nReason) override { m_reasons.push_back(nReason); }
	int HandlePackage(CNsPackage *pPackage, CNsSession *pSession) override
	{
		m_chunks.push_back(std::string(pPackage->m_pHead, pPackage->Length()));
		m_sessions.push_back(pSession);
		return m_nResult;
	}
	std::vector<std::string> m_chunks;
	std::vector<CNsSession *> m_sessions;
	std::vector<int> m_reasons;
	int m_nResult = 0;
};

TEST(NsSession, ChunksReachTheHandlerAsRead)
{
	CSelectReactor reactor;
	CFakeChannel *pChannel = new CFakeChannel;
	CNsSession *pSession = new CNsSession(&reactor, pChannel);
	CHandler handler;

	// Without a handler the bytes are read and dropped.
	pChannel->m_reads = {"\x01"};
	pSession->HandleInput();
	EXPECT_TRUE(handler.m_chunks.empty());

	pSession->RegisterHandler(&handler);
	pChannel->m_reads = {std::string("\x01\x02", 2), std::string("\x0A\x00\x00", 3), "x"};
	pSession->HandleInput();
	EXPECT_EQ(handler.m_chunks, (std::vector<std::string>{std::string("\x01\x02", 2), std::string("\x0A\x00\x00", 3), "x"}));
	EXPECT_EQ(handler.m_sessions.front(), pSession);

	// A handler that ends the session stops the read pass.
	handler.m_chunks.clear();
	handler.m_nResult = -1;
	pChannel->m_reads = {"a", "b"};
	pSession->HandleInput();
	EXPECT_EQ(handler.m_chunks, std::vector<std::string>{"a"});
	delete pSession;
}

TEST(NsSession, SendLeavesTheBytesUnchanged)
{
	CSelectReactor reactor;
	CFakeChannel *pChannel = new CFakeChannel;
	CNsSession *pSession = new CNsSession(&reactor, pChannel);
	EXPECT_EQ(pSession->GetNsProtocol()->GetHeadRoom(), 0);
	std::string record("9999\0\0\0\0\0\0\0" "00001\0\0\0\0\0\0\0\0\0\0\0" "0", 28);
	CNsPackage package;
	package.ConstructAllocate(4096, 0);
	memcpy(package.AllocateMax(), record.data(), record.size());
	package.Truncate((int)record.size());
	EXPECT_EQ(pSession->Send(&package), 0);
	EXPECT_EQ(pChannel->m_written, record);
	delete pSession;
}

TEST(NsSession, DisconnectIsToldToTheHandlerOnce)
{
	CSelectReactor reactor;
	CFakeChannel *pChannel = new CFakeChannel;
	CNsSession *pSession = new CNsSession(&reactor, pChannel);
	CHandler handler;
	pSession->RegisterHandler(&handler);
	pChannel->m_bReadFails = true;
	pSession->HandleInput();
	EXPECT_EQ(handler.m_reasons, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
	EXPECT_EQ(pChannel->m_nDisconnects, 1);
	pSession->Disconnect(0);
	pSession->HandleEvent(EVENT_CHANNEL_WRITE_ERROR, 0, nullptr);
	EXPECT_EQ(handler.m_reasons, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
	// The session deletes itself when its reactor handles the delete event.
	reactor.DispatchEvents();
}

} // namespace

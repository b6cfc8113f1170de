/*
 * Builds a three-layer stack over a fake channel: the channel protocol at the bottom, a
 * length-framing layer attached above it, and a recording top layer attached under id 5. Input
 * bytes climb the stack: the framing layer cuts them into packages and hands each to the upper
 * attached under the package's id, or else to its package handler. Sends descend the stack, each
 * layer writing its header into the package's head room. The tests cover cutting split input,
 * retrying refused packages, malformed bytes, the read-pass limit, head room and the upper list.
 */
#include "ChannelProtocol.h"
#include "Protocol.h"
#include "SelectReactor.h"

#include "FakeChannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A package of a test layer: 1 byte id, 1 byte body length, body. A length
// above 100 is malformed.
class CLenPackage : public CPackage
{
public:
	int m_nId = 0;
	int GetActiveID() override { return m_nId; }
	// Returns -1 until a whole package is present, and -2 for a length byte above 100. Otherwise
	// it returns the whole size, ends the package there and pops the header. For example,
	// "\x05\x03one" gives 5, id 5 and the body "one".
	int ValidPackage() override
	{
		if (Length() < 2)
			return -1;
		unsigned char *p = reinterpret_cast<unsigned char *>(m_pHead);
		if (p[1] > 100)
			return -2;
		int whole = 2 + p[1];
		if (Length() < whole)
			return -1;
		m_nId = p[0];
		m_pTail = m_pHead + whole;
		Pop(2);
		return whole;
	}
	// The length is taken before Push so it counts the body only; with no head room left Push
	// yields null and the call fails.
	int MakePackage() override
	{
		int length = Length();
		char *p = Push(2);
		if (p == nullptr)
			return -1;
		p[0] = static_cast<char>(m_nId);
		p[1] = static_cast<char>(length);
		return 0;
	}
};

// A layer cutting CLenPackages; Push stamps the upper layer's attach id.
class CLenProtocol : public CProtocol
{
public:
	explicit CLenProtocol(CReactor *pReactor) : CProtocol(pReactor, 2, new CLenPackage, new CLenPackage) {}
	int Push(CPackage *pPackage, CProtocol *pUpper) override
	{
		// The stamped id is the one the upper was attached with, as the send test shows: 7 for the
		// outer layer, 3 for the top.
		static_cast<CLenPackage *>(m_pSendPackage)->m_nId = pUpper != nullptr ? pUpper->GetActiveID() : 0;
		return CProtocol::Push(pPackage, pUpper);
	}
	int OnRecvErrorPackage(CPackage *) override
	{
		m_nErrors++;
		return 0;
	}
	int m_nErrors = 0;
};

// The top of a stack: records what reaches it and may refuse.
class CRecorder : public CProtocol
{
public:
	explicit CRecorder(CReactor *pReactor, int headRoom = 0) : CProtocol(pReactor, headRoom, nullptr, nullptr) {}
	int HandlePackage(CPackage *pPackage, CProtocol *) override
	{
		// Refuses the next m_nRefuse packages by returning -1, and records nothing for them.
		if (m_nRefuse > 0) {
			m_nRefuse--;
			return -1;
		}
		m_got.push_back(std::string(pPackage->m_pHead, pPackage->Length()));
		return 0;
	}
	std::vector<std::string> m_got;
	int m_nRefuse = 0;
};

class CHandler : public CProtocolCallback
{
public:
	int HandlePackage(CPackage *pPackage, CProtocol *pFrom) override
	{
		m_got.push_back(std::string(pPackage->m_pHead, pPackage->Length()));
		m_pFrom = pFrom;
		return 0;
	}
	std::vector<std::string> m_got;
	CProtocol *m_pFrom = nullptr;
};

std::string Len(int id, const std::string &body)
{
	return std::string(1, static_cast<char>(id)) + std::string(1, static_cast<char>(body.size())) + body;
}

typedef std::vector<std::string> Texts;

class ProtocolTest : public ::testing::Test
{
protected:
	// The framing layer sits on the bottom under id 0 and the recorder on the framing layer under
	// id 5; packages of any other id go to m_handler.
	ProtocolTest() : m_channel(), m_bottom(&m_reactor, &m_channel, 64), m_len(&m_reactor), m_upper(&m_reactor)
	{
		m_len.AttachLower(&m_bottom, 0);
		m_upper.AttachLower(&m_len, 5);
		m_len.SetPackageHandler(&m_handler);
	}
	// Feeds the chunks one read at a time through the channel protocol.
	void Feed(const Texts &chunks)
	{
		for (const std::string &c : chunks)
			m_channel.m_reads.push_back(c);
		m_bottom.HandleInput();
	}

	CSelectReactor m_reactor;
	CFakeChannel m_channel;
	CChannelProtocol m_bottom;
	CLenProtocol m_len;
	CRecorder m_upper;
	CHandler m_handler;
};

TEST_F(ProtocolTest, PackagesGoToTheUpperOfTheirIdOrTheHandler)
{
	// No upper is attached under id 9, so "other" goes to the handler, reported as coming from the
	// framing layer.
	Feed({Len(5, "one") + Len(5, "two") + Len(9, "other")});
	EXPECT_EQ(m_upper.m_got, (Texts{"one", "two"}));
	EXPECT_EQ(m_handler.m_got, (Texts{"other"}));
	EXPECT_EQ(m_handler.m_pFrom, &m_len);
}

TEST_F(ProtocolTest, SplitPackageWaitsForItsLastByte)
{
	std::string whole = Len(5, "abcdef");
	// The 8-byte package arrives as 1, then 4, then 3 bytes, the last read also carrying the first
	// byte of the next package.
	Feed({whole.substr(0, 1)});
	Feed({whole.substr(1, 4)});
	EXPECT_TRUE(m_upper.m_got.empty());
	Feed({whole.substr(5) + Len(5, "x").substr(0, 1)});
	EXPECT_EQ(m_upper.m_got, (Texts{"abcdef"}));
	Feed({Len(5, "x").substr(1)});
	EXPECT_EQ(m_upper.m_got, (Texts{"abcdef", "x"}));
}

TEST_F(ProtocolTest, RefusedPackageIsOfferedAgainWithTheNextInput)
{
	// Once "first" is refused, "second" also waits behind it; both reach the recorder with the
	// next input, ahead of "third".
	m_upper.m_nRefuse = 1;
	Feed({Len(5, "first") + Len(5, "second")});
	EXPECT_TRUE(m_upper.m_got.empty());
	Feed({Len(5, "third")});
	EXPECT_EQ(m_upper.m_got, (Texts{"first", "second", "third"}));
}

TEST_F(ProtocolTest, MalformedBytesAreReportedAndStay)
{
	// 0xff is above the 100-byte limit, so ValidPackage returns -2 for these bytes.
	std::string bad = "\x05\xff";
	CPackage package;
	package.ConstructAllocate(16, 0);
	char *p = package.AllocateMax();
	std::string bytes = Len(5, "ok") + bad;
	memcpy(p, bytes.data(), bytes.size());
	package.Truncate(static_cast<int>(bytes.size()));
	EXPECT_EQ(m_len.HandlePackage(&package, &m_bottom), -2);
	EXPECT_EQ(m_len.m_nErrors, 1);
	EXPECT_EQ(m_upper.m_got, (Texts{"ok"}));
	EXPECT_EQ(std::string(package.m_pHead, package.Length()), bad);
}

TEST_F(ProtocolTest, ReadPassReadsAtMostEightTimes)
{
	Texts chunks;
	// One chunk per read: a single pass takes 8 of the 10, and the second pass takes the remaining
	// 2.
	for (int i = 0; i < 10; i++)
		chunks.push_back(Len(5, std::to_string(i)));
	Feed(chunks);
	EXPECT_EQ(m_upper.m_got.size(), 8u);
	m_bottom.HandleInput();
	EXPECT_EQ(m_upper.m_got.size(), 10u);
}

TEST_F(ProtocolTest, SendWritesEveryLayersHeaderIntoTheHeadRoom)
{
	// Head room adds up the stack: the bottom needs 0 bytes, the framing layer 2, the outer layer
	// 2+2=4 and the top 1+4=5.
	EXPECT_EQ(m_bottom.GetHeadRoom(), 0);
	EXPECT_EQ(m_len.GetHeadRoom(), 2);
	CLenProtocol outer(&m_reactor);  // a second framing layer above the first
	outer.AttachLower(&m_len, 7);
	EXPECT_EQ(outer.GetHeadRoom(), 4);
	CRecorder top(&m_reactor, 1);
	top.AttachLower(&outer, 3);
	EXPECT_EQ(top.GetHeadRoom(), 5);

	CPackage package;
	package.ConstructAllocate(10, top.GetHeadRoom());
	package.AllocateMax();
	memcpy(package.m_pHead, "body", 4);
	package.Truncate(4);
	EXPECT_EQ(top.Send(&package, nullptr), 0);
	EXPECT_EQ(m_channel.m_written, Len(7, Len(3, "body")));
	// The package itself is unchanged: the layers wrote in front of it.
	EXPECT_EQ(std::string(package.m_pHead, package.Length()), "body");

	// Without head room the header cannot be written.
	CPackage tight;
	// A head room of 1 is smaller than the 5 bytes the stack needs, so the send fails.
	tight.ConstructAllocate(10, 1);
	tight.AllocateMax();
	EXPECT_EQ(top.Send(&tight, nullptr), -1);
}

TEST_F(ProtocolTest, AttachDetachAndDestructionKeepTheUpperListRight)
{
	CRecorder second(&m_reactor);
	// A second upper under an id already taken gets nothing while the first stays attached.
	second.AttachLower(&m_len, 5);  // the same id: the first keeps the packages
	second.AttachLower(&m_len, 5);  // attached once only
	EXPECT_EQ(second.GetLowers().size(), 1u);
	Feed({Len(5, "a")});
	EXPECT_EQ(m_upper.m_got, (Texts{"a"}));
	EXPECT_TRUE(second.m_got.empty());

	// Once m_upper is detached, the second upper under id 5 receives the packages.
	m_upper.DetachLower(&m_len);
	EXPECT_TRUE(m_upper.GetLowers().empty());
	Feed({Len(5, "b")});
	EXPECT_EQ(second.m_got, (Texts{"b"}));
	{
		// Destroying an upper removes it from the lower's list, so id 6 falls back to the handler.
		CRecorder gone(&m_reactor);
		gone.AttachLower(&m_len, 6);
	}
	EXPECT_EQ(m_len.GetUpper(6), nullptr);
	Feed({Len(6, "c")});
	EXPECT_EQ(m_handler.m_got, (Texts{"c"}));
	// RemoveUpper returns the upper it removed, and null when none is attached under that id.
	EXPECT_EQ(m_len.RemoveUpper(5), &second);
	EXPECT_EQ(m_len.RemoveUpper(5), nullptr);
	second.DetachLower(&m_len);
}

}

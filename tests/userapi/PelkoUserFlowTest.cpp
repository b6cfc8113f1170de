#include "FTDCProtocol.h"
#include "PelkoFtdcUserDialogFlow.h"
#include "PelkoUserFlow.h"
#include "ProtocolKit.h"
#include "StdoutCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Header(unsigned short phase, unsigned int count)
{
	std::string h;
	h += static_cast<char>(phase >> 8);
	h += static_cast<char>(phase & 0xff);
	h += static_cast<char>(count >> 24);
	h += static_cast<char>((count >> 16) & 0xff);
	h += static_cast<char>((count >> 8) & 0xff);
	h += static_cast<char>(count & 0xff);
	return h;
}

TEST(PelkoUserFlow, NewFileGetsAZeroHeaderAndCountsMessages)
{
	CTempDir dir;
	CPelkoUserFlow flow;
	ASSERT_TRUE(flow.OpenFile("DialogRsp", dir.Prefix().c_str(), false));
	EXPECT_EQ(dir.Read("DialogRsp.con"), Header(0, 0));
	EXPECT_EQ(flow.Append(nullptr, 0), 0);
	EXPECT_EQ(flow.Append(nullptr, 0), 1);
	EXPECT_EQ(flow.GetCount(), 2);
	EXPECT_EQ(*flow.GetCountPtr(), 2);
	EXPECT_EQ(dir.Read("DialogRsp.con"), Header(0, 2));
	EXPECT_TRUE(flow.Truncate(0x01020304));
	EXPECT_EQ(dir.Read("DialogRsp.con"), Header(0, 0x01020304));
}

TEST(PelkoUserFlow, ReloadKeepsPhaseAndCountAndAPhaseChangeResets)
{
	CTempDir dir;
	dir.Write("Private.con", Header(7000, 123) + "tail");
	{
		CPelkoUserFlow flow;
		ASSERT_TRUE(flow.OpenFile("Private", dir.Prefix().c_str(), true));
		EXPECT_EQ(flow.GetCommPhaseNo(), 7000);
		EXPECT_EQ(flow.GetCount(), 123);
		flow.SetCommPhaseNo(7000);
		EXPECT_EQ(flow.GetCount(), 123) << "the same phase changes nothing";
		flow.SetCommPhaseNo(7001);
		EXPECT_EQ(flow.GetCount(), 0);
		flow.Append(nullptr, 0);
	}
	// Bytes behind the header are neither read nor written.
	EXPECT_EQ(dir.Read("Private.con"), Header(7001, 1) + "tail");

	// Without reload the file is reset.
	CPelkoUserFlow flow;
	ASSERT_TRUE(flow.OpenFile("Private", dir.Prefix().c_str(), false));
	EXPECT_EQ(flow.GetCount(), 0);
	EXPECT_EQ(flow.GetCommPhaseNo(), 0);
	EXPECT_EQ(dir.Read("Private.con").substr(0, 6), Header(0, 0));
}

TEST(PelkoUserFlow, CutHeaderIsANewFlow)
{
	CTempDir dir;
	for (int len = 0; len <= 5; len++) {
		std::string name = "Cut" + std::to_string(len);
		dir.Write(name + ".con", Header(0x1b58, 0x7b).substr(0, static_cast<size_t>(len)));
		CPelkoUserFlow flow;
		ASSERT_TRUE(flow.OpenFile(name.c_str(), dir.Prefix().c_str(), true));
		EXPECT_EQ(flow.GetCommPhaseNo(), 0) << len;
		EXPECT_EQ(flow.GetCount(), 0) << len;
		EXPECT_EQ(dir.Read(name + ".con"), Header(0, 0)) << len;
	}
}

// The library counts from 0 up; a negative count (the login's control values
// -1 quick and -2 none among them) is a damaged file, which starts anew.
TEST(PelkoUserFlow, NegativeCountIsADamagedFile)
{
	CTempDir dir;
	struct Case {
		unsigned int stored;
		int count;
		unsigned short phase;
		bool said;
	} cases[] = {
		{0xFFFFFFFEu, 0, 0, true},
		{0xFFFFFFFFu, 0, 0, true},
		{0x80000000u, 0, 0, true},
		{0x7FFFFFFFu, 0x7FFFFFFF, 7000, false},
		{0u, 0, 7000, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stored);
		dir.Write("Public.con", Header(7000, c.stored) + "tail");
		CStdoutCapture out;
		CPelkoUserFlow flow;
		ASSERT_TRUE(flow.OpenFile("Public", dir.Prefix().c_str(), true));
		std::string said = out.Finish();
		EXPECT_EQ(flow.GetCount(), c.count);
		EXPECT_EQ(flow.GetCommPhaseNo(), c.phase);
		EXPECT_EQ(dir.Read("Public.con"), Header(c.phase, static_cast<unsigned int>(c.count)) + "tail");
		if (c.said) {
			EXPECT_EQ(said, "CFlow file " + dir.Prefix() + "Public.con holds the count " +
						 std::to_string(static_cast<int>(c.stored)) + ", starts as a new flow\n");
		} else {
			EXPECT_EQ(said, "");
		}
	}
}

// A flow file is opened at its name only. In a flow folder that others may
// write, a symbolic link there could point at any file the process may write:
// it is refused, and nothing behind it is read, written or created; so is
// anything at the name but a regular file.
TEST(PelkoUserFlow, ALinkOrAnythingButARegularFileAtTheNameIsRefused)
{
	CTempDir dir;
	CTempDir outside;
	outside.Write("victim", "precious bytes");
	struct Case {
		const char *what;
		std::function<int(const std::string &)> make;
	} cases[] = {
		{"link to a file elsewhere",
		 [&](const std::string &at) { return symlink((outside.Prefix() + "victim").c_str(), at.c_str()); }},
		{"dangling link", [&](const std::string &at) { return symlink((outside.Prefix() + "made").c_str(), at.c_str()); }},
		{"link to /dev/null", [](const std::string &at) { return symlink("/dev/null", at.c_str()); }},
		{"FIFO", [](const std::string &at) { return mkfifo(at.c_str(), 0600); }},
	};
	std::string at = dir.Prefix() + "TradingDay.con";
	for (const Case &c : cases) {
		for (bool reload : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (reload ? ", reload" : ""));
			unlink(at.c_str());
			ASSERT_EQ(c.make(at), 0);
			struct stat before;
			ASSERT_EQ(lstat(at.c_str(), &before), 0);
			CStdoutCapture out;
			CPelkoUserFlow flow;
			bool opened = flow.OpenFile("TradingDay", dir.Prefix().c_str(), reload);
			EXPECT_EQ(out.Finish(), "can not open CFlow file\n");
			EXPECT_FALSE(opened);
			EXPECT_FALSE(flow.IsOpen());
			EXPECT_EQ(flow.GetCommPhaseNo(), 0) << "nothing is read through the name";
			EXPECT_EQ(outside.Read("victim"), "precious bytes");
			EXPECT_FALSE(outside.Exists("made"));
			struct stat after;
			ASSERT_EQ(lstat(at.c_str(), &after), 0);
			EXPECT_EQ(after.st_mode, before.st_mode) << "what is at the name stays";
		}
	}

	// A link among the folders of the prefix is followed as ever.
	ASSERT_EQ(symlink(outside.Path().c_str(), (dir.Prefix() + "folder").c_str()), 0);
	CPelkoUserFlow flow;
	EXPECT_TRUE(flow.OpenFile("DialogRsp", (dir.Prefix() + "folder/").c_str(), false));
	EXPECT_EQ(outside.Read("DialogRsp.con"), Header(0, 0));
}

TEST(PelkoUserFlow, TopicFlowIsNamedByHexId)
{
	CTempDir dir;
	CPelkoUserFlow flow(0xAB, dir.Prefix().c_str(), true);
	EXPECT_TRUE(flow.IsOpen());
	EXPECT_TRUE(dir.Exists("000000ab.con"));
}

TEST(PelkoUserFlow, UnusablePathsAreRefusedNotCut)
{
	CTempDir dir;
	{
		CStdoutCapture out;
		CPelkoUserFlow flow;
		EXPECT_FALSE(flow.OpenFile("DialogRsp", (dir.Prefix() + "missing/").c_str(), false));
		EXPECT_FALSE(flow.IsOpen());
		EXPECT_NE(out.Finish().find("can not open CFlow file"), std::string::npos);
	}
	// A path over 200 characters whose first 200 would name a file in the
	// directory: nothing may be created there.
	std::string longPrefix = dir.Prefix() + std::string(200, 'p');
	CStdoutCapture out;
	CPelkoUserFlow flow;
	EXPECT_FALSE(flow.OpenFile("DialogRsp", longPrefix.c_str(), false));
	EXPECT_NE(out.Finish().find("can not open CFlow file"), std::string::npos);
	std::string cut = longPrefix.substr(dir.Prefix().size(), 200 - dir.Prefix().size());
	EXPECT_FALSE(dir.Exists(cut));
}

TEST(PelkoUserFlowDeathTest, GetIsABrokenInvariant)
{
	CTempDir dir;
	CPelkoUserFlow flow;
	ASSERT_TRUE(flow.OpenFile("Q", dir.Prefix().c_str(), false));
	char buffer[8];
	EXPECT_EXIT(
		{
			// The report goes to standard output; the check reads standard error.
			fflush(stdout);
			dup2(2, 1);
			flow.Get(0, buffer, sizeof(buffer));
		},
		::testing::KilledBySignal(SIGILL), "RuntimeError:Can't use this function - CPelkoUserFlow::Get");
}

TEST(PelkoFtdcUserDialogFlow, RefusesTheRequestBeyondTheCapacityAndDropsWhatIsRead)
{
	CPelkoFtdcUserDialogFlow queue;
	char request[64] = "request";
	for (int i = 0; i < REQUEST_QUEUE_CAPACITY; i++)
		ASSERT_EQ(queue.Append(request, sizeof(request)), i);
	EXPECT_EQ(queue.Append(request, sizeof(request)), -1);
	EXPECT_EQ(queue.GetCount(), REQUEST_QUEUE_CAPACITY);
	EXPECT_EQ(queue.GetPendingCount(), REQUEST_QUEUE_CAPACITY);

	// The publisher reads the first one: it leaves the queue and frees room.
	char buffer[64];
	EXPECT_EQ(queue.Get(0, buffer, sizeof(buffer)), 64);
	EXPECT_STREQ(buffer, "request");
	EXPECT_EQ(queue.GetPendingCount(), REQUEST_QUEUE_CAPACITY - 1);
	EXPECT_EQ(queue.Append(request, sizeof(request)), REQUEST_QUEUE_CAPACITY);
	EXPECT_EQ(queue.Append(request, sizeof(request)), -1);
	EXPECT_EQ(queue.GetCount(), REQUEST_QUEUE_CAPACITY + 1);
}

// The layer under the FTDC layer: keeps what it is given, and refuses the
// pushes whose numbers (from 0) are listed.
class CRefusingLayer : public CProtocol
{
public:
	CRefusingLayer(CReactor *pReactor, std::vector<int> refused)
		: CProtocol(pReactor, 0, nullptr, nullptr), m_refused(refused)
	{
	}
	int Push(CPackage *pPackage, CProtocol *) override
	{
		int n = m_nPushes++;
		for (int r : m_refused)
			if (r == n)
				return -1;
		std::string ftdc(pPackage->m_pHead, pPackage->Length());
		m_sent.push_back({Rd32(ftdc, 8), Rd32(ftdc, 4)});
		return 0;
	}

	struct CSent
	{
		unsigned sequenceNumber;
		unsigned transactionId;
		bool operator==(const CSent &o) const
		{
			return sequenceNumber == o.sequenceNumber && transactionId == o.transactionId;
		}
	};
	std::vector<CSent> m_sent;

private:
	std::vector<int> m_refused;
	int m_nPushes = 0;
};

void PrintTo(const CRefusingLayer::CSent &s, std::ostream *os)
{
	*os << "{" << s.sequenceNumber << ", 0x" << std::hex << s.transactionId << std::dec << "}";
}

// A request whose send fails is gone from the queue (reading it removed it):
// the pass ends, and the next pass goes on with the requests behind it.
TEST(PelkoFtdcUserDialogFlow, PublishingGoesOnBehindARequestWhoseSendFailed)
{
	CSelectReactor reactor;
	CPelkoFtdcUserDialogFlow queue;
	CRefusingLayer lower(&reactor, {2, 3});
	CFTDCProtocol ftdc(&reactor);
	ftdc.AttachLower(&lower, 1);
	for (unsigned i = 0; i < 6; i++)
	{
		CFtdcSpec spec;
		spec.tid = 0x4000 + i;
		std::string request = FtdcPackage(spec, Field(0x1001, "request"));
		ASSERT_EQ(queue.Append(&request[0], (int)request.size()), (int)i);
	}
	ftdc.Publish(&queue, 1, 0);
	typedef CRefusingLayer::CSent S;

	ftdc.PublishSend();  // the third request's send fails
	EXPECT_EQ(lower.m_sent, (std::vector<S>{{1, 0x4000}, {2, 0x4001}}));
	ftdc.PublishSend();  // the fourth's too
	EXPECT_EQ(lower.m_sent.size(), 2u);
	ftdc.PublishSend();
	EXPECT_EQ(lower.m_sent, (std::vector<S>{{1, 0x4000}, {2, 0x4001}, {5, 0x4004}, {6, 0x4005}}));
	EXPECT_EQ(queue.GetPendingCount(), 0);

	// A request queued later leaves with the next pass.
	CFtdcSpec spec;
	spec.tid = 0x4100;
	std::string request = FtdcPackage(spec, Field(0x1001, "later"));
	queue.Append(&request[0], (int)request.size());
	ftdc.PublishSend();
	ASSERT_EQ(lower.m_sent.size(), 5u);
	EXPECT_EQ(lower.m_sent.back(), (S{7, 0x4100}));
}

} // namespace

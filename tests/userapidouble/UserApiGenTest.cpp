// The generator refuses user API tables that contradict themselves or the
// field catalogue: each case copies the project's tables, breaks one thing
// and runs the generator's check, which names the file and line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SourceTree.h"

namespace fs = std::filesystem;

namespace {

// The project's root.
const fs::path g_Root = SourceTreeRoot();

// Reads the whole file in binary mode, so line endings and bytes reach Edit unchanged.
std::string ReadFile(const fs::path &p)
{
	std::ifstream in(p, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// status holds the generator's exit code, or -1 when popen failed or the process did not exit
// normally. output holds standard output and standard error merged.
struct GenResult {
	int status;
	std::string output;
};

class UserApiGen : public ::testing::Test
{
protected:
	// Every entry of the project's table directory is copied into a fresh temporary directory, so
	// edits never change the project's own tables.
	void SetUp() override
	{
		char name[] = "/tmp/userapigen-XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		m_Dir = name;
		for (const auto &e : fs::directory_iterator(g_Root / "source/userapi/tables"))
			fs::copy(e.path(), m_Dir / e.path().filename());
	}

	void TearDown() override
	{
		if (!m_Dir.empty())
			fs::remove_all(m_Dir);
	}

	// Replaces the first occurrence of the text in one table file.
	void Edit(const std::string &file, const std::string &from, const std::string &to)
	{
		// Only the first match is replaced. If the text is not found, ASSERT fails the test but
		// returns only from Edit, so the caller still runs Check afterwards.
		fs::path p = m_Dir / file;
		std::string text = ReadFile(p);
		size_t at = text.find(from);
		ASSERT_NE(at, std::string::npos) << from;
		text.replace(at, from.size(), to);
		// The temporary stream is flushed and closed at the end of this statement, so the
		// following Check reads the edited text.
		std::ofstream(p, std::ios::binary) << text;
	}

	GenResult Check()
	{
		// The generator is run in check mode, given the field catalogue directory and the copied
		// tables. 2>&1 sends its error messages into the captured output as well.
		std::string cmd = "/usr/bin/python3 '" + (g_Root / "tools/ftdgen.py").string() +
			"' --data '" + (g_Root / "source/ftd").string() + "' --userapi '" + m_Dir.string() +
			"' --check 2>&1";
		GenResult r{-1, ""};
		FILE *p = popen(cmd.c_str(), "r");
		if (p == nullptr)
			return r;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			r.output.append(buf, n);
		int status = pclose(p);
		// pclose returns a wait status, not the exit code. WIFEXITED and WEXITSTATUS extract the
		// code, and -1 stands for any other ending.
		r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return r;
	}

	fs::path m_Dir;
};

// The unedited tables must pass with exit code 0 and print nothing at all, so even a warning fails
// this test.
TEST_F(UserApiGen, AcceptsTheProjectTables)
{
	GenResult r = Check();
	EXPECT_EQ(r.status, 0) << r.output;
	EXPECT_EQ(r.output, "");
}

TEST_F(UserApiGen, RefusesInconsistentTables)
{
	struct Case {
		const char *what;
		const char *file;
		const char *from;
		const char *to;
		const char *message;
	};
	// Each from string copies the tables' exact column spacing, so it matches only while the table
	// files keep that layout. Some messages name a different file than the one edited; for
	// example, changing the incoming id 0x401F is reported at requests.txt:36, where the request
	// it answers is declared.
	const Case cases[] = {
		{"repeated request id", "requests.txt", "ReqQryTrade                                0x8002",
			"ReqQryTrade                                0x8000",
			"requests.txt:206: transaction id 0x8000 of ReqQryTrade repeated (first at"},
		{"slot gap", "requests.txt", "\n25   ReqForceUserExit", "\n26   ReqForceUserExit",
			"requests.txt:18: request ReqForceUserExit has slot 26, expected 25"},
		{"record type outside the catalogue", "requests.txt", "CPelkoFtdcQryTradeField",
			"CPelkoFtdcQryTradesField",
			"requests.txt:206: record type of ReqQryTrade, CPelkoFtdcQryTradesField is not in the field catalogue"},
		{"query on the dialog flow", "requests.txt", "0x8002   query ", "0x8002   dialog",
			"requests.txt:206: ReqQryTrade is queued by dialog, expected query"},
		{"special answer id", "incoming.txt", "0x401F   rsp     OnRspRemoveParkedOrder",
			"0x401E   rsp     OnRspRemoveParkedOrder",
			"requests.txt:36: no incoming id 0x401F answers ReqRemoveParkedOrder (0x401D)"},
		{"answer to another request", "incoming.txt", "0x8003   rsp     OnRspQryTrade   ",
			"0x8003   rsp     OnRspQryOrder   ",
			"incoming.txt:215: 0x8003 answers ReqQryTrade (0x8002) and must call OnRspQryTrade, not OnRspQryOrder"},
		{"record twin of another callback", "incoming.txt", "OnRspQryTrade                              CFTDTradeField",
			"OnRspQryTrade                              CFTDOrderField",
			"incoming.txt:215: 0x8003 reads CFTDOrderField, but OnRspQryTrade takes CPelkoFtdcTradeField"},
		{"field type outside the catalogue", "incoming.txt", "CFTDTradeField", "CFTDTradesField",
			"incoming.txt:215: field type CFTDTradesField of 0x8003 is not in the field catalogue"},
		{"callback without id", "incoming.txt", "0x8003   rsp     OnRspQryTrade", "0x8003   none    -",
			"callbacks.txt:207: no incoming id calls OnRspQryTrade"},
		{"ids out of order", "incoming.txt", "0x8003   rsp", "0x7003   rsp",
			"incoming.txt:215: 0x7003 follows 0x8001: the ids are in increasing order"},
		{"unknown engine operation", "incoming.txt", "engine  OnIntlRtnDissemination",
			"engine  OnIntlRtnDisseminations",
			"names OnIntlRtnDisseminations, which is no engine operation"},
		{"callback slot", "callbacks.txt", "\n197  OnRspQryTrade", "\n198  OnRspQryTrade",
			"callbacks.txt:207: callback OnRspQryTrade has slot 198, expected 197"},
		{"missing request", "requests.txt", "213  ReqQryTrade                                0x8002   query          CPelkoFtdcQryTradeField\n",
			"", "the tables give 338 requests, the interface has 339"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Calling TearDown and then SetUp gives each case a fresh copy, so one case's edit never
		// carries into the next. The fixture's own TearDown still runs once after the last case.
		TearDown();
		SetUp();
		Edit(c.file, c.from, c.to);
		GenResult r = Check();
		EXPECT_EQ(r.status, 1);
		// Exit code 1 marks a refusal. The message is only searched for as a substring, so text
		// such as "(first at" leaves the rest of that line open.
		EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
	}
}

}

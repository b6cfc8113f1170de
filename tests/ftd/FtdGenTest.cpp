// The catalogue generator refuses tables that contradict themselves: each case
// copies the project's tables, breaks one thing and runs the generator's check.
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

// Reads the whole file byte for byte, with no newline translation, so an edit and its rewrite keep
// the table's exact bytes.
std::string ReadFile(const fs::path &p)
{
	std::ifstream in(p, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// status is the generator's exit code, or -1 when it could not be started or did not exit
// normally; output holds its stdout and stderr together.
struct GenResult {
	int status;
	std::string output;
};

class FtdGen : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char name[] = "/tmp/ftdgen-XXXXXX";
		// mkdtemp rewrites the six X's of name in place, so name then holds the path of the
		// directory it created.
		ASSERT_NE(mkdtemp(name), nullptr);
		m_Dir = name;
		// Each run gets a private copy of typedefs.txt and of every fields table, so an edit never
		// touches the project's own tables.
		fs::copy(g_Root / "source/ftd/typedefs.txt", m_Dir / "typedefs.txt");
		fs::create_directory(m_Dir / "fields");
		for (const auto &e : fs::directory_iterator(g_Root / "source/ftd/fields"))
			fs::copy(e.path(), m_Dir / "fields" / e.path().filename());
	}

	void TearDown() override
	{
		if (!m_Dir.empty())
			fs::remove_all(m_Dir);
	}

	// Replaces the first occurrence of the text in one table file.
	void Edit(const std::string &file, const std::string &from, const std::string &to)
	{
		fs::path p = m_Dir / file;
		std::string text = ReadFile(p);
		size_t at = text.find(from);
		// A from text absent in the copy records a failure naming it and returns from Edit without
		// writing anything.
		ASSERT_NE(at, std::string::npos) << from;
		// Only the first occurrence changes: replacing one id leaves any later copy of that text
		// as it was.
		text.replace(at, from.size(), to);
		// The temporary stream truncates the file and writes the edited text back when it is
		// destroyed at the end of the statement.
		std::ofstream(p, std::ios::binary) << text;
	}

	GenResult Check()
	{
		// Paths are wrapped in single quotes for the shell, and 2>&1 folds the generator's error
		// messages into the captured output.
		std::string cmd = "/usr/bin/python3 '" + (g_Root / "tools/ftdgen.py").string() +
			"' --data '" + m_Dir.string() + "' --check 2>&1";
		GenResult r{-1, ""};
		FILE *p = popen(cmd.c_str(), "r");
		if (p == nullptr)
			return r;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			r.output.append(buf, n);
		int status = pclose(p);
		// A run ended by a signal yields -1, which matches neither the 0 nor the 1 the tests
		// expect.
		r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return r;
	}

	fs::path m_Dir;
};

const char *const kSession = "fields/01-session-login-transfer.txt";

TEST_F(FtdGen, AcceptsTheProjectTables)
{
	GenResult r = Check();
	EXPECT_EQ(r.status, 0) << r.output;
	// Tables that agree must pass silently: any warning text fails the test even when the exit
	// code is 0.
	EXPECT_EQ(r.output, "");
}

TEST_F(FtdGen, RefusesInconsistentTables)
{
	struct Case {
		const char *what;
		const char *file;
		const char *from;
		const char *to;
		const char *message;
	};
	// Each case holds a label, a table file relative to the copy, the text to replace, its
	// replacement and a substring the output must contain.
	const Case cases[] = {
		{"body size", kSession, "  body        6\n", "  body        7\n",
			"members of CFTDDisseminationField add up to 6 bytes, the stated body is 7"},
		{"id beyond 16 bits", kSession, "0x1001", "0x11001",
			"id 0x11001 of CFTDDisseminationField does not fit 16 bits"},
		{"second type on an id", kSession, "0x1002", "0x1001",
			"id 0x1001 is used by CFTDDisseminationField, CFTDReqUserLoginField"},
		{"third type on the shared id", kSession, "0x1002", "0x4022",
			"id 0x4022 is used by CFTDReqUserLoginField, CFTDQrySecAgentTradeInfoField, CFTDUserSystemInfoField"},
		{"retired member numbering", kSession, "public reserve1", "public reserve2",
			"retired member OldClientIPAddress of CFTDReqUserLoginField must be public reserve1, not reserve2"},
		{"unknown typedef", kSession, "TPelkoFtdcSequenceNoType", "TPelkoFtdcSequenceNumberType",
			"member SequenceNo of CFTDDisseminationField names the unknown typedef TPelkoFtdcSequenceNumberType"},
		{"typedef of another kind", kSession, "4  TPelkoFtdcSequenceNoType", "4  TPelkoFtdcSequenceSeriesType",
			"member SequenceNo of CFTDDisseminationField is int, its typedef TPelkoFtdcSequenceSeriesType is short"},
		{"typedef of another width", kSession, "9  TPelkoFtdcDateType", "9  TPelkoFtdcBrokerIDType",
			"member TradingDay of CFTDReqUserLoginField is char[9], its typedef TPelkoFtdcBrokerIDType is char[11]"},
		{"width against kind", kSession, "int          4  TPelkoFtdcSequenceNoType", "int          5  TPelkoFtdcSequenceNoType",
			"member SequenceNo of kind int has width 5, expected 4"},
		{"missing typedef", "typedefs.txt", "TPelkoFtdcAMLSiteType                         char[10]\n", "",
			"the tables give 799 typedefs, the catalogue has 800"},
		{"missing public twin", kSession, "public      CPelkoFtdcUserLogoutField", "public      none",
			"the tables give 386 public structures, the catalogue has 387"},
		{"binary single char", "typedefs.txt", "TPelkoFtdcAMLCheckStatusType                  char\n",
			"TPelkoFtdcAMLCheckStatusType                  char  binary\n",
			"only a char array can be binary, not TPelkoFtdcAMLCheckStatusType"},
		{"other typedef attribute", "typedefs.txt", "char[301]  binary", "char[301]  bytes",
			"expected \"<typedef> <kind> [binary]\""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// TearDown then SetUp restores fresh copies, so each case breaks exactly one thing; the
		// fixture's own TearDown removes the last copy.
		TearDown();
		SetUp();
		Edit(c.file, c.from, c.to);
		GenResult r = Check();
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
	}
}

}

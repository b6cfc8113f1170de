/*
 * Checks the error reports and path helpers. ReportDesignError and RUNTIME_ERROR print a one-line
 * message with line and file to standard output and end the process with SIGILL. CDesignError
 * keeps the message and its location, convertPath rewrites separators into a bounded buffer, and
 * mfopen opens paths written that way.
 */
#include "DesignError.h"
#include "FilePath.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The reports go to standard output; death tests read standard error.
void StdoutToStderr()
{
	fflush(stdout);
	dup2(2, 1);
}

// This handler is registered inside the death test. Its text on standard error would break the
// anchored pattern, so the report must end the process without running exit handlers.
void ExitHandlerMustNotRun()
{
	fprintf(stderr, "exit handler ran\n");
}

TEST(DesignErrorDeathTest, ReportPrintsTheLineAndStopsByTrap)
{
	EXPECT_EXIT(
		{
			StdoutToStderr();
			atexit(ExitHandlerMustNotRun);
			ReportDesignError("x", 12, "a");
		},
		::testing::KilledBySignal(SIGILL), "^DesignError:x in line 12 of file a\n$");
}

TEST(DesignErrorDeathTest, RuntimeReportAndMacroNameThisFile)
{
	EXPECT_EXIT(
		{
			StdoutToStderr();
			RUNTIME_ERROR("Insufficient buffer length while reading CFlow");
		},
		::testing::KilledBySignal(SIGILL),
		"RuntimeError:Insufficient buffer length while reading CFlow in line [0-9]+ of file .*DesignErrorTest.cpp");
}

TEST(DesignError, KeepsItsOwnCopyOfTheMessageAndTheFilePointer)
{
	char msg[] = "broken";
	const char *file = "somewhere.cpp";
	// The message is copied, so changing msg afterwards leaves GetMsg unchanged; the file pointer
	// is kept exactly as passed.
	CDesignError *e = new CDesignError(msg, const_cast<char *>(file), 7);
	msg[0] = 'X';
	EXPECT_STREQ(e->GetMsg(), "broken");
	EXPECT_EQ(e->GetFile(), file);
	EXPECT_EQ(e->GetLineNo(), 7);
	delete e;

	CRuntimeError r("r", "f", 3);
	EXPECT_STREQ(r.GetMsg(), "r");
	EXPECT_EQ(r.GetLineNo(), 3);
}

TEST(FilePath, ConvertPath)
{
	struct Case {
		std::string in, out;
	} cases[] = {
		{"abc.DEF 12:x", "abc.DEF 12:x"},
		{"a\\b/c$d", "a/b/c/d"},
		{"", ""},
		{std::string(250, 'q'), std::string(200, 'q')},
		{std::string(199, 'q') + "\\\\", std::string(199, 'q') + "/"},
	};
	for (const Case &c : cases) {
		char dst[MAX_PATH_LENGTH + 1];
		// Filling dst with 'Z' first shows that convertPath writes its own terminator. Backslashes
		// and '$' become '/', and output stops at 200 characters, so 250 'q's give 200.
		memset(dst, 'Z', sizeof(dst));
		convertPath(dst, c.in.c_str());
		EXPECT_EQ(std::string(dst), c.out) << c.in;
	}
}

class MfopenTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/mfopenXXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		m_dir = tmpl;
	}
	void TearDown() override
	{
		std::string cmd = "rm -rf '" + m_dir + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}
	std::string m_dir;
};

TEST_F(MfopenTest, BackslashesOpenThePathWrittenWithSlashes)
{
	std::string winPath = m_dir + "\\DialogRsp.con";
	FILE *f = mfopen(winPath.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	fclose(f);
	EXPECT_EQ(access((m_dir + "/DialogRsp.con").c_str(), F_OK), 0);

	// mfopen returns null when the directory does not exist.
	EXPECT_EQ(mfopen((m_dir + "/missing/x.con").c_str(), "wb"), nullptr);
}

TEST_F(MfopenTest, PathLongerThanTheBufferIsRefusedNotTruncated)
{
	std::string prefix = m_dir + "/";
	std::string path200 = prefix + std::string(200 - prefix.size(), 'n');
	ASSERT_EQ(path200.size(), 200u);
	FILE *f = mfopen(path200.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	fclose(f);

	std::string path201 = path200 + "x";
	errno = 0;
	// A 201-character path is refused with ENAMETOOLONG rather than cut to 200, which would open
	// the existing 200-character file.
	EXPECT_EQ(mfopen(path201.c_str(), "wb"), nullptr);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_NE(access(path201.c_str(), F_OK), 0);
}

}

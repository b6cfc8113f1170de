/*
 * Checks the logger's formatted output forms through a recording subclass, which keeps each call
 * of the virtual output as a level and text pair. It also checks the process-wide standard logger
 * through captured standard output.
 */
#include "CLogger.h"
#include "RecordingLogger.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

char g_szXd[] = "x=%d";
char g_szPlain[] = "plain %s";

typedef std::vector<std::pair<int, std::string>> Calls;

TEST(Logger, IndentedFormStartsWithLineEndAndTabs)
{
	struct Case {
		int indent;
		std::string text;
	} cases[] = {
		{2, "\n\t\tx=5"},
		{0, "\nx=5"},
		{-3, "\nx=5"},
	};
	// Indent 2 gives four calls: the line end, two tabs and the text. Indents 0 and -3 give only
	// the line end and the text.
	for (const Case &c : cases) {
		CRecordingLogger log;
		log.output(c.indent, 3, "x=%d", 5);
		EXPECT_EQ(log.Text(), c.text) << c.indent;
		// The line end, each tab and the text go through the virtual output.
		ASSERT_EQ(log.m_calls.size(), (size_t)(2 + (c.indent > 0 ? c.indent : 0)));
		for (const auto &call : log.m_calls)
			EXPECT_EQ(call.first, 3);
		EXPECT_EQ(log.m_calls.front().second, "\n");
		EXPECT_EQ(log.m_calls.back().second, "x=5");
	}
}

TEST(Logger, LevelLessFormWritesAtLevelSeven)
{
	CRecordingLogger direct, levelLess;
	direct.output(7, g_szXd, 42);
	levelLess.output("x=%d", 42);
	EXPECT_EQ(levelLess.m_calls, direct.m_calls);
	EXPECT_EQ(levelLess.m_calls, (Calls{{7, "x=42"}}));
}

TEST(Logger, ArgumentTextIsNeverReadAsAFormat)
{
	// Each form must copy this argument's conversion signs verbatim into its output.
	const char *hostile = "%n%s%x%%%p";
	CRecordingLogger log;
	log.output(1, 2, "[%s]", hostile);
	log.output("<%s>", hostile);
	log.output(4, "{%s}", hostile);
	EXPECT_EQ(log.Text(), std::string("\n\t[") + hostile + "]<" + hostile + ">{" + hostile + "}");
}

TEST(Logger, LongTextArrivesWhole)
{
	std::string big(10000, 'q');
	big += "end";
	CRecordingLogger log;
	// The indented call with indent 0 makes two calls, so index 1 holds its text and index 2 holds
	// the level-less call's text.
	log.output(0, 7, "%s|%d", big.c_str(), 9);
	log.output("%s", big.c_str());
	EXPECT_EQ(log.m_calls[1].second, big + "|9");
	EXPECT_EQ(log.m_calls[2].second, big);
}

TEST(StdLogger, IsTheProcessWideInstanceFromLoad)
{
	EXPECT_EQ(CLogger::GetInstance(), &CStdLogger::m_stdLogger);
	EXPECT_EQ(CLogger::m_pInstance, &CStdLogger::m_stdLogger);
}

TEST(StdLogger, WritesEveryLevelAlikeToStandardOutput)
{
	CLogger *log = CLogger::GetInstance();
	CStdoutCapture capture;
	log->output(0, g_szPlain, "a");
	log->output(7, g_szPlain, "b");
	log->output(1000, g_szPlain, "c");
	log->output(2, 1000, "%s", "%d%s");
	log->output("|%d", -1);
	std::string out = capture.Finish();
	// Levels 0, 7 and 1000 print alike, indent 2 adds a line end and two tabs, and the %d%s
	// argument stays literal.
	EXPECT_EQ(out, "plain aplain bplain c\n\t\t%d%s|-1");
}

}

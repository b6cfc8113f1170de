// test-label: threads
#include "monitorIndex.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One captured probe call. hasName tells a null name from an empty one, because name is stored as
// an empty string when the name is null.
struct Message
{
	void *pContext;
	int nContext;
	bool hasName;
	std::string name;
	std::string value;
};

// Records every output call and can run a hook after each one; the thread test uses the hook to
// pause a pass at a chosen index.
class FakeProbeLogger : public CProbeLogger
{
public:
	// The context pair set here is what SendProbeMessage and SendPercentageProbeMessage hand to
	// output, as the first test checks.
	FakeProbeLogger(void *pContext = nullptr, int nContext = 0)
	{
		m_pContext = pContext;
		m_nContext = nContext;
	}
	void output(void *pContext, int nContext, const char *name, const char *value) override
	{
		m_messages.push_back({pContext, nContext, name != nullptr, name ? name : "", value});
		if (m_onOutput)
			m_onOutput(name ? name : "");
	}
	// The values sent under one name, in order.
	std::vector<std::string> Values(const std::string &name) const
	{
		std::vector<std::string> out;
		for (const Message &m : m_messages) {
			if (m.hasName && m.name == name)
				out.push_back(m.value);
		}
		return out;
	}
	// The names of the messages whose name is in the given set, in order.
	std::vector<std::string> NamesAmong(const std::vector<std::string> &names) const
	{
		std::vector<std::string> out;
		// Messages are walked in the outer loop, so the result keeps the order of sending rather
		// than the order of the given set.
		for (const Message &m : m_messages) {
			for (const std::string &n : names) {
				if (m.hasName && m.name == n)
					out.push_back(n);
			}
		}
		return out;
	}

	std::vector<Message> m_messages;
	std::function<void(const std::string &)> m_onOutput;
};

typedef std::map<std::string, std::string> Params;

// Answers getValue from a fixed map, giving an empty text for a missing key. It logs each lookup
// as key/index so tests can count and order them.
class FakeParameterMap : public CParameterMap
{
public:
	FakeParameterMap(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
	const char *getValue(const char *key, int index) override
	{
		m_lookups.push_back(std::string(key) + "/" + std::to_string(index));
		std::map<std::string, std::string>::iterator it = m_values.find(key);
		// The returned pointer stays valid because only the constructor fills m_values.
		return it == m_values.end() ? "" : it->second.c_str();
	}
	std::map<std::string, std::string> m_values;
	std::vector<std::string> m_lookups;
};

// The scheduler's clock, set by the tests; counts its readings.
time_t g_now = 0;
// Lets tests count how often the scheduler reads the clock, as in the check-frequency test and the
// no-probe-logger case.
int g_clockReads = 0;
time_t TestClock()
{
	g_clockReads++;
	return g_now;
}

// This order is the left-to-right order of every switch string in the init tests, so UseNetIOLog
// is the sixth character and UseProcessLog the tenth.
bool *const g_switches[] = {&UseBizStatusLog, &UseBizOperationLog, &UseBizExceptionLog, &UseNetStatusLog,
	&UseNetConnectLog, &UseNetIOLog, &UseNetPackageLog, &UseNetCompressLog, &UseNetExceptionLog,
	&UseProcessLog};

// The ten switches as a string of 0 and 1, in declaration order.
std::string Switches()
{
	std::string s;
	for (bool *p : g_switches)
		s += *p ? '1' : '0';
	return s;
}

void SetSwitches(bool value)
{
	for (bool *p : g_switches)
		*p = value;
}

class MonitorIndexTest : public ::testing::Test
{
protected:
	// Every test starts from the same process-wide CMonitorIndex state. Frequency 1 and a
	// countdown of 1 make each handleOne read the clock, m_minNextTime 0 lets the first step run a
	// pass, and all ten switches start on.
	void SetUp() override
	{
		CMonitorIndex::setProbeLogger(&m_probe);
		CMonitorIndex::setTimeSource(TestClock);
		CMonitorIndex::setHandleCountCheckFrequncy(1);
		CMonitorIndex::m_handleCountWait = 1;
		CMonitorIndex::m_minNextTime = 0;
		CMonitorIndex::m_logLevel = 0;
		SetSwitches(true);
		g_now = 0;
		g_clockReads = 0;
	}
	// The fake probe dies with the fixture, so it is detached before any later pass could reach
	// it.
	void TearDown() override
	{
		CMonitorIndex::setProbeLogger(nullptr);
		CMonitorIndex::setTimeSource(nullptr);
	}
	// One scheduler step at the given time.
	void StepAt(time_t now)
	{
		g_now = now;
		CMonitorIndex::handleOne();
	}
	// The number of values sent under a name since m_messages was last cleared.
	size_t Reported(const std::string &name) const { return m_probe.Values(name).size(); }

	FakeProbeLogger m_probe;
};

TEST(ProbeLogger, MessageFormsCarryTheStoredValues)
{
	int context;
	FakeProbeLogger probe(&context, -7);
	probe.SendProbeMessage("s", "text");
	probe.SendProbeMessage("i", -42);
	probe.SendProbeMessage("d", 1.5);
	probe.SendPercentageProbeMessage("p", 0.125);
	probe.SendPercentageProbeMessage("q", 1.0 / 3);
	// A double far wider than a value text is cut at the text's end.
	probe.SendProbeMessage("big", 1e300);
	ASSERT_EQ(probe.m_messages.size(), 6u);
	const char *expected[][2] = {
		{"s", "text"}, {"i", "-42"}, {"d", "1.500000"}, {"p", "12.50%"}, {"q", "33.33%"}};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(probe.m_messages[i].pContext, &context);
		EXPECT_EQ(probe.m_messages[i].nContext, -7);
		EXPECT_EQ(probe.m_messages[i].name, expected[i][0]);
		EXPECT_EQ(probe.m_messages[i].value, expected[i][1]);
	}
	// 1e300 in fixed notation runs to hundreds of digits, so only MONITOR_VALUE_LENGTH minus one
	// characters arrive, and the first four of them are 1000.
	EXPECT_EQ(probe.m_messages[5].value.size(), (size_t)MONITOR_VALUE_LENGTH - 1);
	EXPECT_EQ(probe.m_messages[5].value.substr(0, 4), "1000");
}

TEST_F(MonitorIndexTest, EachKindReportsItsMessages)
{
	CIntMonitorIndex intIndex("KInt", 0);
	intIndex.setValue(-3);
	// Usage is the value over the capacity: 25 of 200 gives 12.50%, sent under KUsedUsage right
	// after KUsed.
	CIntUsageMonitorIndex usage("KUsed", 200, 0);
	usage.setValue(25);
	// A zero capacity still sends a usage message, and its value is inf%.
	CIntUsageMonitorIndex noCapacity("KNoCap", 0, 0);
	noCapacity.setValue(1);
	int watched = 30;
	// With a capacity, the pointer index sends only the share under its own name: 30 of 120 gives
	// 25.00%, and no plain value is sent.
	CIntPtrMonitorIndex share("KShare", &watched, 120, 0);
	// Without a capacity, it sends the pointed-to value read at report time, which is 31 after the
	// change below.
	CIntPtrMonitorIndex plain("KPlain", &watched, 0, 0);
	CBoolMonitorIndex flag("KFlag", true, 0);
	CBoolMonitorIndex off("KOff", false, 0);
	CStringMonitorIndex text("KText", "hello", 0);
	// Each report sends the amount added since the last report under the name and the running sum
	// under the name plus Total. For example, 3 and 4 give 7 and 7, then 5 gives 5 and 12, then
	// nothing added gives 0 and 12.
	CIntTotalMonitorIndex total("KCount", 0);
	CStringBufferMonitorIndex buffer("KBuf", "kept", 0);
	const char *texts[] = {"a", "", "c"};
	// Each entry goes under the name plus a one-based suffix, and an empty entry sends nothing. So
	// KArr.2 first appears once texts[1] becomes b, which shows the array is read at each report.
	CStringBufferArrayMonitorIndex array("KArr", texts, 3, 0);
	CFloatMonitorIndex real("KReal", 2.25, 0);

	intIndex.report(&m_probe);
	usage.report(&m_probe);
	noCapacity.report(&m_probe);
	share.report(&m_probe);
	watched = 31;
	plain.report(&m_probe);
	flag.report(&m_probe);
	off.report(&m_probe);
	text.report(&m_probe);
	text.setValue("changed");
	text.report(&m_probe);
	total.incValue(3);
	total.incValue(4);
	total.report(&m_probe);
	total.incValue(5);
	total.report(&m_probe);
	total.report(&m_probe);
	buffer.report(&m_probe);
	array.report(&m_probe);
	texts[1] = "b";
	array.report(&m_probe);
	real.report(&m_probe);

	struct Case
	{
		std::string name;
		std::vector<std::string> values;
	} cases[] = {
		{"KInt", {"-3"}},
		{"KUsed", {"25"}},
		{"KUsedUsage", {"12.50%"}},
		{"KNoCap", {"1"}},
		{"KNoCapUsage", {"inf%"}},
		{"KShare", {"25.00%"}},
		{"KPlain", {"31"}},
		{"KFlag", {"1"}},
		{"KOff", {"0"}},
		{"KText", {"hello", "changed"}},
		{"KCount", {"7", "5", "0"}},
		{"KCountTotal", {"7", "12", "12"}},
		{"KBuf", {"kept"}},
		{"KArr.1", {"a", "a"}},
		{"KArr.2", {"b"}},
		{"KArr.3", {"c", "c"}},
		{"KReal", {"2.250000"}},
	};
	size_t count = 0;
	for (const Case &c : cases) {
		EXPECT_EQ(m_probe.Values(c.name), c.values) << c.name;
		count += c.values.size();
	}
	EXPECT_EQ(m_probe.m_messages.size(), count) << "a kind sent a message it should not";
	// The usage and total messages follow the value message of their index.
	EXPECT_EQ(m_probe.m_messages[1].name, "KUsed");
	EXPECT_EQ(m_probe.m_messages[2].name, "KUsedUsage");
}

// Each report sends the watched value under Tatal plus the name and the rise since the last report
// under Increase plus the name. The rise is 0 when the last value was not positive or the value
// fell: 10 after 0 gives 0, 25 after 10 gives 15, and 20, -5 and 3 all give 0.
TEST_F(MonitorIndexTest, PerIntPtrReportsTheIncreaseOverAPositiveLastValue)
{
	int watched = 0;
	CPerIntPtrMonitorIndex per("Orders", &watched, 0);
	for (int value : {0, 10, 25, 20, -5, 3}) {
		watched = value;
		per.report(&m_probe);
	}
	EXPECT_EQ(m_probe.Values("TatalOrders"), (std::vector<std::string>{"0", "10", "25", "20", "-5", "3"}));
	EXPECT_EQ(m_probe.Values("IncreaseOrders"), (std::vector<std::string>{"0", "0", "15", "0", "0", "0"}));
	ASSERT_EQ(m_probe.m_messages.size(), 12u);
	EXPECT_EQ(m_probe.m_messages[0].name, "TatalOrders");
	EXPECT_EQ(m_probe.m_messages[1].name, "IncreaseOrders");
}

TEST_F(MonitorIndexTest, LongTextsAreCutAtTheirBuffers)
{
	// 150 characters, more than the 99 that an index keeps of its name.
	std::string longName(150, 'n');
	int watched = 1;
	CPerIntPtrMonitorIndex per(longName.c_str(), &watched, 0);
	per.report(&m_probe);
	ASSERT_EQ(m_probe.m_messages.size(), 2u);
	// The index keeps 99 characters of the name; the composed name holds 103.
	EXPECT_EQ(m_probe.m_messages[0].name, "Tatal" + std::string(98, 'n'));
	EXPECT_EQ(m_probe.m_messages[1].name, "Increase" + std::string(95, 'n'));

	m_probe.m_messages.clear();
	const char *texts[] = {"x"};
	CStringBufferArrayMonitorIndex array(longName.c_str(), texts, 1, 0);
	array.report(&m_probe);
	ASSERT_EQ(m_probe.m_messages.size(), 1u);
	// The array entry's name is cut at 111 characters, so the .1 suffix of a 150-character name is
	// lost entirely.
	EXPECT_EQ(m_probe.m_messages[0].name, std::string(111, 'n'));

	m_probe.m_messages.clear();
	std::string longText(300, 't');
	CStringBufferMonitorIndex buffer("B", longText.c_str(), 0);
	CIntUsageMonitorIndex usage(longName.c_str(), 1, 0);
	CIntTotalMonitorIndex total(longName.c_str(), 0);
	buffer.report(&m_probe);
	usage.report(&m_probe);
	total.report(&m_probe);
	ASSERT_EQ(m_probe.m_messages.size(), 5u);
	EXPECT_EQ(m_probe.m_messages[0].value, std::string(MONITOR_VALUE_LENGTH - 1, 't'));
	// The Usage and Total names are also cut at 99 characters, so after a 99-character base name
	// their suffixes vanish; messages 2 and 4 are those names.
	EXPECT_EQ(m_probe.m_messages[2].name, std::string(99, 'n'));
	EXPECT_EQ(m_probe.m_messages[4].name, std::string(99, 'n'));

	m_probe.m_messages.clear();
	// The level-1 report below is sent only because 1 does not exceed this level.
	CMonitorIndex::m_logLevel = 6;
	std::string longEvent(5000, 'e');
	CEventMonitor events("a", "b", "c");
	events.report(longEvent.c_str());
	events.report(7, "T", "%s", longEvent.c_str());
	events.report(1, std::string(5000, 'y').c_str(), "%s", "tail");
	ASSERT_EQ(m_probe.m_messages.size(), 3u);
	// Event lines are cut at 4095 characters. The words a b c and their spaces take six, which
	// leaves 4089 for the event text.
	EXPECT_EQ(m_probe.m_messages[0].value, "a b c " + std::string(4089, 'e'));
	EXPECT_EQ(m_probe.m_messages[1].value, std::string(4095, 'e'));
	// The level-7 form sends the text alone. In the level-1 form, the 5000-character type word
	// fills the whole line before the level and the text can follow.
	EXPECT_EQ(m_probe.m_messages[2].value, std::string(4095, 'y'));
}

TEST_F(MonitorIndexTest, ReportAllReportsRegisteredIndexesInOrderAndOnlyThose)
{
	CIntMonitorIndex first("RFirst", 20);
	// An index with period 0 or a negative period is never sent by reportAll, as the next check
	// shows.
	CIntMonitorIndex never("RNever", 0);
	CIntMonitorIndex negative("RNegative", -5);
	CIntMonitorIndex *middle = new CIntMonitorIndex("RMiddle", 36000);
	CIntMonitorIndex last("RLast", 5);
	const std::vector<std::string> names = {"RFirst", "RNever", "RNegative", "RMiddle", "RLast"};

	CMonitorIndex::reportAll();
	EXPECT_EQ(m_probe.NamesAmong(names), (std::vector<std::string>{"RFirst", "RMiddle", "RLast"}));

	// Removing a registered index keeps the order of the others; destroying an
	// unregistered one changes nothing.
	delete middle;
	{
		CIntMonitorIndex gone("RGone", 0);
	}
	m_probe.m_messages.clear();
	CMonitorIndex::reportAll();
	EXPECT_EQ(m_probe.NamesAmong(names), (std::vector<std::string>{"RFirst", "RLast"}));

	// reportAll leaves the schedule alone: the first pass still reports all.
	m_probe.m_messages.clear();
	// m_minNextTime is still 0 from SetUp, so this first step runs a pass in which every
	// registered index is due.
	StepAt(1001);
	EXPECT_EQ(m_probe.NamesAmong(names), (std::vector<std::string>{"RFirst", "RLast"}));

	// Nothing is reported without a probe logger.
	m_probe.m_messages.clear();
	CMonitorIndex::setProbeLogger(nullptr);
	CMonitorIndex::reportAll();
	StepAt(5000);
	EXPECT_TRUE(m_probe.m_messages.empty());
	// The count still holds only the read at 1001, so handleOne does not read the clock while no
	// probe logger is set.
	EXPECT_EQ(g_clockReads, 1);
}

TEST_F(MonitorIndexTest, ScheduleByPeriod)
{
	// Periods 20 and 60 come due at the next multiple of their period. 1020 is such a multiple for
	// both, and after S20's late report at 1061 its next due time is 1080.
	CIntMonitorIndex p20("S20", 20);
	CIntMonitorIndex p60("S60", 60);
	// Periods 61 and 36000 come due one period after their last report: 1001 plus 61 gives 1062,
	// 1062 plus 61 gives 1123, and 1001 plus 36000 gives 37001.
	CIntMonitorIndex p61("S61", 61);
	CIntMonitorIndex p36000("S36000", 36000);

	// At each time, the indexes reported in that step.
	struct Step
	{
		time_t now;
		std::vector<std::string> reported;
	} steps[] = {
		{1001, {"S20", "S60", "S61", "S36000"}},
		{1019, {}},
		{1020, {"S20", "S60"}},
		{1039, {}},
		{1040, {"S20"}},
		{1061, {"S20"}},
		{1062, {"S61"}},
		{1080, {"S20", "S60"}},
		{1122, {"S20"}},
		{1123, {"S61"}},
		{36999, {"S20", "S60", "S61"}},
		{37000, {"S20"}},
		{37001, {"S36000"}},
	};
	const std::vector<std::string> names = {"S20", "S60", "S61", "S36000"};
	// A step long past several due times, as at 36999, reports each overdue index only once,
	// because NamesAmong would list repeats.
	for (const Step &s : steps) {
		m_probe.m_messages.clear();
		StepAt(s.now);
		EXPECT_EQ(m_probe.NamesAmong(names), s.reported) << "at " << s.now;
	}
}

TEST_F(MonitorIndexTest, NewIndexWaitsForThePassTheMinimumLetsThrough)
{
	CIntMonitorIndex early("MEarly", 20);
	StepAt(1001);
	// After a pass the minimum is the earliest next due time, which is 1020 for the period-20
	// index.
	EXPECT_EQ(CMonitorIndex::m_minNextTime, 1020);
	// Made after that pass, due at once, but the pass at 1010 is not let
	// through: the minimum is still 1020.
	CIntMonitorIndex late("MLate", 7);
	m_probe.m_messages.clear();
	StepAt(1010);
	EXPECT_EQ(Reported("MLate"), 0u);
	StepAt(1020);
	EXPECT_EQ(Reported("MLate"), 1u);
	EXPECT_EQ(Reported("MEarly"), 1u);
	// 1020 is a multiple of 7 away from the next: 1022.
	EXPECT_EQ(CMonitorIndex::m_minNextTime, 1022);
}

TEST_F(MonitorIndexTest, CheckFrequencyReadsTheClockEveryNthCall)
{
	CIntMonitorIndex index("FIndex", 1);
	g_now = 2000;
	for (int i = 0; i < 3; i++) {
		g_now++;
		CMonitorIndex::handleOne();
	}
	// With frequency 1, each of the three calls reads the clock.
	EXPECT_EQ(g_clockReads, 3);

	// Takes effect when the current countdown ends: the next call still reads.
	CMonitorIndex::setHandleCountCheckFrequncy(5);
	g_clockReads = 0;
	std::vector<int> readsAfter;
	for (int i = 0; i < 11; i++) {
		g_now++;
		CMonitorIndex::handleOne();
		readsAfter.push_back(g_clockReads);
	}
	// The first call after the change ends the old countdown of 1 and reads the clock. After that
	// only every fifth call reads, at calls 6 and 11. FIndex, with period 1, is sent once per
	// read: 3 times above and 3 here make 6.
	EXPECT_EQ(readsAfter, (std::vector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}));
	EXPECT_EQ(Reported("FIndex"), 6u);
}

TEST_F(MonitorIndexTest, InitLogLevelTable)
{
	struct Case
	{
		const char *logLevel;
		int level;
		const char *switches; // UseBizStatus ... UseProcess
	} cases[] = {
		{"debug", 6, "1111111111"},
		{"info", 5, "1111110011"},
		{"critical", 2, "0010000010"},
		{"none", 0, "0000000000"},
		{"7", 6, "1111111111"},
		{"5x", 5, "1111110011"},
		{"3", 3, "0010000010"},
		{"1", 1, "0000000000"},
		{"0", 0, "0000000000"},
		{"99999999999999999999", 6, "1111111111"},
		{"verbose", 6, "1111111111"},
		{"-1", 6, "1111111111"},
	};
	// The level comes from a word or from leading digits: 5x reads as 5, 7 is held to 6, and
	// verbose, -1 or an overflowing number give 6. Level 5 turns off only NetPackage and
	// NetCompress, levels 2 and 3 keep only BizException and NetException, and levels 1 and 0 turn
	// every switch off.
	for (const Case &c : cases) {
		SetSwitches(true);
		// NetIO is cleared first, so the table shows init turning it back on at levels 5 and 6.
		UseNetIOLog = false;
		FakeParameterMap map(Params{{"LogLevel", c.logLevel}});
		CMonitorIndex::m_logLevel = -1;
		CMonitorIndex::init(nullptr, &map);
		EXPECT_EQ(CMonitorIndex::m_logLevel, c.level) << c.logLevel;
		EXPECT_EQ(Switches(), c.switches) << c.logLevel;
	}

	// An empty level gives 6 and leaves the switches as they were.
	SetSwitches(false);
	UseNetIOLog = true;
	FakeParameterMap empty(Params{});
	CMonitorIndex::init(nullptr, &empty);
	EXPECT_EQ(CMonitorIndex::m_logLevel, 6);
	EXPECT_EQ(Switches(), "0000010000");
	// Each key is looked up with 0 as its second argument: the level once,
	// each switch twice.
	ASSERT_EQ(empty.m_lookups.size(), 21u);
	EXPECT_EQ(empty.m_lookups[0], "LogLevel/0");
	EXPECT_EQ(empty.m_lookups[1], "UseBizStatusLog/0");
	EXPECT_EQ(empty.m_lookups[2], "UseBizStatusLog/0");
	EXPECT_EQ(empty.m_lookups[20], "UseProcessLog/0");
}

TEST_F(MonitorIndexTest, InitSwitchKeysOverrideTheLevel)
{
	struct Case
	{
		std::map<std::string, std::string> params;
		const char *switches;
	} cases[] = {
		{{{"LogLevel", "debug"}, {"UseNetIOLog", "no"}}, "1111101111"},
		{{{"LogLevel", "none"}, {"UseProcessLog", "yes"}, {"UseBizStatusLog", "yes"}}, "1000000001"},
		{{{"LogLevel", "info"}, {"UseNetPackageLog", "YES"}, {"UseBizStatusLog", "No"}}, "1111110011"},
	};
	// Only the exact words yes and no override the level. In the third case YES and No change
	// nothing, so the switches for info stand.
	for (const Case &c : cases) {
		FakeParameterMap map(c.params);
		CMonitorIndex::init(nullptr, &map);
		EXPECT_EQ(Switches(), c.switches) << c.params.size();
	}
}

TEST_F(MonitorIndexTest, InitInstallsTheProbeLoggerAndAnActiveFlag)
{
	FakeParameterMap map(Params{{"LogLevel", "info"}});
	// A null probe logger leaves the installed one.
	CMonitorIndex::init(nullptr, &map);
	EXPECT_EQ(CMonitorIndex::m_probeLogger, &m_probe);
	CMonitorIndex::reportAll();
	// Every IsActive value sent through the fixture's probe so far. IsActive indexes stay
	// registered across tests, so this count grows with earlier init calls.
	size_t before = Reported("IsActive");

	FakeProbeLogger other;
	CMonitorIndex::init(&other, &map);
	EXPECT_EQ(CMonitorIndex::m_probeLogger, &other);
	CMonitorIndex::reportAll();
	// The second init adds one more IsActive index, so this pass sends exactly one message more,
	// and every value is 1.
	EXPECT_EQ(other.Values("IsActive").size(), before + 1);
	for (const std::string &v : other.Values("IsActive"))
		EXPECT_EQ(v, "1");
}

TEST_F(MonitorIndexTest, EventMonitorLines)
{
	CEventMonitor events("host", "proc", "id");
	events.report("started");
	events.report("other", "stopped");
	events.report("a", "b", "c", "d");
	stdEventMonitor.report("x");
	ASSERT_EQ(m_probe.m_messages.size(), 4u);
	// A line joins the three constructor words and the text with spaces. A report that gives more
	// words replaces the leading ones, and stdEventMonitor's words are empty, which gives three
	// spaces before x.
	const char *lines[] = {"host proc id started", "other proc id stopped", "a b c d", "   x"};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(m_probe.m_messages[i].name, "event");
		EXPECT_EQ(m_probe.m_messages[i].value, lines[i]);
	}

	// Levels: sent when 7 or at most the log level.
	m_probe.m_messages.clear();
	CMonitorIndex::m_logLevel = 4;
	// A level above m_logLevel, other than 7, sends nothing.
	events.report(5, "T", "n=%d", 1);
	EXPECT_TRUE(m_probe.m_messages.empty());
	events.report(4, "Net", "n=%d %s", 2, "z");
	events.report(7, "Net", "raw %d", 3);
	FakeParameterMap map(Params{{"LogLevel", "info"}});
	CMonitorIndex::init(nullptr, &map);
	// init with info sets the level to 5, so level 5 passes and level 6 does not. A leveled line
	// reads type, level and text, as in Net 4 n=2 z, while level 7 goes with a null name and the
	// bare text.
	events.report(5, "Biz", "n=%d", 4);
	events.report(6, "Biz", "n=%d", 5);
	ASSERT_EQ(m_probe.m_messages.size(), 3u);
	EXPECT_EQ(m_probe.m_messages[0].name, "event");
	EXPECT_EQ(m_probe.m_messages[0].value, "Net 4 n=2 z");
	EXPECT_FALSE(m_probe.m_messages[1].hasName);
	EXPECT_EQ(m_probe.m_messages[1].value, "raw 3");
	EXPECT_EQ(m_probe.m_messages[2].value, "Biz 5 n=4");

	// The event monitor is never reported by the registry, and nothing is
	// sent without a probe logger.
	m_probe.m_messages.clear();
	CMonitorIndex::reportAll();
	EXPECT_EQ(m_probe.Values("event").size(), 0u);
	m_probe.m_messages.clear();
	CMonitorIndex::setProbeLogger(nullptr);
	events.report("lost");
	events.report(7, "T", "lost");
	EXPECT_TRUE(m_probe.m_messages.empty());
}

// Made by a load-time initialiser that runs before the registry's own: the
// registry's initialiser must keep it registered.
CIntMonitorIndex g_earlyIndex PELKO_INIT_ORDER(PELKO_INIT_CATALOGUE)("LEarly", 20);

TEST_F(MonitorIndexTest, IndexMadeBeforeTheRegistryInitialiserStaysRegistered)
{
	CMonitorIndex::reportAll();
	EXPECT_EQ(m_probe.Values("LEarly"), (std::vector<std::string>{"0"}));
}

// Puts a backslash before each regex metacharacter, so a text matches literally inside a
// std::regex pattern.
std::string RegexEscaped(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
			out += '\\';
		out += c;
	}
	return out;
}

TEST(MonitorVersion, VersionTextNamesThisBuild)
{
	EXPECT_TRUE(CMonitorIndex::m_inited);
	// The version text must read vX.Y.Z, an underscore, the platform name, an underscore, then a
	// date as yyyymmdd, a space and a time as hh:mm:ss.
	std::string expected = std::string("^v[0-9]+\\.[0-9]+\\.[0-9]+_") + RegexEscaped(PELKO_PLATFORM_NAME) +
		"_20[0-9]{2}(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01]) [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$";
	EXPECT_TRUE(std::regex_search(version, std::regex(expected))) << version;
}

TEST(MonitorVersionDeathTest, DashVPrintsTheVersionAndExits)
{
	char program[] = "md_client";
	char dashV[] = "-v";
	char *argv[] = {program, dashV, nullptr};
	// The child routes standard output to standard error, where the death test matches. The
	// returned line and exit code 3 appear only if showVersion returns.
	EXPECT_EXIT(
		{
			fflush(stdout);
			dup2(2, 1);
			showVersion(2, argv);
			fprintf(stderr, "returned\n");
			_exit(3);
		},
		::testing::ExitedWithCode(0), "^" + RegexEscaped(std::string("md_client version: ") + version) + "\n$");
}

TEST_F(MonitorIndexTest, ShowVersionOtherwiseRegistersTheVersion)
{
	char program[] = "md_client";
	char dashV[] = "-v";
	char other[] = "-x";
	struct Case
	{
		int argc;
		std::vector<char *> argv;
	} cases[] = {
		{1, {program, nullptr}},
		{2, {program, other, nullptr}},
		{3, {program, dashV, other, nullptr}},
	};
	CMonitorIndex::reportAll();
	size_t before = Reported("Version");
	// Each of these three calls registers another Version index, including -v when more arguments
	// follow it.
	for (Case &c : cases)
		showVersion(c.argc, c.argv.data());
	m_probe.m_messages.clear();
	CMonitorIndex::reportAll();
	std::vector<std::string> values = m_probe.Values("Version");
	ASSERT_EQ(values.size(), before + 3);
	EXPECT_EQ(values.back(), version);

	// Reported every ten hours.
	m_probe.m_messages.clear();
	// Version indexes come due 36000 seconds after their last report: none is sent at 135999, and
	// all of them are sent again at 136000.
	StepAt(100000);
	size_t first = Reported("Version");
	EXPECT_GE(first, 3u);
	StepAt(135999);
	EXPECT_EQ(Reported("Version"), first);
	StepAt(136000);
	EXPECT_EQ(Reported("Version"), 2 * first);
}

// The walk and another thread's registration or removal: the other thread
// waits for the pass, so the pass neither skips an index nor reports a freed
// one, and a new index is reported from the next pass on.
TEST_F(MonitorIndexTest, PassHoldsOffRegistrationAndRemovalOnOtherThreads)
{
	std::mutex lock;
	std::condition_variable changed;
	bool atGate = false;
	bool otherDone = false;
	// Starts true so the check below fails if the hook never runs.
	bool otherDoneDuringPass = true;

	struct Action
	{
		const char *what;
		std::function<void()> run;
	};
	CIntMonitorIndex *victim = nullptr;
	CIntMonitorIndex *newcomer = nullptr;
	Action actions[] = {
		{"remove", [&] { delete victim; }},
		{"register", [&] { newcomer = new CIntMonitorIndex("TNew", 20); }},
	};
	for (Action &action : actions) {
		SCOPED_TRACE(action.what);
		// The three indexes are made in this order, so the pass pauses at TGate before it reaches
		// TVictim or TAfter.
		CIntMonitorIndex gate("TGate", 20);
		victim = new CIntMonitorIndex("TVictim", 20);
		victim->setValue(77);
		CIntMonitorIndex after("TAfter", 20);
		atGate = false;
		otherDone = false;
		m_probe.m_messages.clear();

		// Runs on the pass's thread inside the probe call for TGate. It wakes the other thread,
		// then waits up to 100 ms for it to finish. A pass that holds off registration and removal
		// makes this wait time out.
		m_probe.m_onOutput = [&](const std::string &name) {
			if (name != "TGate")
				return;
			std::unique_lock<std::mutex> guard(lock);
			atGate = true;
			changed.notify_all();
			// Give the other thread time to get in if the pass lets it.
			otherDoneDuringPass =
				changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return otherDone; });
		};
		std::thread other([&] {
			{
				std::unique_lock<std::mutex> guard(lock);
				// The 10-second limit keeps the test from hanging if the pass never reaches TGate.
				changed.wait_for(guard, std::chrono::seconds(10), [&] { return atGate; });
			}
			// Runs while the pass is paused, and must block until reportAll ends.
			action.run();
			std::lock_guard<std::mutex> guard(lock);
			otherDone = true;
			changed.notify_all();
		});
		CMonitorIndex::reportAll();
		m_probe.m_onOutput = nullptr;
		other.join();

		EXPECT_TRUE(atGate);
		EXPECT_FALSE(otherDoneDuringPass);
		const std::vector<std::string> names = {"TGate", "TVictim", "TAfter", "TNew"};
		EXPECT_EQ(m_probe.NamesAmong(names), (std::vector<std::string>{"TGate", "TVictim", "TAfter"}));
		// newcomer is still null only in the remove round, where victim is already freed.
		if (newcomer == nullptr) {
			EXPECT_EQ(m_probe.Values("TVictim"), (std::vector<std::string>{"77"}));
			victim = nullptr;
		}

		m_probe.m_messages.clear();
		CMonitorIndex::reportAll();
		if (newcomer == nullptr) {
			EXPECT_EQ(m_probe.NamesAmong(names), (std::vector<std::string>{"TGate", "TAfter"}));
		} else {
			// TNew was made during the first pass, so it is sent only from this pass on, after
			// TAfter.
			EXPECT_EQ(m_probe.NamesAmong(names), (std::vector<std::string>{"TGate", "TVictim", "TAfter", "TNew"}));
			delete newcomer;
			delete victim;
			newcomer = nullptr;
			victim = nullptr;
		}
	}
}

// Many threads making and destroying indexes while passes run; under the
// sanitizers this shows a pass never touches an index being made or freed.
TEST_F(MonitorIndexTest, PassesRunWhileOtherThreadsChurnIndexes)
{
	std::atomic<bool> stop(false);
	std::vector<std::thread> threads;
	for (int t = 0; t < 3; t++) {
		threads.emplace_back([&stop, t] {
			int watched = t;
			for (int i = 0; i < 2000 && !stop; i++) {
				// Periods 1 to 70 vary each new index's schedule. Every index is destroyed within
				// its own iteration, so none remain when the threads end.
				CPerIntPtrMonitorIndex *per = new CPerIntPtrMonitorIndex("Churn", &watched, 1 + i % 70);
				CStringBufferMonitorIndex text("ChurnText", "v", 5);
				delete per;
			}
		});
	}
	for (int pass = 0; pass < 2000; pass++) {
		CMonitorIndex::reportAll();
		// Each step also runs the scheduled pass with the clock one second later.
		StepAt(3000 + pass);
	}
	stop = true;
	for (std::thread &t : threads)
		t.join();
	m_probe.m_messages.clear();
	CMonitorIndex::reportAll();
	// Every churned index was destroyed, so neither name is sent afterwards.
	EXPECT_EQ(Reported("ChurnText"), 0u);
	EXPECT_EQ(Reported("TatalChurn"), 0u);
}

} // namespace

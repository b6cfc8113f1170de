// Dates and times: text and day numbers, calendar rules, arithmetic, and
// date texts converted on several threads at once.
// test-label: threads
#include "Date.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Date, TextAndDayNumber)
{
	// text, its day number, its normalised text
	struct Case {
		const char *text;
		unsigned int day;
		const char *normal;
	} cases[] = {
		{"19800101", 1, "19800101"},
		{"19800102", 2, "19800102"},
		{"19800100", 0, "19800100"},
		{"19801231", 366, "19801231"},
		{"20220302", 15402, "20220302"},
		{"99991231", 2929245, "99991231"},
		{"20200229", 14670, "20200229"},
		{"20000229", 7365, "20000229"},
		{"20220229", 15401, "20220301"},
		{"20220230", 15402, "20220302"},
		{"21000229", 43890, "21000301"},
		{"19791231", 365, "19801230"},
		{"00000000", 0, "19800100"},
		{"20221301", 15707, "20230101"},
		{"2022030", 15400, "20220228"},
		{"202203021", 15402, "20220302"},
		{"", 0, "19800100"},
	};
	// The day number counts 19800101 as day 1, so 19800100 is day 0, and 19801231 is day 366
	// because 1980 is a leap year. Texts naming no real day carry over: 20220229 is 15401, one
	// past February 28, and writes back as 20220301, while a thirteenth month lands in the next
	// year. A seven-character text reads its missing digit as 0, so "2022030" is day 0 of March,
	// 20220228. IsValid holds only when the text equals its normalised form.
	for (const Case &c : cases) {
		EXPECT_EQ(CDate::DateToLong(c.text), c.day) << c.text;
		EXPECT_STREQ(CDate(c.text).ToString(), c.normal) << c.text;
		EXPECT_EQ(CDate::IsValid(c.text), strcmp(c.text, c.normal) == 0) << c.text;
		EXPECT_STREQ(CDate::LongToDate(c.day), c.normal) << c.day;
		EXPECT_STREQ(CDate(c.day).ToString(), c.normal) << c.day;
	}
}

// Past 9999-12-31 the eight-digit form ends: every greater day number, also
// one reached by moving a date past either end, is written as that day.
TEST(Date, DayNumbersPastTheLastDateStayInTheBuffer)
{
	const unsigned int days[] = {2929246, 3000000, 99999999, 0x7FFFFFFF, 0xFFFFFFFF};
	for (unsigned int day : days) {
		const char *text = CDate::LongToDate(day);
		EXPECT_STREQ(text, "99991231") << day;
		EXPECT_STREQ(CDate(day).ToString(), "99991231") << day;
	}
	// Day 99 of December 9999 is 68 days past day 2929245 (99991231), so it is 2929313 but still
	// writes as 99991231 and is not valid.
	EXPECT_EQ(CDate::DateToLong("99991299"), 2929313u);
	EXPECT_STREQ(CDate("99991299").ToString(), "99991231");
	EXPECT_FALSE(CDate::IsValid("99991299"));
	EXPECT_FALSE(CDate::IsValid("99991332"));
	EXPECT_STREQ((CDate("99991231") + 1).ToString(), "99991231");
	// Two days before day 1, the unsigned day number wraps to a huge value, which writes as the
	// last date.
	EXPECT_STREQ((CDate("19800101") - 2).ToString(), "99991231");
	EXPECT_STREQ(CDate("198001-5").ToString(), "99991231");
}

// Texts shorter than eight characters are read up to their end only: each
// one sits in a buffer of exactly its own size.
// Each thread reads back the text of the day it converted, whatever the
// others convert meanwhile.
TEST(Date, EachThreadReadsItsOwnConversion)
{
	const unsigned int days[2] = {CDate::DateToLong("20270315"), CDate::DateToLong("20281130")};
	std::atomic<int> wrong(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 2; t++) {
		threads.emplace_back([&, t] {
			const char *expected = t == 0 ? "20270315" : "20281130";
			for (int i = 0; i < 20000; i++)
				if (strcmp(CDate::LongToDate(days[t]), expected) != 0 || strcmp(CDate(days[t]).ToString(), expected) != 0)
					wrong++;
		});
	}
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
}

TEST(Date, ShortTextsAreReadUpToTheirEnd)
{
	struct Case {
		const char *text;
		unsigned int day;
	} cases[] = {{"", 0}, {"1", 0}, {"1981", 366}, {"19810", 366}, {"198102", 366 + 31}, {"2022031", 15401}};
	for (const Case &c : cases) {
		// The vector holds exactly strlen + 1 bytes, so any read past the terminator leaves its
		// memory. A missing day reads as 0, so "198102" is day 0 of February 1981, January 31,
		// which is day 366 + 31.
		std::vector<char> exact(c.text, c.text + strlen(c.text) + 1);
		EXPECT_EQ(CDate::DateToLong(exact.data()), c.day) << c.text;
		EXPECT_FALSE(CDate::IsValid(exact.data())) << c.text;
	}
}

TEST(Date, CalendarRules)
{
	struct Leap {
		int year;
		bool leap;
	} leaps[] = {{2000, true}, {2100, false}, {2020, true}, {2022, false}, {1980, true}, {1900, false}, {2400, true}};
	for (const Leap &l : leaps) {
		EXPECT_EQ(CDate::IsLeapYear(l.year), l.leap) << l.year;
	}
	struct Month {
		int year, month, days;
	} months[] = {{2022, 1, 31}, {2022, 2, 28}, {2020, 2, 29}, {2100, 2, 28}, {2022, 4, 30}, {2022, 12, 31},
		{2022, 0, 0}, {2022, 13, 0}, {2022, -1, 0}};
	for (const Month &m : months) {
		// GetDays gives 0 for months outside 1 to 12. February has 29 days only in leap years, and
		// 2100, divisible by 100 but not 400, is not one.
		EXPECT_EQ(CDate::GetDays(m.year, m.month), m.days) << m.year << "-" << m.month;
	}
	struct Week {
		const char *text;
		int weekDay;
	} weeks[] = {{"19800101", 2}, {"20220306", 0}, {"20221231", 6}, {"20220302", 3}};
	for (const Week &w : weeks) {
		// Week days count from Sunday as 0: 20220306 is a Sunday and 19800101 a Tuesday.
		EXPECT_EQ(CDate::GetWeekDay(w.text), w.weekDay) << w.text;
		EXPECT_EQ(CDate(w.text).WeekDay(), w.weekDay) << w.text;
	}
	CDate d("20220302");
	EXPECT_EQ(d.Year(), 2022);
	EXPECT_EQ(d.Month(), 3);
	EXPECT_EQ(d.Day(), 2);
	EXPECT_EQ(d.ToLong(), 15402u);
}

TEST(Date, Arithmetic)
{
	CDate d("20221231");
	// Post-increment returns a reference to the date itself, already moved, and post-decrement
	// likewise yields the moved date.
	CDate &moved = d++;
	EXPECT_EQ(&moved, &d);
	EXPECT_STREQ(d.ToString(), "20230101");
	EXPECT_STREQ(d--.ToString(), "20221231");

	// Unlike +=, binary + and - on CDate leave d unchanged.
	CDate later = d + 1;
	EXPECT_STREQ(later.ToString(), "20230101");
	EXPECT_STREQ(d.ToString(), "20221231");
	EXPECT_STREQ((d - 365).ToString(), "20211231");
	EXPECT_STREQ(d.ToString(), "20221231");

	EXPECT_EQ(&(d += 60), &d);
	EXPECT_STREQ(d.ToString(), "20230301");
	d -= 1;
	EXPECT_STREQ(d.ToString(), "20230228");

	CDate a("20220302"), b("20220301");
	EXPECT_EQ(a - b, 1);
	EXPECT_EQ(b - a, -1);
	EXPECT_EQ(a - "20220303", -1);
	// Text is normalised before comparing, so 20220230 equals 20220302.
	EXPECT_EQ(a - "20220230", 0);
	EXPECT_TRUE(a == "20220230");
	EXPECT_FALSE(a == b);
	EXPECT_TRUE(a == CDate(15402u));
}

TEST(Time, TextAndSeconds)
{
	struct Case {
		const char *text;
		unsigned int seconds;
	} cases[] = {
		{"", 0},
		{"00:00:00", 0},
		{"12:34:56", 45296},
		{"23:59:59", 86399},
		{"23:59:60", 86400},
		{"23:59:61", 86401},
		{"24:00:00", TIME_INVALID},
		{"12:60:00", TIME_INVALID},
		{"12:00:62", TIME_INVALID},
		{"1:00:00", TIME_INVALID},
		{"01:00:000", TIME_INVALID},
		{"12-00-00", TIME_INVALID},
		{"12:0a:00", TIME_INVALID},
		{"1/:00:00", TIME_INVALID},
		{"0::00:00", TIME_INVALID},
		{"-1:00:00", TIME_INVALID},
	};
	for (const Case &c : cases) {
		// Hours must be 00 to 23, minutes 00 to 59 and seconds at most 61. Every field needs
		// exactly two digits with colons between, and the empty text counts as midnight (0).
		EXPECT_EQ(CTime::TimeToLong(c.text), c.seconds) << c.text;
		EXPECT_EQ(CTime::IsValid(c.text), c.seconds != TIME_INVALID) << c.text;
		CTime t(c.text);
		EXPECT_EQ(t.ToLong(), c.seconds) << c.text;
		EXPECT_EQ(t.IsValid(), c.seconds != TIME_INVALID) << c.text;
	}

	struct Text {
		unsigned int seconds;
		const char *text;
	} texts[] = {{0, "00:00:00"}, {45296, "12:34:56"}, {86399, "23:59:59"}, {86400, NULL}, {86401, NULL},
		{TIME_INVALID, NULL}};
	for (const Text &c : texts) {
		const char *s = CTime(c.seconds).ToString();
		// Second counts of 86400 and above, the leap seconds included, have no text and give null.
		if (c.text == NULL) {
			EXPECT_EQ(s, nullptr) << c.seconds;
			EXPECT_EQ(CTime::LongToTime(c.seconds), nullptr) << c.seconds;
		} else {
			EXPECT_STREQ(s, c.text) << c.seconds;
			EXPECT_STREQ(CTime::LongToTime(c.seconds), c.text) << c.seconds;
		}
	}

	CTime t("12:34:56");
	EXPECT_EQ(t.Hour(), 12);
	EXPECT_EQ(t.Minute(), 34);
	EXPECT_EQ(t.Second(), 56);
}

TEST(Time, ArithmeticWrapsAtMidnightAndMovesTheTime)
{
	CTime t("23:59:50");
	// Binary + and - on CTime move t itself as well as returning the result, so both sum and t
	// read 00:00:10.
	CTime sum = t + 20;
	EXPECT_STREQ(sum.ToString(), "00:00:10");
	EXPECT_STREQ(t.ToString(), "00:00:10");
	CTime diff = t - 20;
	EXPECT_STREQ(diff.ToString(), "23:59:50");
	EXPECT_STREQ(t.ToString(), "23:59:50");

	struct Case {
		unsigned int start;
		bool add;
		unsigned int n;
		unsigned int result;
	} cases[] = {
		{0, false, 1, 86399},
		{10, false, 86400 * 3 + 20, 86390},
		{86399, true, 86400 * 2 + 1, 0},
		{86399, true, 0xFFFFFFFF, (86399ull + 0xFFFFFFFFull) % 86400},
		{5, false, 0xFFFFFFFF, (unsigned int)(86400 - (0xFFFFFFFFull - 5) % 86400) % 86400},
	};
	// Results wrap modulo 86400 in both directions. For example, 10 - (3 days + 20 s) gives 86390,
	// ten seconds before midnight.
	for (const Case &c : cases) {
		CTime x(c.start);
		unsigned int got = (c.add ? x + c.n : x - c.n).ToLong();
		EXPECT_EQ(got, c.result) << c.start << (c.add ? " + " : " - ") << c.n;
		EXPECT_EQ(x.ToLong(), c.result);
	}

	CTime a("10:00:00"), b("10:01:40");
	EXPECT_EQ(a - b, -100);
	EXPECT_EQ(b - a, 100);
	EXPECT_TRUE(a == CTime(36000u));
	EXPECT_FALSE(a == b);
}

TEST(Time, EqualityWithText)
{
	CTime invalid(TIME_INVALID);
	// An invalid time equals any invalid text, while the empty text parses as 0 and so matches
	// midnight only.
	EXPECT_TRUE(invalid == "24:00:00");
	EXPECT_TRUE(invalid == "1:00:00");
	EXPECT_TRUE(invalid == "junk");
	EXPECT_FALSE(invalid == "");
	CTime midnight(0u);
	EXPECT_TRUE(midnight == "");
	EXPECT_TRUE(midnight == "00:00:00");
	EXPECT_FALSE(midnight == "00:00:01");
}

}

/*
 * Converts between day numbers counted from 1980-01-01 and eight-digit YYYYMMDD texts, and between
 * seconds since midnight and HH:MM:SS texts. A CDate stores only its normalised text and goes back
 * through DateToLong for every arithmetic step or comparison. A CTime stores the seconds and
 * checks them only when it parses text.
 */
#include "Date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int SECONDS_OF_DAY = 86400;

int DaysOfYear(int year)
{
	return CDate::IsLeapYear(year) ? 366 : 365;
}

// The number in characters from+1 to from+len of a text of the given length,
// read as atoi reads it; 0 when the text ends before the group.
int ReadGroup(const char *text, size_t textLen, size_t from, size_t len)
{
	// Holds up to four characters and the terminator. A group that runs past the text's end stops
	// early, so "1980" alone gives month 0 and day 0.
	char group[5];
	size_t n = 0;
	for (; n < len && from + n < textLen; n++) {
		group[n] = text[from + n];
	}
	group[n] = '\0';
	return atoi(group);
}

// Writes the last width decimal digits of a value of 0 or more, zero-padded.
void WriteDigits(char *pTarget, int value, int width)
{
	// Digits are written right to left; example: 7 with width 2 gives "07".
	for (int i = width - 1; i >= 0; i--) {
		pTarget[i] = (char)('0' + value % 10);
		value /= 10;
	}
}

bool IsDigit(char c)
{
	return c >= '0' && c <= '9';
}

}

// ---------------------------------------------------------------- CDate

CDate::CDate(unsigned int day)
{
	SetDay(day);
}

CDate::CDate(const char *text)
{
	SetDay(DateToLong(text));
}

CDate::~CDate()
{
}

void CDate::SetDay(unsigned int day)
{
	memcpy(m_szDate, LongToDate(day), sizeof(m_szDate));
}

const char *CDate::LongToDate(unsigned int day)
{
	// One buffer per thread: engines created on several threads at once each
	// read their own trading day back.
	static thread_local char date[9];
	// Past 9999-12-31 the year would need a fifth digit.
	if (day > DATE_LAST_DAY) {
		day = DATE_LAST_DAY;
	}
	// Example: day 367 passes the 366 days of 1980, giving 1981, month 1, day 1. Day 0 skips both
	// loops and writes "19800100".
	int year = 1980;
	while (day > (unsigned int)DaysOfYear(year)) {
		day -= DaysOfYear(year);
		year++;
	}
	int month = 1;
	while (day > (unsigned int)GetDays(year, month)) {
		day -= GetDays(year, month);
		month++;
	}
	// Year 1980 to 9999, month 1 to 12, day 0 to 31: exactly eight digits.
	WriteDigits(date, year, 4);
	WriteDigits(date + 4, month, 2);
	WriteDigits(date + 6, (int)day, 2);
	date[8] = '\0';
	return date;
}

unsigned int CDate::DateToLong(const char *text)
{
	// Reading stops at eight characters or at the terminator, whichever comes first.
	size_t textLen = strnlen(text, 8);
	int year = ReadGroup(text, textLen, 0, 4);
	int month = ReadGroup(text, textLen, 4, 2);
	int day = ReadGroup(text, textLen, 6, 2);

	unsigned int result = 0;
	// Years before 1980 add nothing. Example: "19800301" gives 31 + 29 + 1 = 61.
	for (int y = 1980; y < year; y++) {
		result += DaysOfYear(y);
	}
	// A month above 12 adds the twelve months of that year and no more.
	for (int m = 1; m < month && m <= 12; m++) {
		result += GetDays(year, m);
	}
	// A negative day ("-5") carries backwards, in unsigned arithmetic.
	result += (unsigned int)day;
	return result;
}

bool CDate::IsLeapYear(int year)
{
	return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int CDate::GetDays(int year, int month)
{
	static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (month < 1 || month > 12) {
		return 0;
	}
	if (month == 2 && IsLeapYear(year)) {
		return 29;
	}
	return days[month - 1];
}

int CDate::GetWeekDay(const char *text)
{
	// Example: day 1, 1980-01-01, gives (1 + 1) % 7 = 2, a Tuesday.
	return (int)((DateToLong(text) + 1) % 7);
}

bool CDate::IsValid(const char *text)
{
	// Example: "19800230" reads as day 90, which writes back as "19800330", so it is not valid.
	return strcmp(LongToDate(DateToLong(text)), text) == 0;
}

const char *CDate::ToString() const
{
	return m_szDate;
}

unsigned int CDate::ToLong() const
{
	return DateToLong(m_szDate);
}

int CDate::Year() const
{
	return ReadGroup(m_szDate, 8, 0, 4);
}

int CDate::Month() const
{
	return ReadGroup(m_szDate, 8, 4, 2);
}

int CDate::Day() const
{
	return ReadGroup(m_szDate, 8, 6, 2);
}

int CDate::WeekDay() const
{
	return GetWeekDay(m_szDate);
}

CDate CDate::operator+(unsigned int n) const
{
	return CDate(ToLong() + n);
}

CDate CDate::operator-(unsigned int n) const
{
	return CDate(ToLong() - n);
}

CDate &CDate::operator+=(unsigned int n)
{
	SetDay(ToLong() + n);
	return *this;
}

CDate &CDate::operator-=(unsigned int n)
{
	SetDay(ToLong() - n);
	return *this;
}

CDate &CDate::operator++(int)
{
	return *this += 1;
}

CDate &CDate::operator--(int)
{
	return *this -= 1;
}

int CDate::operator-(const CDate &other) const
{
	// The difference is taken in 64 bits, so a date earlier than the other gives a negative count.
	return (int)((long long)ToLong() - (long long)other.ToLong());
}

int CDate::operator-(const char *text) const
{
	return *this - CDate(text);
}

bool CDate::operator==(const CDate &other) const
{
	return ToLong() == other.ToLong();
}

bool CDate::operator==(const char *text) const
{
	return *this == CDate(text);
}

// ---------------------------------------------------------------- CTime

CTime::CTime(const char *text) : m_dwTime(TimeToLong(text))
{
}

CTime::CTime(unsigned int seconds) : m_dwTime(seconds)
{
}

CTime::~CTime()
{
}

unsigned int CTime::TimeToLong(const char *text)
{
	if (text[0] == '\0') {
		return 0;
	}
	// Empty text has already returned 0. Only texts of exactly eight characters, with colons at
	// the third and sixth places, go on to the digit checks.
	if (strlen(text) != 8 || text[2] != ':' || text[5] != ':') {
		return TIME_INVALID;
	}
	// Only digits: "12:0a:00" would otherwise read as 12:49:00.
	static const int digits[6] = {0, 1, 3, 4, 6, 7};
	for (int i : digits) {
		if (!IsDigit(text[i])) {
			return TIME_INVALID;
		}
	}
	int hours = 10 * (text[0] - '0') + (text[1] - '0');
	int minutes = 10 * (text[3] - '0') + (text[4] - '0');
	int seconds = 10 * (text[6] - '0') + (text[7] - '0');
	// Seconds up to 61 pass, so "23:59:61" gives 86401, which LongToTime will not write.
	if (hours > 23 || minutes > 59 || seconds > 61) {
		return TIME_INVALID;
	}
	return hours * 3600 + minutes * 60 + seconds;
}

bool CTime::IsValid(const char *text)
{
	return TimeToLong(text) != TIME_INVALID;
}

bool CTime::IsValid() const
{
	return m_dwTime != TIME_INVALID;
}

unsigned int CTime::ToLong() const
{
	return m_dwTime;
}

const char *CTime::ToString() const
{
	return LongToTime(m_dwTime);
}

const char *CTime::LongToTime(unsigned int seconds)
{
	static char szTime[9];
	if (seconds >= (unsigned int)SECONDS_OF_DAY) {
		return NULL;
	}
	// The seconds are below 86400 here, so the hour has two digits and the text fits the nine
	// bytes.
	snprintf(szTime, sizeof(szTime), "%02d:%02d:%02d",
		(int)(seconds / 3600), (int)(seconds % 3600 / 60), (int)(seconds % 60));
	return szTime;
}

int CTime::Hour() const
{
	return (int)(m_dwTime / 3600);
}

int CTime::Minute() const
{
	return (int)(m_dwTime % 3600 / 60);
}

int CTime::Second() const
{
	return (int)(m_dwTime % 60);
}

CTime CTime::operator+(unsigned int n)
{
	// In 64 bits: value + n must not wrap before it is reduced.
	m_dwTime = (unsigned int)(((unsigned long long)m_dwTime + n) % SECONDS_OF_DAY);
	return *this;
}

CTime CTime::operator-(unsigned int n)
{
	// Example: 10 - 20 gives -10, which the correction turns into 86390.
	long long t = ((long long)m_dwTime - (long long)n) % SECONDS_OF_DAY;
	if (t < 0) {
		t += SECONDS_OF_DAY;
	}
	m_dwTime = (unsigned int)t;
	return *this;
}

int CTime::operator-(const CTime &other) const
{
	return (int)((long long)m_dwTime - (long long)other.m_dwTime);
}

bool CTime::operator==(const CTime &other) const
{
	return m_dwTime == other.m_dwTime;
}

bool CTime::operator==(const char *text) const
{
	return m_dwTime == TimeToLong(text);
}

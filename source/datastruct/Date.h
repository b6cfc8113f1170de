// Date.h: calendar dates as eight digits (YYYYMMDD) with day-number
// arithmetic, and times of day in seconds written as HH:MM:SS.
//
// Both classes live here: a header named after the time class would hide the
// C library's <time.h> on a file system that ignores case.
#ifndef PELKO_DATE_H
#define PELKO_DATE_H

// Day numbers count from 1980-01-01, which is day 1; day 0 is written
// "19800100". The last day that has an eight-digit text is 9999-12-31; every
// greater day number is written as that day.
const unsigned int DATE_LAST_DAY = 2929245;

// A date, always held normalised: every text is made from a day number.
// The text returned by LongToDate lives in a buffer of the calling thread,
// valid until that thread's next conversion; those returned by ToString and
// LongToTime of CTime live in one buffer shared by the process without a
// lock, valid until the next conversion of a time.
class CDate
{
public:
	CDate(unsigned int day);
	// An impossible date rolls over into the following days.
	CDate(const char *text);
	~CDate();

	static const char *LongToDate(unsigned int day);
	// Reads year, month and day from characters 1-4, 5-6 and 7-8; nothing is
	// checked. A text shorter than eight characters is read up to its end,
	// the missing groups counting 0.
	static unsigned int DateToLong(const char *text);
	static bool IsLeapYear(int year);
	// Days of that month, 0 for a month outside 1 to 12.
	static int GetDays(int year, int month);
	// 0 Sunday, 1 Monday, ..., 6 Saturday.
	static int GetWeekDay(const char *text);
	// True exactly when the text is its own normalised form.
	static bool IsValid(const char *text);

	const char *ToString() const;
	unsigned int ToLong() const;
	int Year() const;
	int Month() const;
	int Day() const;
	int WeekDay() const;

	CDate operator+(unsigned int n) const;
	CDate operator-(unsigned int n) const;
	CDate &operator+=(unsigned int n);
	CDate &operator-=(unsigned int n);
	// Move this date by one day and return it, already moved.
	CDate &operator++(int);
	CDate &operator--(int);
	int operator-(const CDate &other) const;
	int operator-(const char *text) const;
	bool operator==(const CDate &other) const;
	bool operator==(const char *text) const;

private:
	void SetDay(unsigned int day);

	char m_szDate[9];
};

// A time of day in seconds since midnight. The text form admits seconds up to
// 61, so a time read from text lies between 0 and 86401.
const unsigned int TIME_INVALID = 0xFFFFFFFF;

class CTime
{
public:
	CTime(const char *text);
	// Unchecked.
	CTime(unsigned int seconds);
	~CTime();

	// 0 for an empty text, the seconds of "HH:MM:SS", TIME_INVALID otherwise.
	static unsigned int TimeToLong(const char *text);
	static bool IsValid(const char *text);
	bool IsValid() const;
	unsigned int ToLong() const;
	// "HH:MM:SS", or null for a value above 86399.
	const char *ToString() const;
	static const char *LongToTime(unsigned int seconds);
	int Hour() const;
	int Minute() const;
	int Second() const;

	// Both move this time, wrapping at midnight, and return a copy of it.
	CTime operator+(unsigned int n);
	CTime operator-(unsigned int n);
	int operator-(const CTime &other) const;
	bool operator==(const CTime &other) const;
	bool operator==(const char *text) const;

private:
	unsigned int m_dwTime;
};

#endif

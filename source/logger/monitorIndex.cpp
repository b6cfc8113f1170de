// monitorIndex.cpp: the registry of monitoring indexes, its scheduler, the
// index kinds and the version report.
#include "monitorIndex.h"

#include "Platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Version text, composed at compile time from the compiler's date and time.

namespace {

// Written into the version text right after the leading "v".
#define PELKO_LIBRARY_VERSION_NUMBER "1.0.0"

// Holds the text by value, so a constexpr function can return it; at most 63 characters and a NUL.
struct CVersionText
{
	char m_text[64];
};

// Compares the first three characters of the date with each three-letter month name in turn, so
// "Mar" gives 3; a text that matches no name gives 0.
constexpr int MonthOf(const char *date)
{
	const char names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
	for (int m = 0; m < 12; m++) {
		if (names[3 * m] == date[0] && names[3 * m + 1] == date[1] && names[3 * m + 2] == date[2])
			return m + 1;
	}
	return 0;
}

// number, platform: NUL-terminated; date: "Mmm dd yyyy"; time: "hh:mm:ss".
constexpr CVersionText MakeVersionText(const char *number, const char *platform, const char *date,
	const char *time)
{
	// The braces zero the whole buffer, which a constexpr object needs before it is filled.
	CVersionText v{};
	int n = 0;
	// Characters past the 63rd are dropped, so an overlong number or platform name cuts off the
	// rest of the text, and index n never passes 63, leaving room for the final NUL.
	auto put = [&v, &n](char c) {
		if (n < (int)sizeof(v.m_text) - 1)
			v.m_text[n++] = c;
	};
	put('v');
	for (const char *p = number; *p != '\0'; p++)
		put(*p);
	put('_');
	for (const char *p = platform; *p != '\0'; p++)
		put(*p);
	put('_');
	// Characters 7 to 10 of "Mmm dd yyyy" are the year.
	for (int i = 7; i < 11; i++)
		put(date[i]);
	int month = MonthOf(date);
	// The month becomes two digits; a month that matched no name gives "00".
	put((char)('0' + month / 10));
	put((char)('0' + month % 10));
	// The date pads a one-digit day with a space at character 4, so a day of 5 becomes "05". The
	// text reads "v<number>_<platform>_<yyyymmdd> <hh:mm:ss>".
	put(date[4] == ' ' ? '0' : date[4]);
	put(date[5]);
	put(' ');
	for (int i = 0; i < 8; i++)
		put(time[i]);
	v.m_text[n] = '\0';
	return v;
}

// Computed at compile time, so the text is ready before any load-time initialiser runs.
constexpr CVersionText g_versionText =
	MakeVersionText(PELKO_LIBRARY_VERSION_NUMBER, PELKO_PLATFORM_NAME, __DATE__, __TIME__);

} // namespace

const char *const version = g_versionText.m_text;

// ---------------------------------------------------------------------------
// Probe messages

namespace {

// Formats into a fixed buffer; a text longer than the buffer is cut to fit.
// (Through va_list, so the compiler does not warn of the cut it is meant to
// make.)
void ComposeText(char *buffer, size_t size, const char *format, ...)
{
	// vsnprintf ends the buffer with a NUL whenever size is above zero, even when it cuts the
	// text.
	va_list args;
	va_start(args, format);
	vsnprintf(buffer, size, format, args);
	va_end(args);
}

} // namespace

void CProbeLogger::SendProbeMessage(const char *name, const char *value)
{
	output(m_pContext, m_nContext, name, value);
}

// The number is written in decimal, cut to MONITOR_VALUE_LENGTH - 1 characters.
void CProbeLogger::SendProbeMessage(const char *name, int value)
{
	char text[MONITOR_VALUE_LENGTH];
	snprintf(text, sizeof(text), "%d", value);
	SendProbeMessage(name, text);
}

// "%lf" prints six decimals, so 1.5 is sent as "1.500000".
void CProbeLogger::SendProbeMessage(const char *name, double value)
{
	char text[MONITOR_VALUE_LENGTH];
	snprintf(text, sizeof(text), "%lf", value);
	SendProbeMessage(name, text);
}

// The value is a fraction: 0.1234 is sent as "12.34%".
void CProbeLogger::SendPercentageProbeMessage(const char *name, double value)
{
	char text[MONITOR_VALUE_LENGTH];
	snprintf(text, sizeof(text), "%.2lf%%", value * 100);
	SendProbeMessage(name, text);
}

// ---------------------------------------------------------------------------
// Log switches

bool UseBizStatusLog = true;
bool UseBizOperationLog = true;
bool UseBizExceptionLog = true;
bool UseNetStatusLog = true;
bool UseNetConnectLog = true;
bool UseNetIOLog = true;
bool UseNetPackageLog = true;
bool UseNetCompressLog = true;
bool UseNetExceptionLog = true;
bool UseProcessLog = true;

namespace {

struct CLogSwitch
{
	const char *m_name;
	bool *m_pValue;
};

// Maps each parameter name to its switch, so that init can set every switch from the level and
// then override any of them by name.
const CLogSwitch g_logSwitches[] = {
	{"UseBizStatusLog", &UseBizStatusLog},
	{"UseBizOperationLog", &UseBizOperationLog},
	{"UseBizExceptionLog", &UseBizExceptionLog},
	{"UseNetStatusLog", &UseNetStatusLog},
	{"UseNetConnectLog", &UseNetConnectLog},
	{"UseNetIOLog", &UseNetIOLog},
	{"UseNetPackageLog", &UseNetPackageLog},
	{"UseNetCompressLog", &UseNetCompressLog},
	{"UseNetExceptionLog", &UseNetExceptionLog},
	{"UseProcessLog", &UseProcessLog},
};

// The level a "LogLevel" text that is not empty stands for.
int LogLevelOf(const char *text)
{
	// Named levels map to fixed numbers. A text that starts with a digit is parsed and held to
	// 0..6, so "3" gives 3 and "9" gives 6; any other text, such as "warn" or "-1", gives 6.
	if (strcmp(text, "debug") == 0)
		return 6;
	if (strcmp(text, "info") == 0)
		return 5;
	if (strcmp(text, "critical") == 0)
		return 2;
	if (strcmp(text, "none") == 0)
		return 0;
	if (text[0] >= '0' && text[0] <= '9') {
		// strtol saturates where the number does not fit; the level is
		// bounded either way.
		long level = strtol(text, nullptr, 10);
		if (level < 0)
			return 0;
		if (level > 6)
			return 6;
		return (int)level;
	}
	return 6;
}

} // namespace

// ---------------------------------------------------------------------------
// Registry

std::vector<CMonitorIndex *> *CMonitorIndex::m_indexList = nullptr;
// Made usable only by setUpRegistry, not by static initialisation.
pthread_mutex_t CMonitorIndex::m_criticalVar;
bool CMonitorIndex::m_inited = false;
CProbeLogger *CMonitorIndex::m_probeLogger = nullptr;
time_t CMonitorIndex::m_minNextTime = 0;
// Counts handleOne calls down to the next one that checks the clock.
int CMonitorIndex::m_handleCountWait = 1;
int CMonitorIndex::m_handleCountCheckFrequncy = 1;
int CMonitorIndex::m_logLevel = 0;
CMonitorIndex::TTimeSource CMonitorIndex::m_timeSource = nullptr;

// Runs from every constructor. Only the first call creates the mutex and the list, so the registry
// exists before any index registers.
void CMonitorIndex::setUpRegistry()
{
	if (m_inited)
		return;
	pthread_mutex_init(&m_criticalVar, nullptr);
	m_indexList = new std::vector<CMonitorIndex *>();
	m_inited = true;
}

// A source set through setTimeSource replaces the system clock.
time_t CMonitorIndex::readClock()
{
	if (m_timeSource != nullptr)
		return m_timeSource();
	return time(nullptr);
}

CMonitorIndex::CMonitorIndex(int period) : m_period(period), m_nextTime(0)
{
	setUpRegistry();
	registerIndex();
}

// Leaves registration to the derived constructor, which calls registerIndex once its own members
// are set.
CMonitorIndex::CMonitorIndex(int period, CRegisterLater) : m_period(period), m_nextTime(0)
{
	setUpRegistry();
}

CMonitorIndex::~CMonitorIndex()
{
	removeIndex();
}

// An index whose period is zero or negative is never listed. A next time of 0 makes a newly listed
// index due at the next pass.
void CMonitorIndex::registerIndex()
{
	if (m_period <= 0)
		return;
	pthread_mutex_lock(&m_criticalVar);
	m_nextTime = 0;
	m_indexList->push_back(this);
	pthread_mutex_unlock(&m_criticalVar);
}

// This does nothing before the registry exists. It erases only the first entry that names this
// index, and a missing entry is not an error, so the derived destructor and this base destructor
// may both call it.
void CMonitorIndex::removeIndex()
{
	if (!m_inited)
		return;
	pthread_mutex_lock(&m_criticalVar);
	std::vector<CMonitorIndex *>::iterator it = std::find(m_indexList->begin(), m_indexList->end(), this);
	if (it != m_indexList->end())
		m_indexList->erase(it);
	pthread_mutex_unlock(&m_criticalVar);
}

void CMonitorIndex::setProbeLogger(CProbeLogger *pProbeLogger)
{
	m_probeLogger = pProbeLogger;
}

void CMonitorIndex::setHandleCountCheckFrequncy(int frequency)
{
	m_handleCountCheckFrequncy = frequency;
}

void CMonitorIndex::setTimeSource(TTimeSource timeSource)
{
	m_timeSource = timeSource;
}

void CMonitorIndex::init(CProbeLogger *pProbeLogger, CParameterMap *pParameterMap)
{
	// The returned text is compared and indexed directly, so getValue must return a non-null
	// pointer.
	const char *levelText = pParameterMap->getValue("LogLevel", 0);
	int level = 6;
	// An empty "LogLevel" keeps level 6 and leaves every switch as it was.
	if (levelText[0] != '\0') {
		level = LogLevelOf(levelText);
		// Level 6: every log; 5: all but packages and compression; 2 to 4:
		// the two exception logs; 0 and 1: none.
		for (const CLogSwitch &s : g_logSwitches)
			*s.m_pValue = level >= 5;
		if (level == 5) {
			UseNetPackageLog = false;
			UseNetCompressLog = false;
		} else if (level >= 2 && level < 5) {
			UseBizExceptionLog = true;
			UseNetExceptionLog = true;
		}
	}
	// CEventMonitor::report drops any level above this value.
	m_logLevel = level;

	// Two look-ups per switch: "yes" sets it, then "no" clears it.
	for (const CLogSwitch &s : g_logSwitches) {
		// Any value other than "yes" or "no" leaves the switch as the level set it.
		if (strcmp(pParameterMap->getValue(s.m_name, 0), "yes") == 0)
			*s.m_pValue = true;
		if (strcmp(pParameterMap->getValue(s.m_name, 0), "no") == 0)
			*s.m_pValue = false;
	}

	// Only when a probe logger is given, an "IsActive" index reporting 1 every 20 seconds is
	// created. Its pointer is not kept; the index lives on in the registry.
	if (pProbeLogger != nullptr) {
		m_probeLogger = pProbeLogger;
		new CBoolMonitorIndex("IsActive", true, 20);
	}
}

// With a frequency of 3, the count runs 1, 3, 2, 1. Only the calls that find it at 1 go on, so the
// first call checks and then every third call does.
void CMonitorIndex::handleOne()
{
	if (m_handleCountWait-- > 1)
		return;
	m_handleCountWait = m_handleCountCheckFrequncy;
	CProbeLogger *probe = m_probeLogger;
	if (probe == nullptr || !m_inited)
		return;
	time_t now = readClock();
	// m_minNextTime is the earliest next time from the last pass, so calls before it skip the lock
	// entirely.
	if (now < m_minNextTime)
		return;

	// The whole pass holds the registry's mutex, so no index joins, leaves or
	// is destroyed while it is being walked or reported.
	pthread_mutex_lock(&m_criticalVar);
	bool first = true;
	for (CMonitorIndex *index : *m_indexList) {
		if (index->m_nextTime <= now) {
			index->report(probe);
			// A period above 60 s runs from now: with period 120 and now 1005, the next time is
			// 1125. A shorter period is aligned to the clock: with period 20 and now 1005, it is
			// 1020. Only indexes with a positive period are listed, so the division has a non-zero
			// divisor.
			time_t period = index->m_period;
			if (period > 60)
				index->m_nextTime = now + period;
			else
				index->m_nextTime = (now / period + 1) * period;
		}
		// Takes the least next time over every listed index, due or not; an empty list leaves
		// m_minNextTime unchanged.
		if (first || index->m_nextTime < m_minNextTime) {
			m_minNextTime = index->m_nextTime;
			first = false;
		}
	}
	pthread_mutex_unlock(&m_criticalVar);
}

// Reports every listed index at once, without reading or moving any next time.
void CMonitorIndex::reportAll()
{
	CProbeLogger *probe = m_probeLogger;
	if (probe == nullptr || !m_inited)
		return;
	pthread_mutex_lock(&m_criticalVar);
	for (CMonitorIndex *index : *m_indexList)
		index->report(probe);
	pthread_mutex_unlock(&m_criticalVar);
}

// ---------------------------------------------------------------------------
// Index kinds. Each registers itself once it is whole and leaves the registry
// first thing in its destructor, so that a pass on another thread never
// reports a half-built or half-destroyed index.

CIntMonitorIndex::CIntMonitorIndex(const char *name, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_value(0)
{
	registerIndex();
}

CIntMonitorIndex::~CIntMonitorIndex()
{
	removeIndex();
}

void CIntMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value);
}

CIntUsageMonitorIndex::CIntUsageMonitorIndex(const char *name, int capacity, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_value(0), m_capacity(capacity)
{
	// The usage name is the index name followed by "Usage", cut to the buffer.
	snprintf(m_usageName, sizeof(m_usageName), "%sUsage", name);
	registerIndex();
}

CIntUsageMonitorIndex::~CIntUsageMonitorIndex()
{
	removeIndex();
}

void CIntUsageMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value);
	// With a value of 30 and a capacity of 120, the usage is sent as "25.00%".
	pProbeLogger->SendPercentageProbeMessage(m_usageName, (double)m_value / (double)m_capacity);
}

CIntPtrMonitorIndex::CIntPtrMonitorIndex(const char *name, int *pValue, int capacity, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_pValue(pValue), m_capacity(capacity)
{
	registerIndex();
}

CIntPtrMonitorIndex::~CIntPtrMonitorIndex()
{
	removeIndex();
}

void CIntPtrMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	// A positive capacity turns the pointed value into a percentage; otherwise the raw value is
	// sent.
	if (m_capacity > 0)
		pProbeLogger->SendPercentageProbeMessage(m_name, (double)*m_pValue / (double)m_capacity);
	else
		pProbeLogger->SendProbeMessage(m_name, *m_pValue);
}

CPerIntPtrMonitorIndex::CPerIntPtrMonitorIndex(const char *name, int *pValue, int period)
	: CMonitorIndex(period, CRegisterLater()), m_pValue(pValue), m_lastValue(0)
{
	// The name is copied into this object's own buffer and cut to its size.
	snprintf(m_name, sizeof(m_name), "%s", name);
	registerIndex();
}

CPerIntPtrMonitorIndex::~CPerIntPtrMonitorIndex()
{
	removeIndex();
}

void CPerIntPtrMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	int value = *m_pValue;
	char name[MONITOR_PER_NAME_LENGTH];
	// First sends the running total, then the rise since the last report. The rise is 0 on the
	// first report and whenever the value did not grow: from 100 to 130 it is 30, and from 130 to
	// 90 it is 0.
	ComposeText(name, sizeof(name), "Tatal%s", m_name);
	pProbeLogger->SendProbeMessage(name, value);
	int increase = 0;
	if (m_lastValue > 0 && value > m_lastValue)
		increase = value - m_lastValue;
	ComposeText(name, sizeof(name), "Increase%s", m_name);
	pProbeLogger->SendProbeMessage(name, increase);
	m_lastValue = value;
}

CBoolMonitorIndex::CBoolMonitorIndex(const char *name, bool value, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_value(value)
{
	registerIndex();
}

CBoolMonitorIndex::~CBoolMonitorIndex()
{
	removeIndex();
}

void CBoolMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value ? 1 : 0);
}

CStringMonitorIndex::CStringMonitorIndex(const char *name, const char *value, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_value(value)
{
	registerIndex();
}

CStringMonitorIndex::~CStringMonitorIndex()
{
	removeIndex();
}

void CStringMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value);
}

CIntTotalMonitorIndex::CIntTotalMonitorIndex(const char *name, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_value(0), m_totalValue(0)
{
	snprintf(m_totalName, sizeof(m_totalName), "%sTotal", name);
	registerIndex();
}

CIntTotalMonitorIndex::~CIntTotalMonitorIndex()
{
	removeIndex();
}

void CIntTotalMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value);
	// A long-running total wraps around instead of overflowing.
	m_totalValue = (int)((unsigned int)m_totalValue + (unsigned int)m_value);
	pProbeLogger->SendProbeMessage(m_totalName, m_totalValue);
	// Each report sends the count for its own period: reports of 5 and then 7 send totals of 5 and
	// then 12.
	m_value = 0;
}

CStringBufferMonitorIndex::CStringBufferMonitorIndex(const char *name, const char *value, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name)
{
	// The text is copied into the object's buffer, so the caller's string may change or go away
	// afterwards.
	setValue(value);
	registerIndex();
}

CStringBufferMonitorIndex::~CStringBufferMonitorIndex()
{
	removeIndex();
}

void CStringBufferMonitorIndex::setValue(const char *value)
{
	snprintf(m_value, sizeof(m_value), "%s", value);
}

void CStringBufferMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value);
}

CStringBufferArrayMonitorIndex::CStringBufferArrayMonitorIndex(const char *name, const char *const *values,
	int count, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_values(values), m_count(count)
{
	registerIndex();
}

CStringBufferArrayMonitorIndex::~CStringBufferArrayMonitorIndex()
{
	removeIndex();
}

void CStringBufferArrayMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	char name[MONITOR_ARRAY_NAME_LENGTH];
	for (int i = 0; i < m_count; i++) {
		const char *text = m_values[i];
		if (text == nullptr || text[0] == '\0')
			continue;
		// Slots are numbered from 1 as "<name>.1", "<name>.2" and so on; empty slots are skipped
		// but keep their numbers. The array is read afresh at each report.
		snprintf(name, sizeof(name), "%s.%d", m_name, i + 1);
		pProbeLogger->SendProbeMessage(name, text);
	}
}

CFloatMonitorIndex::CFloatMonitorIndex(const char *name, double value, int period)
	: CMonitorIndex(period, CRegisterLater()), m_name(name), m_value(value)
{
	registerIndex();
}

CFloatMonitorIndex::~CFloatMonitorIndex()
{
	removeIndex();
}

void CFloatMonitorIndex::report(CProbeLogger *pProbeLogger)
{
	pProbeLogger->SendProbeMessage(m_name, m_value);
}

// ---------------------------------------------------------------------------
// Event monitor

CEventMonitor::CEventMonitor() : CMonitorIndex(0, CRegisterLater()), m_first(""), m_second(""), m_third("")
{
}

// A period of 0 means this index is never listed, so the periodic passes never call it.
CEventMonitor::CEventMonitor(const char *first, const char *second, const char *third)
	: CMonitorIndex(0, CRegisterLater()), m_first(first), m_second(second), m_third(third)
{
}

CEventMonitor::~CEventMonitor()
{
	removeIndex();
}

// Event monitors send only when one of the other report forms is called.
void CEventMonitor::report(CProbeLogger *)
{
}

void CEventMonitor::report(const char *text)
{
	report(m_first, m_second, m_third, text);
}

void CEventMonitor::report(const char *first, const char *text)
{
	report(first, m_second, m_third, text);
}

// The four parts are joined with single spaces and cut to MONITOR_EVENT_LENGTH - 1 characters.
void CEventMonitor::report(const char *a, const char *b, const char *c, const char *d)
{
	CProbeLogger *probe = m_probeLogger;
	if (probe == nullptr)
		return;
	char line[MONITOR_EVENT_LENGTH];
	snprintf(line, sizeof(line), "%s %s %s %s", a, b, c, d);
	probe->SendProbeMessage("event", line);
}

void CEventMonitor::report(int level, const char *type, const char *format, ...)
{
	CProbeLogger *probe = m_probeLogger;
	if (probe == nullptr)
		return;
	// Level 7 always passes. Any other level is sent only when m_logLevel is at least that level.
	if (level != 7 && m_logLevel < level)
		return;
	char line[MONITOR_EVENT_LENGTH];
	const char *name = nullptr;
	int used = 0;
	// Only levels other than 7 get the "event" name and a "<type> <level> " prefix. For example,
	// type "Net" at level 5 gives "Net 5 ", so used is 6. At level 7 the name stays null.
	if (level != 7) {
		name = "event";
		used = snprintf(line, sizeof(line), "%s %d ", type, level);
		if (used < 0)
			used = 0;
		// snprintf returns the length it would have written, so used is held to the last byte; the
		// formatted text is then written after the prefix without passing the end of the buffer.
		if (used > (int)sizeof(line) - 1)
			used = (int)sizeof(line) - 1;
	}
	va_list args;
	va_start(args, format);
	vsnprintf(line + used, sizeof(line) - used, format, args);
	va_end(args);
	probe->SendProbeMessage(name, line);
}

// Sets up the registry when the library loads; never registered.
CEventMonitor stdEventMonitor PELKO_INIT_ORDER(PELKO_INIT_MONITOR);

// ---------------------------------------------------------------------------
// Version report

void showVersion(int argc, char **argv)
{
	// A lone "-v" argument prints the program name and the version, then ends the process with
	// status 0.
	if (argc == 2 && strcmp(argv[1], "-v") == 0) {
		printf("%s version: %s\n", argv[0], version);
		exit(0);
	}
	// Otherwise the version text is registered as an index that is reported every 36000 seconds.
	new CStringMonitorIndex("Version", version, 36000);
}

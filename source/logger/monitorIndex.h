// monitorIndex.h: monitoring indexes. A program that links the library
// registers named values (counters, usages, flags, texts) with a report
// period; a scheduler driven by the program sends them to the program's probe
// logger. Also the library's version text and the "-v" answer of a program.
#ifndef PELKO_MONITORINDEX_H
#define PELKO_MONITORINDEX_H

#include <ctime>
#include <pthread.h>
#include <vector>

// Longest texts the indexes compose, each with its terminating NUL.
const int MONITOR_VALUE_LENGTH = 112;      // value text of a probe message
const int MONITOR_NAME_LENGTH = 100;       // a name kept by an index
const int MONITOR_PER_NAME_LENGTH = 104;   // "Tatal"/"Increase" and a name
const int MONITOR_ARRAY_NAME_LENGTH = 112; // name and position of an array text
const int MONITOR_EVENT_LENGTH = 4096;     // one event line

// The sink of the probe messages. The program brings the implementation and
// sets the two values that travel unchanged with every message.
class CProbeLogger
{
public:
	CProbeLogger() : m_pContext(nullptr), m_nContext(0) {}
	virtual ~CProbeLogger() {}
	// Hands on whatever the sink holds back; the library does not call it.
	virtual void Flush() {}
	// Delivers one message. name is null for an event line of level 7.
	virtual void output(void *pContext, int nContext, const char *name, const char *value) = 0;

	void SendProbeMessage(const char *name, const char *value);
	void SendProbeMessage(const char *name, int value);
	void SendProbeMessage(const char *name, double value);
	// value x 100 with two decimals and a percent sign.
	void SendPercentageProbeMessage(const char *name, double value);

protected:
	void *m_pContext;
	int m_nContext;
};

// Parameters of the program. getValue returns the text of a key, never null;
// a key that is not present reads as the empty text.
class CParameterMap
{
public:
	virtual const char *getValue(const char *key, int index) = 0;
	virtual ~CParameterMap() {}
};

class IMonitorIndex
{
public:
	virtual void report(CProbeLogger *pProbeLogger) = 0;
	virtual ~IMonitorIndex() {}
};

// Process-wide switches of the program's own logs, set by CMonitorIndex::init.
extern bool UseBizStatusLog;
extern bool UseBizOperationLog;
extern bool UseBizExceptionLog;
extern bool UseNetStatusLog;
extern bool UseNetConnectLog;
extern bool UseNetIOLog;
extern bool UseNetPackageLog;
extern bool UseNetCompressLog;
extern bool UseNetExceptionLog;
extern bool UseProcessLog;

// The registry and the base of every index. An index with a period above 0 is
// registered and reported on its schedule; the others only on their own.
//
// The registry is walked under m_criticalVar, and report is called with it
// held: an index made or destroyed on another thread waits for the pass to
// end. So a probe logger's output must not make or destroy an index.
class CMonitorIndex : public IMonitorIndex
{
public:
	typedef time_t (*TTimeSource)();

	// Sets up the registry and registers the index at once when period is
	// above 0. From then on another thread's pass may report it, so an index
	// kind of the program's own that other threads may walk while it is made
	// uses the protected form below.
	CMonitorIndex(int period);
	virtual ~CMonitorIndex();

	static void setProbeLogger(CProbeLogger *pProbeLogger);
	// Reads "LogLevel" and the Use*Log switches from the map; a probe logger
	// that is not null is installed and an "IsActive" flag registered.
	static void init(CProbeLogger *pProbeLogger, CParameterMap *pParameterMap);
	// One step of the scheduler: reports the indexes that are due.
	static void handleOne();
	static void setHandleCountCheckFrequncy(int frequency);
	// Reports every registered index now; their schedule stays as it is.
	static void reportAll();
	// The wall clock of the scheduler; null restores the system clock.
	static void setTimeSource(TTimeSource timeSource);

	static std::vector<CMonitorIndex *> *m_indexList;
	static pthread_mutex_t m_criticalVar;
	static bool m_inited;
	static CProbeLogger *m_probeLogger;
	static time_t m_minNextTime;
	static int m_handleCountWait;
	static int m_handleCountCheckFrequncy;
	static int m_logLevel;

protected:
	struct CRegisterLater
	{
	};
	// Sets up the registry and keeps the period, but leaves the index out of
	// the registry until the derived constructor calls registerIndex, when
	// the object is whole.
	CMonitorIndex(int period, CRegisterLater);
	void registerIndex();
	// Takes the index out of the registry (waiting for a pass in progress);
	// an index that is not registered changes nothing. Every kind calls it
	// first in its destructor, while the object is still whole.
	void removeIndex();

	int m_period;
	time_t m_nextTime;

private:
	static void setUpRegistry();
	static time_t readClock();
	static TTimeSource m_timeSource;
};

class CIntMonitorIndex : public CMonitorIndex
{
public:
	CIntMonitorIndex(const char *name, int period);
	~CIntMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	void setValue(int value) { m_value = value; }
	void incValue(int delta = 1) { m_value += delta; }
	int getValue() const { return m_value; }

private:
	const char *m_name;
	int m_value;
};

// Reports the value and the value's share of the capacity; the usage is
// named after the index with "Usage" appended.
class CIntUsageMonitorIndex : public CMonitorIndex
{
public:
	CIntUsageMonitorIndex(const char *name, int capacity, int period);
	~CIntUsageMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	void setValue(int value) { m_value = value; }
	void incValue(int delta = 1) { m_value += delta; }
	void setCapacity(int capacity) { m_capacity = capacity; }

private:
	const char *m_name;
	char m_usageName[MONITOR_NAME_LENGTH];
	int m_value;
	int m_capacity;
};

// Watches an int of the program. With a capacity above 0 it reports the
// value's share of the capacity, otherwise the value itself.
class CIntPtrMonitorIndex : public CMonitorIndex
{
public:
	CIntPtrMonitorIndex(const char *name, int *pValue, int capacity, int period);
	~CIntPtrMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;

private:
	const char *m_name;
	int *m_pValue;
	int m_capacity;
};

// Watches a growing int of the program: reports it and its growth since the
// last report.
class CPerIntPtrMonitorIndex : public CMonitorIndex
{
public:
	CPerIntPtrMonitorIndex(const char *name, int *pValue, int period);
	~CPerIntPtrMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;

private:
	char m_name[MONITOR_NAME_LENGTH];
	int *m_pValue;
	int m_lastValue;
};

class CBoolMonitorIndex : public CMonitorIndex
{
public:
	CBoolMonitorIndex(const char *name, bool value, int period);
	~CBoolMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	void setValue(bool value) { m_value = value; }

private:
	const char *m_name;
	bool m_value;
};

// Reports a text the program keeps.
class CStringMonitorIndex : public CMonitorIndex
{
public:
	CStringMonitorIndex(const char *name, const char *value, int period);
	~CStringMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	void setValue(const char *value) { m_value = value; }

private:
	const char *m_name;
	const char *m_value;
};

// Counts per period: reports the count of the period, adds it to the running
// total (named after the index with "Total" appended) and starts again.
class CIntTotalMonitorIndex : public CMonitorIndex
{
public:
	CIntTotalMonitorIndex(const char *name, int period);
	~CIntTotalMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	void incValue(int delta = 1) { m_value += delta; }

private:
	const char *m_name;
	char m_totalName[MONITOR_NAME_LENGTH];
	int m_value;
	int m_totalValue;
};

// Reports a copy of a text, kept in the index.
class CStringBufferMonitorIndex : public CMonitorIndex
{
public:
	CStringBufferMonitorIndex(const char *name, const char *value, int period);
	~CStringBufferMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	// Copies the text; a longer one keeps its first MONITOR_VALUE_LENGTH-1
	// characters.
	void setValue(const char *value);

private:
	const char *m_name;
	char m_value[MONITOR_VALUE_LENGTH];
};

// Reports each non-empty text of an array the program keeps, named with its
// position counted from 1.
class CStringBufferArrayMonitorIndex : public CMonitorIndex
{
public:
	CStringBufferArrayMonitorIndex(const char *name, const char *const *values, int count, int period);
	~CStringBufferArrayMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;

private:
	const char *m_name;
	const char *const *m_values;
	int m_count;
};

class CFloatMonitorIndex : public CMonitorIndex
{
public:
	CFloatMonitorIndex(const char *name, double value, int period);
	~CFloatMonitorIndex();
	void report(CProbeLogger *pProbeLogger) override;
	void setValue(double value) { m_value = value; }

private:
	const char *m_name;
	double m_value;
};

// Sends event lines through the installed probe logger at once; never
// registered, so the scheduler never reports it.
class CEventMonitor : public CMonitorIndex
{
public:
	CEventMonitor();
	CEventMonitor(const char *first, const char *second, const char *third);
	~CEventMonitor();
	void report(CProbeLogger *pProbeLogger) override;

	void report(const char *text);
	void report(const char *first, const char *text);
	void report(const char *a, const char *b, const char *c, const char *d);
	// Sent when level is 7 or m_logLevel is at least level. Level 7 sends the
	// formatted text alone with a null name; any other level sends
	// "<type> <level> " and the text with the name "event".
	void report(int level, const char *type, const char *format, ...);

private:
	const char *m_first;
	const char *m_second;
	const char *m_third;
};

extern CEventMonitor stdEventMonitor;

// "v<major>.<minor>.<patch>_<platform>_<yyyymmdd> <hh:mm:ss>" of this build.
extern const char *const version;

// With exactly the argument "-v": prints the program's name and the version
// text and ends the process with status 0. Otherwise registers the version as
// a "Version" index reported every ten hours.
void showVersion(int argc, char **argv);

#endif

// CLogger.h: the diagnostic sink of the formatted dumps and the process-wide
// standard-output logger.
#ifndef PELKO_CLOGGER_H
#define PELKO_CLOGGER_H

#include <pthread.h>

// The level of the library's dumps, and of the level-less output form.
const int LOG_LEVEL_DUMP = 7;

class CLogger
{
public:
	// Writes the format filled with the further arguments, at the level.
	virtual void output(int level, char *format, ...) = 0;
	virtual ~CLogger();

	// The same for a format the caller cannot hand over as modifiable text
	// (a literal): the text is filled here and passed on to the virtual
	// output.
	void output(int level, const char *format, ...);
	// A line end, indent tabs, then the format filled with the further
	// arguments, each through the virtual output at the level.
	void output(int indent, int level, const char *format, ...);
	// The format filled with the further arguments, at LOG_LEVEL_DUMP.
	void output(const char *format, ...);

	static CLogger *GetInstance();

	static CLogger *m_pInstance;
};

// Writes to standard output, whole and flushed per call, every level alike.
class CStdLogger : public CLogger
{
public:
	CStdLogger();
	~CStdLogger() override;

	using CLogger::output;
	void output(int level, char *format, ...) override;

	static CStdLogger m_stdLogger;

private:
	pthread_mutex_t m_lock;
};

#endif

#include "CLogger.h"
#include "Platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

char g_szLineEnd[] = "\n";
char g_szTab[] = "\t";
char g_szText[] = "%s";

// Fills format with args and hands the finished text to the logger's virtual
// output as an argument, so nothing in it is read as a format again.
void ForwardFormatted(CLogger *logger, int level, const char *format, va_list args)
{
	char local[1024];
	va_list again;
	va_copy(again, args);
	int length = vsnprintf(local, sizeof(local), format, args);
	if (length < 0) {
		va_end(again);
		return;
	}
	if ((size_t)length < sizeof(local)) {
		va_end(again);
		logger->output(level, g_szText, local);
		return;
	}
	char *text = (char *)malloc((size_t)length + 1);
	if (text == nullptr) {
		va_end(again);
		return;
	}
	vsnprintf(text, (size_t)length + 1, format, again);
	va_end(again);
	logger->output(level, g_szText, text);
	free(text);
}

}

// The process-wide instance: set up with the load-time initialisers, after
// the monitoring registry and before the network factories.
CStdLogger CStdLogger::m_stdLogger PELKO_INIT_ORDER(PELKO_INIT_LOGGER);
CLogger *CLogger::m_pInstance = &CStdLogger::m_stdLogger;

CLogger::~CLogger()
{
}

CLogger *CLogger::GetInstance()
{
	return m_pInstance;
}

void CLogger::output(int level, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	ForwardFormatted(this, level, format, args);
	va_end(args);
}

void CLogger::output(int indent, int level, const char *format, ...)
{
	output(level, g_szLineEnd);
	for (int i = 0; i < indent; i++)
		output(level, g_szTab);
	va_list args;
	va_start(args, format);
	ForwardFormatted(this, level, format, args);
	va_end(args);
}

void CLogger::output(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	ForwardFormatted(this, LOG_LEVEL_DUMP, format, args);
	va_end(args);
}

CStdLogger::CStdLogger()
{
	pthread_mutex_init(&m_lock, nullptr);
}

CStdLogger::~CStdLogger()
{
	pthread_mutex_destroy(&m_lock);
}

void CStdLogger::output(int level, char *format, ...)
{
	(void)level;
	pthread_mutex_lock(&m_lock);
	va_list args;
	va_start(args, format);
	vfprintf(stdout, format, args);
	va_end(args);
	fflush(stdout);
	pthread_mutex_unlock(&m_lock);
}

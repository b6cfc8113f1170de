// RecordingLogger.h: a logger that keeps every virtual output call, with its
// level and its filled-in text, for tests to inspect.
#ifndef PELKO_TEST_RECORDINGLOGGER_H
#define PELKO_TEST_RECORDINGLOGGER_H

#include "CLogger.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class CRecordingLogger : public CLogger
{
public:
	using CLogger::output;
	void output(int level, char *format, ...) override
	{
		va_list args, again;
		va_start(args, format);
		va_copy(again, args);
		int n = vsnprintf(nullptr, 0, format, args);
		va_end(args);
		std::string text(n > 0 ? n : 0, '\0');
		if (n > 0)
			vsnprintf(&text[0], n + 1, format, again);
		va_end(again);
		m_calls.emplace_back(level, text);
	}

	// Everything written, in order.
	std::string Text() const
	{
		std::string all;
		for (const auto &c : m_calls)
			all += c.second;
		return all;
	}

	std::vector<std::pair<int, std::string>> m_calls;
};

#endif

/*
 * Implements the two error classes and the two reports. Each error class owns a heap copy of its
 * message but only points at the file name. Each report prints one line on standard output,
 * flushes it and traps.
 */
#include "DesignError.h"
#include "Platform.h"

#include <cstdio>
#include <cstring>

namespace {

char *CopyText(const char *text)
{
	size_t len = strlen(text);
	char *copy = new char[len + 1];
	memcpy(copy, text, len + 1);
	return copy;
}

}

CDesignError::CDesignError(char *msg, char *file, int line)
	: m_msg(CopyText(msg)), m_file(file), m_line(line)
{
}

CDesignError::CDesignError(const char *msg, const char *file, int line)
	: m_msg(CopyText(msg)), m_file(const_cast<char *>(file)), m_line(line)
{
}

CDesignError::~CDesignError()
{
	// Only the message copy is owned; m_file still points at the caller's text and is not freed
	// here.
	delete[] m_msg;
}

CRuntimeError::CRuntimeError(char *msg, char *file, int line)
	: m_msg(CopyText(msg)), m_file(file), m_line(line)
{
}

CRuntimeError::CRuntimeError(const char *msg, const char *file, int line)
	: m_msg(CopyText(msg)), m_file(const_cast<char *>(file)), m_line(line)
{
}

CRuntimeError::~CRuntimeError()
{
	delete[] m_msg;
}

void ReportDesignError(const char *msg, int line, const char *file)
{
	printf("DesignError:%s in line %d of file %s\n", msg, line, file);
	// The flush comes before the trap so that the buffered line is written before the process
	// stops.
	fflush(stdout);
	PELKO_TRAP();
}

void ReportRuntimeError(const char *msg, int line, const char *file)
{
	printf("RuntimeError:%s in line %d of file %s\n", msg, line, file);
	fflush(stdout);
	PELKO_TRAP();
}

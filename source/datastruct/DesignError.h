// DesignError.h: the library's assertion reports and the two error classes a
// thread body may throw by pointer.
#ifndef PELKO_DESIGNERROR_H
#define PELKO_DESIGNERROR_H

class CDesignError
{
public:
	CDesignError(char *msg, char *file, int line);
	CDesignError(const char *msg, const char *file, int line);
	~CDesignError();
	CDesignError(const CDesignError &) = delete;
	CDesignError &operator=(const CDesignError &) = delete;

	char *GetMsg() { return m_msg; }
	char *GetFile() { return m_file; }
	int GetLineNo() { return m_line; }

private:
	char *m_msg;
	char *m_file;
	int m_line;
};

class CRuntimeError
{
public:
	CRuntimeError(char *msg, char *file, int line);
	CRuntimeError(const char *msg, const char *file, int line);
	~CRuntimeError();
	CRuntimeError(const CRuntimeError &) = delete;
	CRuntimeError &operator=(const CRuntimeError &) = delete;

	char *GetMsg() { return m_msg; }
	char *GetFile() { return m_file; }
	int GetLineNo() { return m_line; }

private:
	char *m_msg;
	char *m_file;
	int m_line;
};

// Prints "DesignError:<msg> in line <line> of file <file>" on standard output,
// flushes it and stops the process by a trap.
[[noreturn]] void ReportDesignError(const char *msg, int line, const char *file);
// The same with "RuntimeError:".
[[noreturn]] void ReportRuntimeError(const char *msg, int line, const char *file);

#define DESIGN_ERROR(msg) ReportDesignError((msg), __LINE__, __FILE__)
#define RUNTIME_ERROR(msg) ReportRuntimeError((msg), __LINE__, __FILE__)

// Assertion forms: report when the condition does not hold.
#define DESIGN_ASSERT(cond, msg) do { if (!(cond)) DESIGN_ERROR(msg); } while (0)
#define RUNTIME_ASSERT(cond, msg) do { if (!(cond)) RUNTIME_ERROR(msg); } while (0)

#endif

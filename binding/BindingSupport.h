// BindingSupport.h: what the generated module needs beside the binding
// runtime: the process-wide text locale and the decoding of text members,
// the installation of the constants, and where the failure of a Python
// callback goes, and the interpreter lock of a callback.
#ifndef PELKO_BINDING_SUPPORT_H
#define PELKO_BINDING_SUPPORT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

// True when the text locale could be built when the module was loaded. The
// module's initialiser refuses the import without it.
bool TextLocaleReady();

// The Python text of a character-array member of nWidth bytes: its bytes up
// to the first NUL (all nWidth when it holds none) decoded from GB18030. A
// member that does not decode completely reads as the empty string. Never
// reads past the member. A new reference, or null with a Python error set.
PyObject *TextMemberToPython(const char *pMember, size_t nWidth);

// Stores every constant of the interface in the module dictionary, in
// installation order. False, with the Python error set, when a value cannot
// be made or stored.
bool InstallConstants(PyObject *pDict);

// Where the failure of a Python callback method goes. A callback reached
// through the module's own dispatch function raises it to that function's
// Python caller; a callback made by the API on any thread reports it on
// standard error, with its traceback, and clears it, so that it never
// reaches the API. The wrappers set the mode for the duration of their call.
class CCallbackFailureMode
{
public:
	explicit CCallbackFailureMode(bool bRaise);
	~CCallbackFailureMode();
	CCallbackFailureMode(const CCallbackFailureMode &) = delete;
	CCallbackFailureMode &operator=(const CCallbackFailureMode &) = delete;

	// True when the calling thread is inside a dispatch function.
	static bool Raises();

private:
	bool m_bSaved;
};

// Reports the pending Python error of the named callback on standard error
// and clears it. Called with the interpreter lock held.
void ReportCallbackFailure(const char *pszCallback);

// The interpreter lock for the duration of one callback. A native thread
// (one the API started, not Python) is given one Python thread state on its
// first callback, kept until the thread ends, so that a callback only takes
// and gives back the lock instead of making and destroying a thread state
// each time. A thread Python knows already (one it created, or one holding a
// thread state of its own) is left as it is.
class CCallbackLock
{
public:
	CCallbackLock();
	~CCallbackLock() { End(); }
	CCallbackLock(const CCallbackLock &) = delete;
	CCallbackLock &operator=(const CCallbackLock &) = delete;

	// Gives the lock back before the end of the scope.
	void End()
	{
		if (m_bHeld) {
			m_bHeld = false;
			PyGILState_Release(m_State);
		}
	}

private:
	bool m_bHeld;
	PyGILState_STATE m_State;
};

// Called once from the module's initialiser, with the lock held: from the
// start of the interpreter's exit on, the thread state of an API thread that
// ends is left alone (the interpreter frees it, or the process ends). False,
// with the Python error set, when the exit hook cannot be installed.
bool InstallThreadStateExitHook();

#endif

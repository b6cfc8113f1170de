// BindingSupport.h: what the generated module needs beside the binding
// runtime: the process-wide text locale and the decoding of text members,
// the installation of the constants, and where the failure of a Python
// callback goes.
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

#endif

// BindingSupport.h: what the generated module needs beside the binding
// runtime: the process-wide text locale and the conversion of text members,
// the installation of the constants, where the failure of a Python
// callback goes, the interpreter lock of a callback, and the account of the
// API objects handed to Python (calls after Release, Release while calls
// are under way or from a callback, an interruptible Join, the release of
// what is left when the program ends).
#ifndef PELKO_BINDING_SUPPORT_H
#define PELKO_BINDING_SUPPORT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <memory>

class CPelkoFtdcMdApi;

// True when the text locale could be built when the module was loaded. The
// module's initialiser refuses the import without it.
bool TextLocaleReady();

// The Python text of a character-array member of nWidth bytes: its bytes up
// to the first NUL (all nWidth when it holds none) decoded from GB18030. A
// member that does not decode completely reads as the empty string. Never
// reads past the member. A new reference, or null with a Python error set.
PyObject *TextMemberToPython(const char *pMember, size_t nWidth);

// The nWidth bytes of a character-array member set from the Python str
// pText (or a subclass): its text encoded as GB18030 with the text locale,
// at most nWidth - 1 bytes, then NUL bytes up to nWidth, into pBuffer. Every
// str that fits reads back equal through TextMemberToPython. False, with
// TypeError set (the text pszArgument, then what the member takes), for a
// str that does not fit or holds a character GB18030 cannot encode (a lone
// surrogate); pBuffer is then not a member's value.
bool TextMemberFromPython(PyObject *pText, char *pBuffer, size_t nWidth, const char *pszArgument);

// Sets the TypeError for a value that is no text for a member of nWidth
// bytes (bytes, a number, any other object).
void RefuseTextMemberValue(PyObject *pValue, size_t nWidth, const char *pszArgument);

// A text handed on as a C string would end at a NUL inside it, cut short
// without a word. True when the nLength bytes at pText hold none; otherwise
// false with ValueError set: the text pszArgument, then "embedded null
// character" for the bytes of a str, "embedded null byte" for those of a
// bytes object (bBytes), as the interpreter says.
bool TextHoldsNoNul(const char *pText, size_t nLength, const char *pszArgument, bool bBytes);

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
//
// A native thread does not take the lock once the module's exit hook has
// released the API objects, nor once the interpreter is finalising: taking
// it then would end the thread in the middle of the API's code. The
// callback is then dropped (Held() is false). The exit hook waits for the
// callbacks under way on native threads to return.
class CCallbackLock
{
public:
	CCallbackLock();
	~CCallbackLock() { End(); }
	CCallbackLock(const CCallbackLock &) = delete;
	CCallbackLock &operator=(const CCallbackLock &) = delete;

	// False when the callback must not touch Python.
	bool Held() const { return m_bHeld; }

	// Gives the lock back before the end of the scope.
	void End()
	{
		if (m_bHeld) {
			m_bHeld = false;
			--s_nDepth;
			PyGILState_Release(m_State);
			if (m_bCounted)
				LeaveNative();
		}
	}

	// True on a thread that is inside a callback (an API's thread).
	static bool InCallback() { return s_nDepth > 0; }

private:
	// The outermost callback on a native thread is counted from before it
	// takes the lock until it has given it back.
	static bool EnterNative();
	static void LeaveNative();

	static thread_local int s_nDepth;
	bool m_bHeld;
	bool m_bCounted;
	PyGILState_STATE m_State;
};

// The interpreter lock given up for the duration of a wrapper's native work
// (a structure access, a call into the API). Taking it back on a native
// thread once the interpreter is finalising would end the thread in the
// middle of the API's code: such a thread waits there instead until the
// process has ended.
class CAllowThreads
{
public:
	CAllowThreads() : m_pSaved(PyEval_SaveThread()) {}
	~CAllowThreads() { End(); }
	CAllowThreads(const CAllowThreads &) = delete;
	CAllowThreads &operator=(const CAllowThreads &) = delete;

	void End();

private:
	PyThreadState *m_pSaved;
};

// Called once from the module's initialiser, with the lock held: registers
// the module's exit function, which runs before the interpreter finalises.
// It releases every API object that the program has not released (with the
// lock given up while callbacks under way return), after which no callback
// reaches Python; from then on the thread state of an API thread that ends
// is left alone (the interpreter frees it, or the process ends). False,
// with the Python error set, when it cannot be registered.
bool InstallExitHook();

// Called once from the module's initialiser, with the lock held: registers
// the handlers that carry the account of the API objects across a fork, so
// that a child finds it whole, with no waiter and no callback under way, and
// tells the parent's API objects from its own. False, with the Python error
// set, when they cannot be registered.
bool InstallForkHandlers();

// True while a callback object may still be called by an API that the exit
// hook found no more: once the hook has run, a callback object is then not
// freed (the process is ending).
bool CallbackObjectsMustStay();

// The API objects that CreateFtdcMdApi handed to Python, until their
// Release has returned. Called with the interpreter lock held, on the new
// object; false, with MemoryError set, when it cannot be recorded.
bool AdoptApi(CPelkoFtdcMdApi *pApi);

// The kind of an API call, told by the wrapper's name.
enum EApiCallKind
{
	API_CALL,
	API_CALL_INIT,
	API_CALL_JOIN,
	API_CALL_RELEASE,
};

struct SApiState;

// One call of a wrapper into an API object, from the conversion of the
// object to the end of the wrapper (a local of the wrapper). Once Release
// has begun, every further call is refused; Release waits until the calls
// under way on other threads have returned before the object goes.
class CApiCall
{
public:
	CApiCall();
	~CApiCall();
	CApiCall(const CApiCall &) = delete;
	CApiCall &operator=(const CApiCall &) = delete;

	// With the interpreter lock held. True when pApi is a live API object,
	// which then stays until this call has ended (a Release call: marks it
	// released). False, with RuntimeError set, for an object that has been
	// released, and for a Release on one of the API's own threads (from a
	// callback), which then changes nothing. In a child made by fork, an
	// object that the parent made is refused (RuntimeError) except by
	// Release, which forgets it here and does nothing else.
	bool Enter(CPelkoFtdcMdApi *pApi, EApiCallKind kind, const char *pszFunction);

	// After the API's function has returned, with the interpreter lock
	// held: false, with RuntimeError set to the API's own line, for an Init
	// that could not start the API's threads (which then counts as not
	// started); true otherwise.
	bool Leave();

	// The API's Join, with the interpreter lock held: it is given up in
	// slices, and between them a pending signal's handler runs. An API that
	// has been started waits for its Release (on another thread) and gives
	// 1, or 0 once its Init has failed to start it; one that has not, the
	// engine's own answer. -1, with the Python
	// error set, when a signal handler raised (KeyboardInterrupt). Inside a
	// callback the engine's Join answers, as the API's own threads cannot
	// wait for the Release that ends them.
	int Join();

	// The API's Release, with the interpreter lock released: once the other
	// threads' calls have returned, the object is released and forgotten.
	// Enter has refused it on one of the API's own threads, where the API
	// cannot release itself.
	void Release();

private:
	std::shared_ptr<SApiState> m_pState;
	EApiCallKind m_kind;
	bool m_bCounted;
	bool m_bWaits;
};

#endif

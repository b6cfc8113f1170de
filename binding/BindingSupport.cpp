#include "BindingSupport.h"

#include "Platform.h"
#include "FtdcMdApiImpl.h"
#include "PelkoFtdcMdApi.h"
#include "PelkoFtdcUserApiConstants.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <locale>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

namespace {

typedef std::codecvt<wchar_t, char, std::mbstate_t> CTextFacet;

bool g_bTextLocale = false;
const CTextFacet *g_pTextFacet = nullptr;

// A host without the locale must still load the module, so that the import
// can refuse it with a Python error instead of ending the process.
std::locale MakeTextLocale()
{
	try {
		std::locale loc(PELKO_TEXT_LOCALE);
		// The facet lives as long as a copy of the locale does.
		g_pTextFacet = &std::use_facet<CTextFacet>(loc);
		g_bTextLocale = true;
		return loc;
	} catch (const std::runtime_error &) {
		return std::locale::classic();
	}
}

// The widest character-array member of the public structures.
const size_t TEXT_BUFFER = 2561;

// Room for the wide characters of one member's text: on the stack up to the
// widest member, on the heap beyond; Get() is null when that fails.
class CWideText
{
public:
	explicit CWideText(size_t nLength)
		: m_pText(nLength <= TEXT_BUFFER ? m_local : new (std::nothrow) wchar_t[nLength])
	{
	}
	~CWideText()
	{
		if (m_pText != m_local)
			delete[] m_pText;
	}
	CWideText(const CWideText &) = delete;
	CWideText &operator=(const CWideText &) = delete;
	wchar_t *Get() const { return m_pText; }

private:
	wchar_t m_local[TEXT_BUFFER];
	wchar_t *m_pText;
};

}  // namespace

// The text locale, built before every other load-time object of the library;
// only read afterwards.
std::locale g_loc PELKO_INIT_ORDER(PELKO_INIT_BINDING) = MakeTextLocale();

bool TextLocaleReady()
{
	return g_bTextLocale;
}

PyObject *TextMemberToPython(const char *pMember, size_t nWidth)
{
	size_t nLength = strnlen(pMember, nWidth);
	if (nLength == 0 || !g_bTextLocale)
		return PyUnicode_FromStringAndSize("", 0);

	CWideText wide(nLength);
	wchar_t *pWide = wide.Get();
	if (pWide == nullptr)
		return PyErr_NoMemory();

	// Every character takes at least one byte, so nLength wide characters
	// hold the result. Anything short of a complete conversion (an invalid
	// sequence, a character cut off at the member's end) gives no text.
	std::mbstate_t state = std::mbstate_t();
	const char *pFromNext = pMember;
	wchar_t *pToNext = pWide;
	std::codecvt_base::result r = g_pTextFacet->in(state, pMember, pMember + nLength, pFromNext,
		pWide, pWide + nLength, pToNext);
	if (r != std::codecvt_base::ok || pFromNext != pMember + nLength || !std::mbsinit(&state))
		return PyUnicode_FromStringAndSize("", 0);
	return PyUnicode_FromWideChar(pWide, pToNext - pWide);
}

namespace {

bool RefuseText(const char *pszArgument, size_t nWidth, const char *pszWhy)
{
	PyErr_Format(PyExc_TypeError, "%s: takes a str of at most %zu bytes in GB18030; %s",
		pszArgument, nWidth - 1, pszWhy);
	return false;
}

bool RefuseCharacter(const char *pszArgument, size_t nWidth, wchar_t c)
{
	char why[64];
	snprintf(why, sizeof why, "U+%04X has no GB18030 encoding", static_cast<unsigned>(c));
	return RefuseText(pszArgument, nWidth, why);
}

}  // namespace

bool TextMemberFromPython(PyObject *pText, char *pBuffer, size_t nWidth, const char *pszArgument)
{
	Py_ssize_t nLength = PyUnicode_GetLength(pText);
	if (nLength < 0)
		return false;
	// Every character takes at least one byte.
	if (static_cast<size_t>(nLength) >= nWidth)
		return RefuseText(pszArgument, nWidth, "this one takes more");
	if (!g_bTextLocale)
		return RefuseText(pszArgument, nWidth, "the text locale is missing");

	CWideText wide(static_cast<size_t>(nLength));
	wchar_t *pWide = wide.Get();
	if (pWide == nullptr) {
		PyErr_NoMemory();
		return false;
	}
	if (PyUnicode_AsWideChar(pText, pWide, nLength) != nLength)
		return false;
	// A wide character holds a code point here; the facet would take a lone
	// surrogate as one.
	for (Py_ssize_t i = 0; i < nLength; ++i)
		if (pWide[i] >= 0xD800 && pWide[i] <= 0xDFFF)
			return RefuseCharacter(pszArgument, nWidth, pWide[i]);

	// The encoding gets nWidth - 1 bytes of room: one that needs more stops
	// short of its last character.
	std::mbstate_t state = std::mbstate_t();
	const wchar_t *pFromNext = pWide;
	char *pToNext = pBuffer;
	std::codecvt_base::result r = g_pTextFacet->out(state, pWide, pWide + nLength, pFromNext,
		pBuffer, pBuffer + nWidth - 1, pToNext);
	if (r == std::codecvt_base::error)
		return RefuseCharacter(pszArgument, nWidth,
			pFromNext < pWide + nLength ? *pFromNext : 0);
	if (r != std::codecvt_base::ok || pFromNext != pWide + nLength)
		return RefuseText(pszArgument, nWidth, "this one takes more");
	memset(pToNext, 0, static_cast<size_t>(pBuffer + nWidth - pToNext));
	return true;
}

void RefuseTextMemberValue(PyObject *pValue, size_t nWidth, const char *pszArgument)
{
	PyErr_Format(PyExc_TypeError, "%s: takes a str of at most %zu bytes in GB18030, not %s",
		pszArgument, nWidth - 1, Py_TYPE(pValue)->tp_name);
}

bool TextHoldsNoNul(const char *pText, size_t nLength, const char *pszArgument, bool bBytes)
{
	if (memchr(pText, '\0', nLength) == nullptr)
		return true;
	PyErr_Format(PyExc_ValueError, "%s: embedded null %s", pszArgument, bBytes ? "byte" : "character");
	return false;
}

namespace {

struct SConstant
{
	const char *pszName;
	bool bChar;
	int nValue;
};

const SConstant g_Constants[] = {
#define PELKO_INT_CONSTANT(name, value) {#name, false, value},
#define PELKO_CHAR_CONSTANT(name) {#name, true, name},
#include "PelkoConstantTable.inc"
#undef PELKO_INT_CONSTANT
#undef PELKO_CHAR_CONSTANT
};

static_assert(sizeof(g_Constants) / sizeof(g_Constants[0]) == PELKO_CONSTANT_COUNT,
	"one entry per constant");

}  // namespace

bool InstallConstants(PyObject *pDict)
{
	for (const SConstant &c : g_Constants) {
		PyObject *pValue;
		if (c.bChar) {
			char ch = static_cast<char>(c.nValue);
			pValue = PyUnicode_DecodeUTF8(&ch, 1, "surrogateescape");
		} else {
			pValue = PyLong_FromLong(c.nValue);
		}
		if (pValue == NULL)
			return false;
		int rc = PyDict_SetItemString(pDict, c.pszName, pValue);
		Py_DECREF(pValue);
		if (rc != 0)
			return false;
	}
	return true;
}

namespace {
thread_local bool t_bCallbackRaises = false;
}

CCallbackFailureMode::CCallbackFailureMode(bool bRaise)
	: m_bSaved(t_bCallbackRaises)
{
	t_bCallbackRaises = bRaise;
}

CCallbackFailureMode::~CCallbackFailureMode()
{
	t_bCallbackRaises = m_bSaved;
}

bool CCallbackFailureMode::Raises()
{
	return t_bCallbackRaises;
}

void ReportCallbackFailure(const char *pszCallback)
{
	PyObject *pType, *pValue, *pTraceback;
	PyErr_Fetch(&pType, &pValue, &pTraceback);
	PyObject *pWhere = PyUnicode_FromFormat("callback %s", pszCallback);
	PyErr_Clear();
	PyErr_Restore(pType, pValue, pTraceback);
	// Prints "Exception ignored in: ..." and the traceback through
	// sys.unraisablehook (standard error by default), then clears the error.
	PyErr_WriteUnraisable(pWhere != NULL ? pWhere : Py_None);
	Py_XDECREF(pWhere);
	PyErr_Clear();
}

namespace {

// The one place that knows how this Python version tells it.
#if PY_VERSION_HEX >= 0x030D0000
inline bool InterpreterFinalizing() { return Py_IsFinalizing() != 0; }
#else
inline bool InterpreterFinalizing() { return _Py_IsFinalizing() != 0; }
#endif

// Set, under g_ExitMutex, by the module's exit function, which runs before
// the interpreter finalises. An API thread ending holds the mutex while it
// deletes its thread state, so that the interpreter cannot begin to
// finalise in the meantime (taking the lock then would end the thread in
// the middle of its exit).
std::mutex g_ExitMutex;
bool g_bInterpreterExiting = false;

// Set by the exit function once every API object is released: callbacks on
// native threads no longer reach Python. Those under way are counted, so
// that the exit function can wait for them.
std::atomic<bool> g_bCallbacksClosed(false);
std::atomic<int> g_nNativeCallbacks(0);

// The kind of the calling thread, told on its first callback: a native
// thread is one that Python does not know (an API's thread).
enum EThreadKind
{
	THREAD_UNKNOWN,
	THREAD_PYTHON,
	THREAD_NATIVE,
};
thread_local EThreadKind t_ThreadKind = THREAD_UNKNOWN;

// The thread state of a native thread, with the count of its outer hold:
// made on the thread's first callback, with the lock then given back;
// deleted when the thread ends, unless the interpreter is exiting.
class CThreadStateHold
{
public:
	CThreadStateHold()
		: m_State(PyGILState_Ensure()), m_pThreadState(PyEval_SaveThread())
	{
	}

	~CThreadStateHold()
	{
		std::lock_guard<std::mutex> guard(g_ExitMutex);
		if (g_bInterpreterExiting || !Py_IsInitialized() || InterpreterFinalizing())
			return;
		PyEval_RestoreThread(m_pThreadState);
		PyGILState_Release(m_State);
	}

	CThreadStateHold(const CThreadStateHold &) = delete;
	CThreadStateHold &operator=(const CThreadStateHold &) = delete;

private:
	PyGILState_STATE m_State;
	PyThreadState *m_pThreadState;
};

bool NativeThread()
{
	if (t_ThreadKind == THREAD_UNKNOWN)
		t_ThreadKind = PyGILState_GetThisThreadState() != NULL ? THREAD_PYTHON : THREAD_NATIVE;
	return t_ThreadKind == THREAD_NATIVE;
}

// A native thread must not take the lock: the program has ended.
bool PythonClosedToNativeThreads()
{
	return g_bCallbacksClosed.load() || !Py_IsInitialized() || InterpreterFinalizing();
}

}  // namespace

thread_local int CCallbackLock::s_nDepth = 0;

CCallbackLock::CCallbackLock()
	: m_bHeld(false), m_bCounted(false)
{
	if (s_nDepth == 0 && NativeThread()) {
		if (!EnterNative())
			return;
		m_bCounted = true;
		static thread_local CThreadStateHold hold;
	}
	m_State = PyGILState_Ensure();
	m_bHeld = true;
	++s_nDepth;
}

bool CCallbackLock::EnterNative()
{
	// Counted before the look, so that the exit function, which closes
	// first and then waits for the count, either sees this callback or is
	// seen by it.
	g_nNativeCallbacks.fetch_add(1);
	if (!PythonClosedToNativeThreads())
		return true;
	g_nNativeCallbacks.fetch_sub(1);
	return false;
}

void CCallbackLock::LeaveNative()
{
	g_nNativeCallbacks.fetch_sub(1);
}

void CAllowThreads::End()
{
	PyThreadState *pSaved = m_pSaved;
	if (pSaved == nullptr)
		return;
	m_pSaved = nullptr;
	if (t_ThreadKind == THREAD_NATIVE && (!Py_IsInitialized() || InterpreterFinalizing())) {
		// The interpreter is going: this thread waits for the process to end
		// without touching Python or returning into it.
		for (;;)
			std::this_thread::sleep_for(std::chrono::hours(1));
	}
	PyEval_RestoreThread(pSaved);
}

struct SApiState
{
	explicit SApiState(CPelkoFtdcMdApi *p) : pApi(p) {}

	CPelkoFtdcMdApi *const pApi;
	int nCalls = 0;          // calls under way, Join and Release not counted
	bool bStarted = false;   // Init has been called
	bool bReleased = false;  // Release has begun: no call is let in
	bool bGone = false;      // Release has returned
};

namespace {

// Made when the module is loaded and never destroyed: API threads and
// waiters may still use them while the process exits. A child made by fork
// takes new ones (see ForkChild).
std::mutex *g_pApiMutex = new std::mutex;
std::condition_variable *g_pApiChanged = new std::condition_variable;

std::mutex &ApiMutex()
{
	return *g_pApiMutex;
}

std::condition_variable &ApiChanged()
{
	return *g_pApiChanged;
}

typedef std::unordered_map<CPelkoFtdcMdApi *, std::shared_ptr<SApiState>> CApiMap;

CApiMap &Apis()
{
	static CApiMap *s_p = new CApiMap;
	return *s_p;
}

// The counted calls under way on this thread, innermost last: a Release
// made from inside one of them (a callback that the call itself made) does
// not wait for it.
thread_local std::vector<SApiState *> t_CallsHere;

// How long Join gives up the interpreter lock before it looks for signals.
const std::chrono::milliseconds JOIN_SLICE(20);

// False in a child made by fork for an API object that the parent made: its
// threads are not in this process, and it is never waited for here.
bool MadeHere(CPelkoFtdcMdApi *pApi)
{
	return static_cast<CFtdcMdApiImpl *>(pApi)->MadeInThisProcess();
}

// Releases an API object marked released, with the interpreter lock given
// up: its callbacks end at once, and once the calls under way on other
// threads (all but nHere) have returned, the object is released and
// forgotten.
void ReleaseApi(SApiState *pState, int nHere)
{
	// No callback starts once Release has begun, also while it waits.
	pState->pApi->RegisterSpi(nullptr);
	{
		std::unique_lock<std::mutex> lock(ApiMutex());
		ApiChanged().wait(lock, [pState, nHere] { return pState->nCalls <= nHere; });
	}
	pState->pApi->Release();
	std::lock_guard<std::mutex> guard(ApiMutex());
	pState->bGone = true;
	CApiMap::iterator it = Apis().find(pState->pApi);
	if (it != Apis().end() && it->second.get() == pState)
		Apis().erase(it);
	ApiChanged().notify_all();
}

// The API objects the program did not release, released at its end (from
// the exit function, with the interpreter lock given up, so that the
// callbacks under way return). One whose Release another thread has begun
// is waited for. Callbacks are closed in the same step as the last look, so
// that an API object made afterwards never reaches Python; then the
// callbacks still under way on other native threads are waited for. In a
// child made by fork, the parent's API objects are passed over: they stay the
// parent's.
void ReleaseLeftApis()
{
	for (;;) {
		std::shared_ptr<SApiState> pState;
		{
			std::unique_lock<std::mutex> lock(ApiMutex());
			if (Apis().empty()) {
				g_bCallbacksClosed.store(true);
				break;
			}
			pState = Apis().begin()->second;
			if (!MadeHere(pState->pApi)) {
				Apis().erase(Apis().begin());
				continue;
			}
			if (pState->bReleased) {
				SApiState *p = pState.get();
				ApiChanged().wait(lock, [p] { return p->bGone; });
				continue;
			}
			pState->bReleased = true;
		}
		ReleaseApi(pState.get(), 0);
	}
	while (g_nNativeCallbacks.load() != 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PyObject *OnInterpreterExit(PyObject *, PyObject *)
{
	Py_BEGIN_ALLOW_THREADS
	ReleaseLeftApis();
	{
		std::lock_guard<std::mutex> guard(g_ExitMutex);
		g_bInterpreterExiting = true;
	}
	Py_END_ALLOW_THREADS
	Py_RETURN_NONE;
}

PyMethodDef g_ExitMethod = {"_pelko_release_at_exit", OnInterpreterExit, METH_NOARGS, NULL};

// Around a fork: the account is taken whole into the child (no other thread
// is inside it meanwhile), and the child, which has none of the parent's
// other threads, starts with no waiter and no callback under way. The
// parent's lock and condition stay behind, as threads that are not in the
// child may have held or waited on them; the interpreter lock is the
// forking thread's, so the lock order (interpreter lock, then the
// account's) holds.
void ForkPrepare()
{
	ApiMutex().lock();
}

void ForkParent()
{
	ApiMutex().unlock();
}

void ForkChild()
{
	g_pApiMutex = new std::mutex;
	g_pApiChanged = new std::condition_variable;
	g_nNativeCallbacks.store(0);
}

}  // namespace

bool InstallForkHandlers()
{
	static bool s_bInstalled = false;
	if (s_bInstalled)
		return true;
	int nError = pthread_atfork(ForkPrepare, ForkParent, ForkChild);
	if (nError != 0) {
		errno = nError;
		PyErr_SetFromErrno(PyExc_OSError);
		return false;
	}
	s_bInstalled = true;
	return true;
}

bool InstallExitHook()
{
	static bool s_bInstalled = false;
	if (s_bInstalled)
		return true;
	PyObject *pFunction = PyCFunction_New(&g_ExitMethod, NULL);
	if (pFunction == NULL)
		return false;
	PyObject *pAtExit = PyImport_ImportModule("atexit");
	PyObject *pResult = NULL;
	if (pAtExit != NULL)
		pResult = PyObject_CallMethod(pAtExit, "register", "O", pFunction);
	Py_XDECREF(pAtExit);
	Py_DECREF(pFunction);
	if (pResult == NULL)
		return false;
	Py_DECREF(pResult);
	s_bInstalled = true;
	return true;
}

bool CallbackObjectsMustStay()
{
	if (!g_bCallbacksClosed.load())
		return false;
	std::lock_guard<std::mutex> guard(ApiMutex());
	return !Apis().empty();
}

bool AdoptApi(CPelkoFtdcMdApi *pApi)
{
	try {
		std::shared_ptr<SApiState> pState = std::make_shared<SApiState>(pApi);
		std::lock_guard<std::mutex> guard(ApiMutex());
		Apis()[pApi] = pState;
		return true;
	} catch (const std::bad_alloc &) {
		PyErr_NoMemory();
		return false;
	}
}

CApiCall::CApiCall() : m_kind(API_CALL), m_bCounted(false), m_bWaits(false) {}

CApiCall::~CApiCall()
{
	if (!m_bCounted)
		return;
	t_CallsHere.pop_back();
	std::lock_guard<std::mutex> guard(ApiMutex());
	if (--m_pState->nCalls == 0 && m_pState->bReleased)
		ApiChanged().notify_all();
}

bool CApiCall::Enter(CPelkoFtdcMdApi *pApi, EApiCallKind kind, const char *pszFunction)
{
	try {
		t_CallsHere.reserve(t_CallsHere.size() + 1);
	} catch (const std::bad_alloc &) {
		PyErr_NoMemory();
		return false;
	}
	std::lock_guard<std::mutex> guard(ApiMutex());
	CApiMap::iterator it = pApi != nullptr ? Apis().find(pApi) : Apis().end();
	if (it != Apis().end() && !MadeHere(pApi)) {
		// The parent's API, in a child made by fork: Release forgets it here
		// and does nothing more; every other call is refused.
		if (kind == API_CALL_RELEASE) {
			Apis().erase(it);
			return true;
		}
		PyErr_Format(PyExc_RuntimeError,
			"in method '%s': the API object was made in another process (the one this "
			"process was forked from) and cannot be used here",
			pszFunction);
		return false;
	}
	if (it == Apis().end() || it->second->bReleased) {
		PyErr_Format(PyExc_RuntimeError, "in method '%s': the API object has been released",
			pszFunction);
		return false;
	}
	m_pState = it->second;
	m_kind = kind;
	switch (kind) {
	case API_CALL_RELEASE:
		// The API's own thread cannot end itself; the API refuses it and
		// would go on calling the callback objects kept for it.
		if (static_cast<CFtdcMdApiImpl *>(pApi)->IsOwnThread()) {
			m_pState.reset();
			PyErr_Format(PyExc_RuntimeError,
				"in method '%s': Release cannot be called from the API's callbacks (on one of "
				"its own threads); call it from another thread",
				pszFunction);
			return false;
		}
		m_pState->bReleased = true;
		return true;
	case API_CALL_JOIN:
		// A started API is waited for without a count, so that its Release
		// can come while a thread sits in Join. A callback calls the engine
		// as it is, without a count either.
		if (CCallbackLock::InCallback())
			return true;
		if (m_pState->bStarted) {
			m_bWaits = true;
			return true;
		}
		break;
	case API_CALL_INIT:
		m_pState->bStarted = true;
		break;
	case API_CALL:
		break;
	}
	++m_pState->nCalls;
	m_bCounted = true;
	t_CallsHere.push_back(m_pState.get());
	return true;
}

bool CApiCall::Leave()
{
	if (m_kind != API_CALL_INIT || !m_pState)
		return true;
	std::string failure = static_cast<CFtdcMdApiImpl *>(m_pState->pApi)->GetInitFailure();
	if (failure.empty())
		return true;
	{
		std::lock_guard<std::mutex> guard(ApiMutex());
		m_pState->bStarted = false;
		ApiChanged().notify_all();
	}
	PyErr_SetString(PyExc_RuntimeError, failure.c_str());
	return false;
}

int CApiCall::Join()
{
	if (!m_bWaits) {
		int nResult;
		Py_BEGIN_ALLOW_THREADS
		nResult = m_pState->pApi->Join();
		Py_END_ALLOW_THREADS
		return nResult;
	}
	for (;;) {
		bool bGone;
		bool bStarted;
		Py_BEGIN_ALLOW_THREADS
		{
			std::unique_lock<std::mutex> lock(ApiMutex());
			SApiState *pState = m_pState.get();
			ApiChanged().wait_for(lock, JOIN_SLICE,
				[pState] { return pState->bGone || !pState->bStarted; });
			bGone = pState->bGone;
			bStarted = pState->bStarted;
		}
		Py_END_ALLOW_THREADS
		if (bGone)
			return 1;
		if (!bStarted)
			return 0;
		if (PyErr_CheckSignals() != 0)
			return -1;
	}
}

void CApiCall::Release()
{
	SApiState *pState = m_pState.get();
	// The parent's API, forgotten by Enter.
	if (pState == nullptr)
		return;
	int nHere = 0;
	for (SApiState *p : t_CallsHere)
		nHere += p == pState;
	ReleaseApi(pState, nHere);
}

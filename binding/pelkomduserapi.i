// pelkomduserapi.i: the Python module of the market-data API. The binding
// generator makes from it the flat extension module _pelkomduserapi (one
// function per operation, callback, constructor, destructor and member
// accessor) and its class layer pelkomduserapi.py.
//
// The data structures and their typedefs come straight from the generated
// public headers, the constants from the generated constant table; this file
// only says how values cross the boundary.

%module(directors="1") pelkomduserapi

%begin %{
// A callback looks its method up on the Python object at every call, so
// that a method replaced on the instance is the one called next.
#define SWIG_PYTHON_DIRECTOR_NO_VTABLE
%}

%{
#include "BindingSupport.h"
#include "PelkoFtdcMdApi.h"

#include <cstdlib>
#include <exception>
#include <new>

// Every callback takes the interpreter lock through CCallbackLock, which
// keeps one thread state per API thread; a callback that must not touch
// Python (the program has ended) returns at once. Every wrapper gives the
// lock up around its native work through CAllowThreads.
#undef SWIG_PYTHON_THREAD_BEGIN_BLOCK
#undef SWIG_PYTHON_THREAD_END_BLOCK
#define SWIG_PYTHON_THREAD_BEGIN_BLOCK \
	CCallbackLock pelko_callback_lock; \
	if (!pelko_callback_lock.Held()) \
	return
#define SWIG_PYTHON_THREAD_END_BLOCK pelko_callback_lock.End()
#undef SWIG_PYTHON_THREAD_BEGIN_ALLOW
#undef SWIG_PYTHON_THREAD_END_ALLOW
#define SWIG_PYTHON_THREAD_BEGIN_ALLOW CAllowThreads pelko_allow
#define SWIG_PYTHON_THREAD_END_ALLOW pelko_allow.End()

// Instance initialisation (<S>_swiginit): an instance that already holds a
// pointer object chains the new one behind it; a second argument that is no
// pointer object is refused with the runtime's TypeError, never dropped as
// a missing result.
static PyObject *PelkoInitShadowInstance(PyObject *args)
{
	PyObject *obj[2];
	if (!SWIG_Python_UnpackTuple(args, "swiginit", 2, 2, obj))
		return NULL;
	SwigPyObject *sthis = SWIG_Python_GetSwigThis(obj[0]);
	if (sthis) {
		PyObject *appended = SwigPyObject_append((PyObject *)sthis, obj[1]);
		if (!appended)
			return NULL;
		Py_DECREF(appended);
	} else if (SWIG_Python_SetSwigThis(obj[0], obj[1]) != 0) {
		return NULL;
	}
	return SWIG_Py_Void();
}
#define SWIG_Python_InitShadowInstance PelkoInitShadowInstance

// Kinds of wrapper, told by the wrapper's Python name at compile time.
static constexpr bool PelkoStartsWith(const char *s, const char *prefix)
{
	while (*prefix)
		if (*s++ != *prefix++)
			return false;
	return true;
}

static constexpr bool PelkoEndsWith(const char *s, const char *suffix)
{
	size_t n = 0, m = 0;
	while (s[n])
		++n;
	while (suffix[m])
		++m;
	return m <= n && PelkoStartsWith(s + n - m, suffix);
}

// The kind of call a wrapper of the API makes.
static constexpr EApiCallKind PelkoApiCallKind(const char *symname)
{
	return PelkoEndsWith(symname, "_Release") ? API_CALL_RELEASE
		: PelkoEndsWith(symname, "_Join") ? API_CALL_JOIN
		: PelkoEndsWith(symname, "_Init") ? API_CALL_INIT : API_CALL;
}

// A record handed to a Python callback: a copy that the pointer object owns,
// so that a record kept after its callback holds what it held then (the
// API's own record is refilled with the next one, and freed by Release).
// None for a null record; null, with the Python error set, when the copy
// cannot be made.
template <class T>
static PyObject *PelkoRecordCopy(const T *pRecord, swig_type_info *pType)
{
	if (!pRecord)
		return SWIG_Py_Void();
	T *pCopy = new (std::nothrow) T(*pRecord);
	if (!pCopy)
		return PyErr_NoMemory();
	PyObject *pointer = SwigPyObject_New(SWIG_as_voidptr(pCopy), pType, SWIG_POINTER_OWN);
	if (!pointer) {
		delete pCopy;
		return NULL;
	}
	SwigPyClientData *data = (SwigPyClientData *)pType->clientdata;
	if (!data)
		return pointer;
	// Without the instance, the pointer object frees the copy as it goes.
	PyObject *instance = SWIG_Python_NewShadowInstance(data, pointer);
	Py_DECREF(pointer);
	return instance;
}

// A setter given no structure changes nothing; deleting or disowning no
// object does nothing. Every other function refuses a missing object.
static constexpr bool PelkoNullObjectIsNoOp(const char *symname)
{
	return PelkoEndsWith(symname, "_set") || PelkoStartsWith(symname, "delete_")
		|| PelkoStartsWith(symname, "disown_");
}

// The callback failure mode for the duration of a wrapper: the callback
// dispatch functions raise a failing method's error to their caller; calls
// into the API report a failure of a callback that they make, since it must
// not cross the API; structure accessors make no callback.
template <class T = void>
struct CPelkoWrapperScope
{
};
template <>
struct CPelkoWrapperScope<CPelkoFtdcMdSpi> : CCallbackFailureMode
{
	CPelkoWrapperScope() : CCallbackFailureMode(true) {}
};
template <>
struct CPelkoWrapperScope<CPelkoFtdcMdApi> : CCallbackFailureMode
{
	CPelkoWrapperScope() : CCallbackFailureMode(false) {}
};
%}

// A C++ exception never crosses into the interpreter: memory exhausted in a
// constructor, or an exception out of the API, becomes a Python error. A
// director's own exception goes on to the dispatch function's handler.
%exception {
	try {
		CPelkoWrapperScope<$parentclassname> pelko_scope;
		$action
	} catch (Swig::DirectorException &) {
		throw;
	} catch (const std::bad_alloc &) {
		SWIG_exception_fail(SWIG_MemoryError, "out of memory in '$symname'");
	} catch (const std::exception &e) {
		SWIG_exception_fail(SWIG_RuntimeError, e.what());
	}
}

// The object argument of every member function and accessor. A destructor
// takes only what its pointer object owns: it clears the pointer object
// (ownership and pointer) and frees the object; one that is not owned (a
// record the API handed to a callback) is left alone.
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0, int own = 0) {
	res = SWIG_ConvertPtrAndOwn($input, &argp, $descriptor, 0, &own);
	if (!SWIG_IsOK(res)) {
		%argument_fail(res, "$type", $symname, $argnum);
	}
	if ($disown) {
		if (own & SWIG_POINTER_OWN)
			SWIG_ConvertPtr($input, 0, $descriptor, SWIG_POINTER_RELEASE);
		else
			argp = 0;
	}
	$1 = %reinterpret_cast(argp, $ltype);
}

// The API object: a live one, accounted for during the call (None is
// refused by the check below). A released one is refused, also through a
// pointer object that Release did not clear; Release clears the one it is
// given.
%typemap(in, noblock=1) CPelkoFtdcMdApi *self (void *argp = 0, int res = 0, CApiCall pelko_call) {
	res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
	if (!SWIG_IsOK(res)) {
		%argument_fail(res, "$type", $symname, $argnum);
	}
	$1 = %reinterpret_cast(argp, $ltype);
	if ($input != Py_None && !pelko_call.Enter($1, PelkoApiCallKind("$symname"), "$symname"))
		SWIG_fail;
	if (PelkoApiCallKind("$symname") == API_CALL_RELEASE)
		SWIG_ConvertPtr($input, 0, $descriptor, SWIG_POINTER_CLEAR);
}

// After the call: an Init that could not start the API's threads raises
// RuntimeError with the line the API printed.
%typemap(argout, noblock=1) CPelkoFtdcMdApi *self {
	if (!pelko_call$argnum.Leave()) {
		Py_XDECREF($result);
		SWIG_fail;
	}
}

%typemap(check, noblock=1) SWIGTYPE *self {
	if (!$1) {
		if (PelkoNullObjectIsNoOp("$symname"))
			return SWIG_Py_Void();
		%argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
	}
}

// The callback object: as above. Disowning makes a director take its
// reference to the Python object here, while the interpreter lock is held
// (the disowning call itself then finds it done). The callback class has no
// virtual destructor: a director is deleted through its runtime base, whose
// destructor is virtual, so that its own destruction runs (it takes the
// interpreter lock itself to release a reference it holds).
%typemap(check, noblock=1) CPelkoFtdcMdSpi *self {
	if (!$1) {
		if (PelkoNullObjectIsNoOp("$symname"))
			return SWIG_Py_Void();
		%argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
	}
	if (PelkoStartsWith("$symname", "disown_")) {
		Swig::Director *pelko_director = SWIG_DIRECTOR_CAST($1);
		if (pelko_director)
			pelko_director->swig_disown();
	}
	if (PelkoStartsWith("$symname", "delete_")) {
		if (Swig::Director *pelko_director = SWIG_DIRECTOR_CAST($1)) {
			// At the end of the program an API that outlived the exit hook
			// may still call it: it is left to the process's end.
			if (CallbackObjectsMustStay())
				return SWIG_Py_Void();
			SWIG_PYTHON_THREAD_BEGIN_ALLOW;
			delete pelko_director;
			SWIG_PYTHON_THREAD_END_ALLOW;
			return SWIG_Py_Void();
		}
	}
}

// Text members read back decoded from GB18030, never past the member.
%typemap(out, noblock=1) char [ANY] {
	$result = TextMemberToPython($1, $1_dim0);
	if (!$result)
		SWIG_fail;
}

// Text members are set from a str encoded as GB18030, the member's bytes
// filled up with NUL. None clears the member and a char * pointer object
// gives its bytes, as in the runtime's own conversion; bytes and every other
// object are refused.
%typemap(in, noblock=1, fragment="SWIG_AsCharArray") char [ANY] (char temp[$1_dim0], int res) {
	if (PyUnicode_Check($input)) {
		if (!TextMemberFromPython($input, temp, $1_dim0, %argfail_fmt("$type", $symname, $argnum)))
			SWIG_fail;
	} else {
		res = SWIG_AsCharArray($input, temp, $1_dim0);
		if (!SWIG_IsOK(res)) {
			RefuseTextMemberValue($input, $1_dim0, %argfail_fmt("$type", $symname, $argnum));
			SWIG_fail;
		}
	}
	$1 = temp;
}

// Text arguments: a str as its UTF-8 bytes, None, or a char * pointer object,
// as in the runtime's own conversion (whose freearg frees the copy), except
// that a str holding a NUL is refused: the API would take the text only up
// to it.
%typemap(in, noblock=1, fragment="SWIG_AsCharPtrAndSize")
	char * (int res, char *buf = 0, size_t size = 0, int alloc = 0),
	const char * (int res, char *buf = 0, size_t size = 0, int alloc = 0) {
	res = SWIG_AsCharPtrAndSize($input, &buf, &size, &alloc);
	if (!SWIG_IsOK(res)) {
		%argument_fail(res, "$type", $symname, $argnum);
	}
	if (buf && size > 0 && !TextHoldsNoNul(buf, size - 1, %argfail_fmt("$type", $symname, $argnum), false))
		SWIG_fail;
	$1 = %reinterpret_cast(buf, $1_ltype);
}

// The API needs real objects and texts; only the callback object of
// RegisterSpi may be None (the API then makes no callbacks).
%typemap(check, noblock=1) SWIGTYPE *, char *, const char * {
	if (!$1 && PelkoStartsWith("$symname", "CPelkoFtdcMdApi_")) {
		%argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
	}
}
%typemap(check) CPelkoFtdcMdSpi * ""

// The instrument list of the subscriptions: a list of bytes, none holding a
// NUL, handed to the API as an array of pointers into the elements' own
// buffers. A copy of the list holds a reference to every element until the
// call has returned, so that another thread changing the list meanwhile
// frees no text in use.
%typemap(in) char **ppInstrumentID (char **pelko_ids = 0, PyObject *pelko_keep = 0, Py_ssize_t pelko_count = 0) {
	if (!PyList_Check($input)) {
		PyErr_SetString(PyExc_TypeError, "not a list");
		SWIG_fail;
	}
	pelko_keep = PyList_GetSlice($input, 0, PY_SSIZE_T_MAX);
	if (!pelko_keep)
		SWIG_fail;
	pelko_count = PyList_GET_SIZE(pelko_keep);
	pelko_ids = (char **)malloc((size_t)(pelko_count + 1) * sizeof(char *));
	if (!pelko_ids) {
		PyErr_NoMemory();
		SWIG_fail;
	}
	for (Py_ssize_t i = 0; i < pelko_count; ++i) {
		PyObject *item = PyList_GET_ITEM(pelko_keep, i);
		if (!PyBytes_Check(item)) {
			PyErr_SetString(PyExc_TypeError, "list must contain strings");
			SWIG_fail;
		}
		if (!TextHoldsNoNul(PyBytes_AS_STRING(item), (size_t)PyBytes_GET_SIZE(item),
				%argfail_fmt("$type", $symname, $argnum), true))
			SWIG_fail;
		pelko_ids[i] = PyBytes_AS_STRING(item);
	}
	pelko_ids[pelko_count] = 0;
	$1 = pelko_ids;
}
%typemap(freearg) char **ppInstrumentID {
	free(pelko_ids$argnum);
	Py_XDECREF(pelko_keep$argnum);
}
// The count that follows the list (argument 2 of every subscription): the
// API gets at most as many as the list holds.
%typemap(check) int nCount {
	if ($1 > pelko_count2)
		$1 = (int)pelko_count2;
}

%feature("director") CPelkoFtdcMdSpi;

// The records of the callbacks reach Python as copies of their own.
%typemap(directorin, noblock=1) SWIGTYPE * {
	$input = PelkoRecordCopy($1, $descriptor);
	if (!$input) {
		if (CCallbackFailureMode::Raises())
			Swig::DirectorMethodException::raise("Error detected when calling 'CPelkoFtdcMdSpi.$symname'");
		ReportCallbackFailure("CPelkoFtdcMdSpi.$symname");
		return;
	}
}

// A failing Python method: raised to the dispatch function's caller, or
// reported and cleared when the API made the callback.
%feature("director:except") {
	if ($error != NULL) {
		if (CCallbackFailureMode::Raises())
			Swig::DirectorMethodException::raise("Error detected when calling 'CPelkoFtdcMdSpi.$symname'");
		ReportCallbackFailure("CPelkoFtdcMdSpi.$symname");
	}
}

// The API object is ended by Release only.
%nodefaultdtor CPelkoFtdcMdApi;

// A new API object is accounted for before Python sees it.
%typemap(out, noblock=1) CPelkoFtdcMdApi *CreateFtdcMdApi {
	if ($1 && !AdoptApi($1)) {
		SWIG_PYTHON_THREAD_BEGIN_ALLOW;
		$1->Release();
		SWIG_PYTHON_THREAD_END_ALLOW;
		SWIG_fail;
	}
	$result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
}

// Release waits for the calls under way on other threads, then releases.
%feature("action") CPelkoFtdcMdApi::Release {
	pelko_call1.Release();
}

// Join waits in slices, the interpreter lock given up in each, so that a
// signal (Ctrl-C) reaches the program while callbacks go on.
%feature("nothreadallow") CPelkoFtdcMdApi::Join;
%feature("action") CPelkoFtdcMdApi::Join {
	result = pelko_call1.Join();
	if (result < 0)
		SWIG_fail;
}

%init %{
	// Without the text locale no getter could read text: refuse the import
	// before any constant exists, and let the process go on.
	if (!TextLocaleReady()) {
		PyErr_SetString(PyExc_ImportError,
			"_pelkomduserapi: the locale \"zh_CN.GB18030\" is not available on this host");
		Py_DECREF(m);
		return NULL;
	}
	if (!InstallConstants(d) || !InstallExitHook() || !InstallForkHandlers()) {
		Py_DECREF(m);
		return NULL;
	}
%}

// The class layer keeps the callback object that a program registers (also
// a temporary, as in api.RegisterSpi(MySpi())) until the API's Release has
// returned, so that the API's threads never call one that Python freed. An
// object replaced by a later RegisterSpi stays too: a callback that the
// API began on it may still be under way.
%pythonappend CPelkoFtdcMdApi::RegisterSpi %{
        if pSpi is not None:
            kept = _pelko_callback_objects.setdefault(_pelko_api_key(self), [])
            if not any(spi is pSpi for spi in kept):
                kept.append(pSpi)
%}
%pythonprepend CPelkoFtdcMdApi::Release %{
        key = _pelko_api_key(self)
%}
%pythonappend CPelkoFtdcMdApi::Release %{
        _pelko_callback_objects.pop(key, None)
%}

%include "PelkoFtdcUserApiDataType.h"
%include "PelkoFtdcUserApiStruct.h"
%include "PelkoFtdcMdApi.h"

%pythoncode %{
# Callback objects registered with each API object not yet released, by
# the API object's address.
_pelko_callback_objects = {}


def _pelko_api_key(api):
    """The address of an API object; 0 for anything else, which the module
    function then refuses."""
    try:
        return int(getattr(api, 'this', api))
    except (TypeError, ValueError):
        return 0


# The constants of the interface, in the module's order.
globals().update((name, value) for name, value in vars(_pelkomduserapi).items()
                 if name.startswith('PELKO_'))
%}

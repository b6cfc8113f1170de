// callbackdriver.i: a second module of the same binding runtime, for the
// tests: it shares the type descriptors of _pelkomduserapi.
%module callbackdriver

%{
#include "CallbackDriver.h"
%}

%import "PelkoFtdcUserApiDataType.h"
%import "PelkoFtdcUserApiStruct.h"
%import "PelkoFtdcMdApi.h"
%include "CallbackDriver.h"

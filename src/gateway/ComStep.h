#pragma once
// The gateway's guarded steps: the creation of an automation object (and the connection of a proxy),
// each timed, logged as "COM Interface: " + the step's expression text, and turned into the program's
// error carrying that text when it fails.
//
//   GW_CREATE_INSTANCE(oHosts, "orvoaut.OrvoHosts");   // step `oHosts.CreateInstance("orvoaut.OrvoHosts")`
//
// Every log line of a step and its error name the function, file and line of the macro's use, so the
// trace points at the creation statement, not at this header.

#include <string>

#include <boost/assert/source_location.hpp>

#include "frame/Error.h"
#include "frame/Timer.h"
#include "platform/com/ComPtr.h"
#include "trace/Log.h"

// A Debug line with the prefix of `where` instead of this file's.
#define GW_LOG_DEBUG_AT(where) \
    QLOG_STREAM_(::cctrace::Level::Debug).withSourcePrefix((where).file_name(), static_cast<int>((where).line()))

namespace gateway {

// Runs `step` (returning an HRESULT) as one guarded step. A failure code: Debug "Failed hr." and
// Error(_com_error(hr)) without error information; a _com_error raised inside: Debug "Com error." and
// Error(that error). Either way with errinfo_ComExpression = expression, thrown at `where`. Nothing
// else is caught. The step's Timer line follows, also when the step fails.
template <class Error, class Step>
void guardedStep(const char* expression, const boost::source_location& where, Step&& step) {
    Timer timer(expression);
    HRESULT hr = S_OK;
    try {
        GW_LOG_DEBUG_AT(where) << "COM Interface: " << expression;
        hr = step();
    } catch (const _com_error& e) {
        GW_LOG_DEBUG_AT(where) << "Com error.";
        boost::throw_exception(Error(e) << cgictl::Error::errinfo_ComExpression(expression), where);
    }
    if (FAILED(hr)) {
        GW_LOG_DEBUG_AT(where) << "Failed hr.";
        boost::throw_exception(Error(_com_error(hr)) << cgictl::Error::errinfo_ComExpression(expression), where);
    }
}

// Creates the object of the ProgID (or "{CLSID}") into `object`, asked for the pointer's interface.
template <class Ptr>
void createInstance(Ptr& object, const wchar_t* progId, const char* expression, const boost::source_location& where) {
    guardedStep<cgictl::Error::InternalServerError>(expression, where, [&] { return object.CreateInstance(progId); });
}

}  // namespace gateway

#define GW_CREATE_INSTANCE(object, progId) \
    ::gateway::createInstance(object, L"" progId, #object ".CreateInstance(\"" progId "\")", BOOST_CURRENT_LOCATION)

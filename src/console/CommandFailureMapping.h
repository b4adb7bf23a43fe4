#pragma once
// How a failed run of a server-level command reaches the console client's caller.

#include <boost/assert/source_location.hpp>

#include <functional>
#include <string>

// Runs `run` (one command of `action`) and maps what it raises:
//   - cgictl::Error::BVVersionError: raised again as a copy;
//   - any other error carrying attributes (boost::exception, which every cgictl::Error is):
//       "userLogout": dropped, the call returns normally;
//       "userLogin": cgictl::Error::AuthenticationError;
//       any other action: `isAlive` is asked; true raises the caught error again (the caller answers
//       it as an error, never as a success with what the command wrote so far); false raises
//       cgictl::Error::OstrelStoppedError; a _com_error from `isAlive` raises an
//       OstrelStoppedError made from that COM error;
//   - anything else (standard exceptions, COM errors) passes unchanged.
// The errors made here carry `where` as their throw location: the caller's run, not this helper.
// `isAlive` is called only in the last case. Thread-safe as far as `run` and `isAlive` are.
void runMappingFailures(const std::string& action, const std::function<void()>& run,
                        const std::function<bool()>& isAlive, const boost::source_location& where);

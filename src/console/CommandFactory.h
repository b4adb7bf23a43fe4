#pragma once
// The action table of the console client: one server-level command class per action name.

#include <memory>
#include <string>
#include <vector>

class iBVCommand;
namespace cgictl {
struct CGI;
}

// A new command for the request's "action", made with a pointer to `request` (which must outlive
// the command's run). Names compare exactly: another letter case or a trailing blank is unknown.
// Raises cgictl::Error::InvalidRequestError when "action" is missing and std::runtime_error
// "unknown Command" for an action the table does not hold.
std::shared_ptr<iBVCommand> createCommand(cgictl::CGI& request);

// The action names of the table, in its order.
std::vector<std::string> commandActionNames();

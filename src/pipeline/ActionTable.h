#pragma once
// What the pipeline knows of each action, one row per action name: how it runs, how its answer is
// traced, whether its values are checked, and which table makes its command. The pipeline reads these
// rows, never the names; the command classes stay in the tables of the console (CommandFactory) and of
// the request-level commands (SessionCommands), which must list the same names (a test holds them together).

#include <string>
#include <vector>

namespace cgictl {

// How the command manager runs an action.
enum class ActionRun {
    Queued,           // on a worker; the first answer carries the action id, a poll of it collects the result
    QueuedReloading,  // as Queued, but the pending answer is a page that reloads the poll address
    AtOnce,           // on the handler thread, after authentication; the answer is the command's result
    Serving,          // on the handler thread, after authentication; the command writes a file into the stream
    BeforeLogin,      // serving, on the handler thread before any authentication (a device fetching its profile)
    EndsSession,      // the logout: waits while the session has unfinished commands; Negotiate never asks for it
    NotRequestable,   // made only by the Negotiate exchange; asked for by a request it is refused
};

// How the trace shows an action's answer.
enum class AnswerTrace {
    Plain,   // as it is, the session cookie hidden
    Binary,  // "<BINARY DATA>": images and files
    Secret,  // "<hidden>": recovery codes, enrollment-package passwords, policy contents with their passwords
};

// Which table makes the action's command.
enum class CommandMaker {
    Console,  // the console's factory, run by the request-level default command
    Session,  // a request-level row; the console's factory does not know the name
    Both,     // a request-level row; the console's factory knows the name as well
};

// Whether the parameter validator tests the request's values.
enum class ValueCheck { Checked, Unchecked };

struct ActionRow {
    const char* name;
    ActionRun run;
    AnswerTrace trace;
    CommandMaker maker;
    ValueCheck values;
};

// The row of `name`, compared exactly (case-sensitive). A name no row lists is an unknown action: it
// is queued, traced plain and checked, and the console's factory refuses it. Thread-safe.
const ActionRow& findAction(const std::string& name);

// Every row, in the table's order.
const std::vector<ActionRow>& actionRows();

}  // namespace cgictl

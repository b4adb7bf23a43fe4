#pragma once

#include "commands/SessionClientCommand.h"

namespace cgictl {

// Every action without a request-level class of its own: runs it on the session's console
// client (see SessionClientCommand) and answers the cookie line followed by the client's answer.
// "getVirtualServerID" answers the bare number the login reads on its private stream, and
// "createPublishedPackageName" the bare name publishing reads; here, on the browser's road, a plain-text
// head goes before each.
class CommandDefaultActions : public SessionClientCommand {
public:
    using SessionClientCommand::SessionClientCommand;

protected:
    void workingFunction() override;
};

}  // namespace cgictl

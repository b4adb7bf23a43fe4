#pragma once

#include "commands/SessionClientCommand.h"

namespace cgictl {

// "GetBrivaneVersion": the default road without trace lines, passing the session's user name
// ("username") and user id ("USER_ID") to the console command, which answers them with the
// administration server's version.
class CommandGetBrivaneVersion : public SessionClientCommand {
public:
    using SessionClientCommand::SessionClientCommand;

protected:
    void workingFunction() override;
    void addSessionParameters(const SessionData& session) override;
};

}  // namespace cgictl

#pragma once

#include "commands/SessionClientCommand.h"

namespace cgictl {

// "addPolicy": the default road, with "INSTALL_PATH" (InstallPath) set as well.
class CommandAddPolicy : public SessionClientCommand {
public:
    using SessionClientCommand::SessionClientCommand;

protected:
    void workingFunction() override;
    void addSessionParameters(const SessionData& session) override;
};

}  // namespace cgictl

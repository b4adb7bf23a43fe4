#pragma once

#include "commands/SessionClientCommand.h"

namespace cgictl {

// "createEnrollmentPackageMDM": the default road with "SSPHostDownloader" (the option, UTF-8) set as
// well: the address from which devices download the package.
class CommandCreateEnrollmentPackageMDM : public SessionClientCommand {
public:
    using SessionClientCommand::SessionClientCommand;

protected:
    void workingFunction() override;
    void addSessionParameters(const SessionData& session) override;
};

}  // namespace cgictl

#include "commands/CommandDefaultActions.h"

#include <string>

namespace cgictl {

namespace {

const char* headOfBareAnswer(const std::string& action) {
    return action == "getVirtualServerID" ? "Content-Type: text/plain\r\n\r\n" : "";
}

}  // namespace

void CommandDefaultActions::workingFunction() {
    runOnSessionClient(true, headOfBareAnswer(m_cgi.paramOr("action", "")));
}

}  // namespace cgictl

#include "commands/CommandDefaultActions.h"

#include <string>

namespace cgictl {

namespace {

// The actions whose console answer is bare text (read bare by the login and by publishing), with the head
// that goes before it on the browser's road.
const struct {
    const char* action;
    const char* head;
} kBareAnswerHeads[] = {
    {"getVirtualServerID", "Content-Type: text/plain\r\n\r\n"},
    {"createPublishedPackageName", "Content-Type: text/plain; charset=utf-8\r\n\r\n"},
};

const char* headOfBareAnswer(const std::string& action) {
    for (const auto& bare : kBareAnswerHeads) {
        if (action == bare.action) return bare.head;
    }
    return "";
}

}  // namespace

void CommandDefaultActions::workingFunction() {
    runOnSessionClient(true, headOfBareAnswer(m_cgi.paramOr("action", "")));
}

}  // namespace cgictl

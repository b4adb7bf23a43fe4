#include "commands/CommandDefaultActions.h"

namespace cgictl {

void CommandDefaultActions::workingFunction() { runOnSessionClient(true); }

}  // namespace cgictl

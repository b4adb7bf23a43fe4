/*
 * Looks level names up by index; numbers such as -1 or 6 get names[0].
 */
#include "trace/TraceLevel.h"

namespace cctrace {

std::string TraceLevelName(int level) {
    static const char* const names[] = {"Unknown", "Debug", "Info", "Warning", "Error", "Fatal"};
    return level >= 0 && level <= 5 ? names[level] : names[0];
}

}  // namespace cctrace

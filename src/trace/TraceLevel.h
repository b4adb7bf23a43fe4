#pragma once

#include <string>

namespace cctrace {

// Message levels. A sink's threshold T admits a message of level L when T <= L.
enum class Level : int { Unknown = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 };

// "Unknown", "Debug", "Info", "Warning", "Error", "Fatal"; any number outside 0..5 is "Unknown".
std::string TraceLevelName(int level);

}  // namespace cctrace

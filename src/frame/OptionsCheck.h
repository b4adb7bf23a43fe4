#pragma once
// The check of the option values that a start makes before it takes the application folder, so that a setting the
// process could not run with ends the start having made, moved or removed nothing.

namespace cgictl {

class Options;

// Reads every flag and number of the option table through its typed read, as its getter will, and checks
// TraceLevel (1 to 5) and Listen as the trace set-up and the listener take them. Raises std::runtime_error for
// the first option, in table order, that would be refused:
//   <name> "<text>" is neither 1 nor 0
//   <name> "<text>" is not a whole number from <least> to <greatest>   (the range of the getter's type)
//   wrong log level <n>. must be from 1 to 5
//   Listen <text>: no port to listen on (expected localhost:<port>)
//   Listen <text>: only localhost may be listened on
// Flags and numbers are never secrets, so their texts are quoted. The other text options are not checked:
// ServerAddr and ServerPort may stay unset until a login needs them. Touches no file.
void checkOptionValues(const Options& options);

}  // namespace cgictl

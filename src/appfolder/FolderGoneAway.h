#pragma once
// A folder that one of the start's looks found and a later one did not: moved or removed meanwhile, as another
// quillon's start moves aside the session storage it lay in. Every such refusal says so in the same words.

#include <string>

namespace cgictl {

// Raises std::runtime_error: "<subject> went away while quillon started (<the reason of `error`>): it or a folder on
// its way was moved or removed after quillon found it; nothing was changed". `subject` names the folder as the
// caller's other refusals do ("the application folder <path>", "SessionFolder <path> leads through <folder>, which").
[[noreturn]] void refuseFolderGoneAway(const std::string& subject, int error);

}  // namespace cgictl

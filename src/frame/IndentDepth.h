#pragma once
// The depth bound of the program's indented text.

#include <cstddef>

// The deepest level that gets an indentation of its own: the writers of indented text (formatted answers,
// indented and typed JSON, property lists, the profile import's helper text) indent every deeper line as this
// level, so that blanks growing with the depth do not make a deeply nested document cost its depth times its
// size in text.
inline constexpr unsigned kMaxIndentDepth = 32;

// The level a line at `depth` is indented as.
constexpr std::size_t indentLevel(std::size_t depth) { return depth < kMaxIndentDepth ? depth : kMaxIndentDepth; }

#pragma once
// The depth bound of the program's indented text.

// The deepest level that gets an indentation of its own: the writers of indented text (formatted answers,
// indented and typed JSON, property lists, the profile import's helper text) indent every deeper line as this
// level, so that blanks growing with the depth do not make a deeply nested document cost its depth times its
// size in text.
inline constexpr unsigned kMaxIndentDepth = 32;

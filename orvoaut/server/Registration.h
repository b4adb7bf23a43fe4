#pragma once
// Registers the stand-in's classes with the process's class registry (platform/com/ClassRegistry.h),
// so that CreateInstance("orvoaut.OrvoParams") and the other ProgIDs work. Call it once at start-up,
// before any creation (the program's entry and every test program that creates objects by ProgID);
// later calls do nothing. Thread-safe.

namespace orvoaut {
void registerClasses();
}  // namespace orvoaut

/*
 * Sets environment variables for the life of an object and puts their earlier state back when it
 * ends. FrameEnvironment joins two of them to one temporary folder, so code that reads the
 * variables finds paths inside that folder. The environment belongs to the whole process, so such
 * objects must nest and not overlap. Neither the data folder nor the settings file is made here.
 */
#pragma once
// A private data root and settings file for the options under test: QUILLON_DATA_ROOT and
// QUILLON_SETTINGS point into a fresh temporary folder for the life of the object.

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/TempDirectory.h"

namespace frame_test {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // A bare pointer: the name must outlive the object, as a string literal does.
    const char* name_;
    // Empty means the variable was unset before, which is not the same as set to an empty text.
    std::optional<std::string> old_;
};

class FrameEnvironment {
public:
    FrameEnvironment()
        : dataRoot_("QUILLON_DATA_ROOT", folder_.file("data")),
          settings_("QUILLON_SETTINGS", folder_.file("quillon.conf")) {}

    std::string dataRoot() const { return folder_.file("data"); }
    std::string applicationFolder() const { return dataRoot() + "/CorvaneLab/Quillon"; }
    std::string settingsPath() const { return folder_.file("quillon.conf"); }
    std::string keyPath() const { return folder_.file("quillon.key"); }
    std::string file(const std::string& name) const { return folder_.file(name); }

    void writeSettings(const std::string& content) const { writeFile(settingsPath(), content); }

    static void writeFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        ::chmod(path.c_str(), mode);
    }

private:
    // Must stay first: members are built in this order, and both variables take their values from
    // it.
    quillon_test::TempDirectory folder_;
    ScopedVariable dataRoot_;
    ScopedVariable settings_;
};

}  // namespace frame_test

#include "frame/ApplicationFolderOwner.h"

#include <exception>
#include <string>
#include <system_error>

#include "frame/PrivateFolder.h"
#include "frame/StaleStorage.h"
#include "frame/TextConversion.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

// A folder named in the options, without the trailing separator that would leave it no file name.
fs::path optionFolder(const std::wstring& text) {
    const fs::path folder = fs::path(toUtf8(text)).lexically_normal();
    return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

ApplicationFolderOwner::ApplicationFolderOwner(const ISessionOptions& options)
    : lock_(optionFolder(options.getApplicationFolder())), storage_(optionFolder(options.getSessionFolder())) {
    makePrivateFolder(lock_.folder());
    makePrivateFolder(optionFolder(options.getPublishedPackageFolder()));
    moveStorageAside(storage_);
    makePrivateFolder(storage_);
}

ApplicationFolderOwner::~ApplicationFolderOwner() {
    try {
        QLOG_DEBUG << "delete session's data folder: " << storage_.string();
        std::error_code error;
        fs::remove_all(storage_, error);
        if (error) {
            QLOG_ERROR << "can't delete session's data folder " << storage_.string() << ": " << error.message();
        }
    } catch (...) {
        // The trace failed too: nothing is left to report through.
    }
}

}  // namespace cgictl

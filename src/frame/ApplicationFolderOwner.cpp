#include "frame/ApplicationFolderOwner.h"

#include <chrono>
#include <exception>
#include <string>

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

ApplicationFolderOwner::ApplicationFolderOwner(const ISessionOptions& options,
                                               std::chrono::milliseconds exitRemovalBudget)
    : lock_(optionFolder(options.getApplicationFolder())),
      storage_(optionFolder(options.getSessionFolder())),
      exitRemovalBudget_(exitRemovalBudget) {
    makePrivateFolder(lock_.folder());
    makePrivateFolder(optionFolder(options.getPublishedPackageFolder()));
    moveStorageAside(storage_);
    makePrivateFolder(storage_);
}

ApplicationFolderOwner::~ApplicationFolderOwner() {
    try {
        QLOG_DEBUG << "delete session's data folder: " << storage_.string();
        const auto deadline = std::chrono::steady_clock::now() + exitRemovalBudget_;
        if (!removeTreeUntil(storage_, [deadline] { return std::chrono::steady_clock::now() >= deadline; })) {
            QLOG_WARNING << "the session's data folder " << storage_.string() << " was not removed within "
                         << exitRemovalBudget_.count() << " ms; what is left goes at the next start";
        }
    } catch (...) {
        // The trace failed too: nothing is left to report through.
    }
}

}  // namespace cgictl

#pragma once
// The making of a session's own folder in the session storage: the one folder a running process makes there.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace cgictl {

// A session's folder that could not be made: which one, and why.
class SessionFolderError : public std::runtime_error {
public:
    SessionFolderError(std::filesystem::path folder, std::string reason)
        : std::runtime_error("can't make " + folder.string() + ": " + reason),
          folder_(std::move(folder)),
          reason_(std::move(reason)) {}
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path folder_;
    std::string reason_;
};

// Makes the folders of sessions in the session storage. Thread-safe.
class ISessionFolders {
public:
    // Makes the folder `sid` (a well-formed session id, never a path) directly in the session storage, private
    // (0700). Returns whether it was made (false: a folder of that name was there). Raises SessionFolderError
    // otherwise.
    virtual bool makeSessionFolder(const std::string& sid) const = 0;
    // Whether every session's folder goes with the whole storage at exit, so that a stop leaves them to that.
    virtual bool removedWithStorage() const = 0;

protected:
    ~ISessionFolders() = default;
};

// Session folders in the folder `storage` names, by path, for a process that owns no application folder (the
// tests of the layers above): it stands in for the owner's start too, making the storage and its parents when
// they are missing, and nothing removes the storage at exit. A running quillon never uses it.
class SessionFoldersAtPath final : public ISessionFolders {
public:
    explicit SessionFoldersAtPath(std::filesystem::path storage) : storage_(std::move(storage)) {}
    bool makeSessionFolder(const std::string& sid) const override;
    bool removedWithStorage() const override { return false; }

private:
    std::filesystem::path storage_;
};

}  // namespace cgictl

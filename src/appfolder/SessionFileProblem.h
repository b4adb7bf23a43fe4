#pragma once
// Why a file of a session's folder could not be written or read, asked of the system once the access has failed, so
// that the journal names the cause (a full disk, a folder replaced by a file) whoever did the writing: the files of
// a report are written by the administration server, which tells quillon only that it could not.

#include <string>

namespace cgictl {

class StorageFailureJournal;

// What keeps a file from being made in `folder` now: the error of looking the folder up ("No such file or
// directory", "Not a directory"), "Not a directory" for an entry of another kind, or the error of writing a byte
// into a new unnamed file there ("No space left on device", "Read-only file system", ...). Empty when a file can be
// made there. Leaves nothing behind. Never throws.
std::string folderWriteProblem(const std::string& folder);

// What keeps the file at `path` from being read now: the error of looking its folder up, "Not a directory" for a
// folder that is none, the error of looking the file up or opening it, or "not a regular file". Empty when it can be
// read, and when what fails is the name the request asked for: a file not made yet in a sound folder (a report asked
// for before it was run is the user's order of requests) or a name too long, so that no request can write a line of
// its choosing or take the turn of a real failure. Never throws.
std::string fileReadProblem(const std::string& path);

// Writes to the journal a failure to read a session's file (StorageFailureJournal, at most once a minute), for the
// reason fileReadProblem(path) gives, naming what fails: "<what> in <folder>: <reason>" while the file's folder
// fails, without the file's name, which the request chose, whatever its length; "<what> <path>: <reason>" for a
// file that exists and cannot be read. Writes nothing when fileReadProblem(path) is empty. Never
// throws.
void journalUnreadableSessionFile(const std::string& what, const std::string& path);
// The same, into `journal`.
void journalUnreadableSessionFile(const std::string& what, const std::string& path, StorageFailureJournal& journal);

// Writes "<what> <path>: <reason>" to the journal as a failure to write a session's file, the reason being
// folderWriteProblem of the file's folder, else `told` (what the writer said of its failure); nothing when both are
// empty.
void journalUnwritableSessionFile(const std::string& what, const std::string& path, const std::string& told);

// Writes "<what> <folder>: <reason>" to the journal as a failure to write into a session's folder, the reason being
// folderWriteProblem(folder), for a writer that tells nothing of its failure; nothing when the folder shows none.
void journalUnwritableSessionFolder(const std::string& what, const std::string& folder);

}  // namespace cgictl

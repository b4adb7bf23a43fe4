#pragma once
// Server-level commands of the installation packages: the package list, the names and bytes that package
// publishing uses, and the package list merged with what has been published. Each is made for one request and
// run once (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

// "getPanelPakages": the main server's packages ("IS_EXECUTABLE" 1: one row per executable package).
class CommandEnumPackages : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "createPublishedPackageName": the bare text "<execId>.<modification date in seconds>.<product>_<version>" of
// "TQPKG_EXECID", no head and no line end.
class CommandCreatePublishedPackageName : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPackageData": the bytes of the executable package "TQPKG_EXECID", after the download head unless
// "httpHeaders" is "0"; the attachment's name is "<product>_<version>.exe" made bare, in the form the
// "HTTP_USER_AGENT" reads. Bytes written before a failure stay written.
class CommandGetPackageData : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPublishedPackageList": every executable package of the server with what is published of it, from the
// request's "files" and <execId>.name, .linkId, .date, .size, .fsStatus (each required for a listed file):
// "TQPKG_LINK_ID", "TQPKG_STATUS_FS", "TQPKG_SIZE" and "TQPKG_STATUS_OT" (1 not published or the same date, 2 a
// published file of another date, 0 a file whose package the server no longer lists; those rows come last).
class CommandPublishedPackageList : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

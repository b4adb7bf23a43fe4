#pragma once
// Server-level commands on the files of an enrollment package: which files it has for a client, and a
// file served to the console or to a device that followed the package's QR code. Each is made for one
// request and run once (iBVCommand); the request must outlive the run. "packageID" (required) is decimal
// digits within 64 bits and "HTTP_USER_AGENT" is required, else cgictl::Error::InvalidRequestError before
// any server call; the group key is "TBV_QLW_GROUP_ID" ("0").

#include "console/iBVCommand.h"

// "getPackageInfo": the server's file status for the client ("packageType", default empty, else the
// user agent); "data" holds "packageID" and "status", then as "items" the file-type rows (status 1)
// or the one file row (status 3).
class CommandGetEnrollmentPackageFileInfoMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPackageDataMDM": the file of type "fileType" (required) with the extension "fileExt" (required, 1
// to 16 ASCII letters or digits). The size comes from the server ("fileSize" is required and not used);
// the request's byte range picks the part sent (ByteRange.h): the whole file, a partial answer with
// "Status: 206 Partial Content" and "Content-Range:", or "Status: 416 Range Not Satisfiable" alone.
// "Content-Length:" always counts the bytes that follow. A file the server does not offer for that type
// (status other than 3) is cgictl::Error::InvalidRequestError, before anything is written.
class CommandGetEnrollmentPackageFileDataMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPackageDataQRMDM": for status 3 the whole file the server offers the client; otherwise an HTML
// page whose script holds the package id, the status and the file-type rows as JSON (with "</" written
// "<\/", so no text ends the script early).
class CommandGetEnrollmentPackageFileDataQRMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

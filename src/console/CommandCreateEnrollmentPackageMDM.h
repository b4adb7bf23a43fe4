#pragma once
// Server-level commands that create and delete enrollment packages and draw the QR code of a package's
// download link. Each is made for one request and run once (iBVCommand); the request must outlive the
// run. The group key is "TBV_QLW_GROUP_ID" ("0").

#include "console/iBVCommand.h"

// "createEnrollmentPackageMDM": creates a package whose download link starts with
// "SSPHostDownloader" (required; "locationHref" is required and not used); "data" holds its 64-bit
// "packageID".
class CommandCreateEnrollmentPackageMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "generateQRCode": "Content-Type:image/png; \r\n\r\n" first, then the PNG of the QR code of "url"
// (required); the head alone when the server draws nothing or a failure follows it.
class CommandGenerateQRCodeMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deletePackage": deletes "packageID" (required, decimal digits within 64 bits, else
// cgictl::Error::InvalidRequestError before any server call); "data" is an empty array.
class CommandDeleteEnrollmentPackageMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

#pragma once
// Server-level commands of a mobile device's journal: the records as JSON and one photo as a JPEG
// image. Each is made for one request and run once (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

// "getDeviceJournalRecords": one row per record of "deviceID" (required), each with its position
// "recordID", the position fields of location reports and the photo count "Photos" of photo records.
class CommandGetDeviceJournalRecords : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getDeviceJournalRecordPhoto": "Content-Type:image/jpeg; \r\n\r\n" first, then the bytes of photo
// "photoID" of record "recordID" of "deviceID" (all required, the first two 32-bit decimals), byte for
// byte; nothing after the head when the record holds no such photo. A failure leaves the head alone.
class CommandGetDeviceJournalRecordPhoto : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

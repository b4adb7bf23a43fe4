#pragma once
// Server-level commands that exchange the iOS settings of a policy, or of one of its profiles
// ("TBV_POLICY_PROF_NAME", empty: the policy itself), with Apple configuration profiles. The policy is
// "id" (integer, default 0, negative: 0). Each is made for one request and run once (iBVCommand); the
// request must outlive the run. Neither answers JSON of the common form.

#include "console/iBVCommand.h"

#include <string>

// The import's error object, compact: {"error":{"id":3000,"message":<message as a JSON string>}}.
std::string makeImportErrorJson(const std::string& message);

// "importPolicyFromPlistXML": merges the uploaded profile "fileContent" into the settings and answers
// a page for the browser's hidden upload frame whose script calls the top window's function
// "callback": with no argument on success, with the import error object when the import failed (the
// action itself then still succeeds).
// Raises, writing nothing: std::runtime_error for an empty "fileContent";
// cgictl::Error::InvalidRequestError for a missing "callback" or one that is no plain script name
// (a letter, '_' or '$', then at most 63 letters, digits, '_', '$' or '.').
class CommandImportPolicyFromPlistXML : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "exportPolicyToPlistXML": writes the settings as the file "temp.mobileconfig" in the folder
// "PackageFolder" (required) and answers only that file's path, without a head; nothing when the file
// could not be written.
class CommandExportPolicyToPlistXML : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

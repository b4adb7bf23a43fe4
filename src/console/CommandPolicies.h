#pragma once
// Server-level commands of the console's policy pages: listing, reading and saving a policy for its
// editor, deleting, creating and switching policies. Each is made for one request and run once
// (iBVCommand); the request must outlive the run. "id" is read as an integer (default 0).

#include "console/iBVCommand.h"

#include <sstream>

// "getPolicies": the policies of the group "id" (negative: 0) on the connection of
// "TBV_QLW_GROUP_ID", with their "count".
class CommandGetPolicies : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPolicyData": everything the editor shows of the policy "id" (negative: 0) of the product
// "TQPOL_PRODUCT" and version "TQPOL_VERSION":
//   "data" : { "settings", "events", "advanced", "license", "general", "policyID" }
// the first five the JSON values the server's texts hold (null when a text is empty or no JSON);
// "events", "advanced" and "license" only for TQMOBILE; for TQUMDM_PRODUCT the device-management
// section stands in for a main section that could not be read. "policyID" is a JSON number.
class CommandGetPolicyData : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddPolicyResponseData(bvjson::Object& answer, int policyId) override;

private:
    std::stringstream settings_;
    std::stringstream events_;
    std::stringstream general_;
    std::stringstream advanced_;
    std::stringstream license_;
};

// "setPolicyData": with a profile name ("TBV_POLICY_STR_NAME") writes that profile's main section and
// attributes, else the policy's main section (TEP: its task-policy section) and general data, each only
// when its text ("settings", "general") is not empty. Both texts must be JSON objects: one that is not
// raises cgictl::Error::InvalidRequestError before anything is written.
class CommandSetPolicyData : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deletePolicy": deletes the policy "id" (passed as given) on the connection of "TBV_QLW_GROUP_ID".
class CommandDeletePolicy : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "addPolicy": creates the policy "TQPOL_DN" of "TQPOL_PRODUCT" and "TQPOL_VERSION" (all required) in the
// group "id", its templates read from "INSTALL_PATH" (required); the new id is not answered.
class CommandAddPolicy : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "setPolicyStatus": sets the policy's "status" (0 inactive, 1 active, 2 the server's third state);
// "isSet" answers whether the server took it (0 for any other status).
class CommandSetPolicyStatus : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

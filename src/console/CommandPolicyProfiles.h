#pragma once
// Server-level commands of the console's policy profile editor. "id" is the policy (integer, default 0,
// negative: 0); "TBV_QLW_GROUP_ID" (default "0") is read and passed on, though profiles always live on
// the main server. Each is made for one request and run once (iBVCommand); the request must outlive
// the run.
//
// The readers answer the JSON values of the texts the server gives, null for a text that is empty (a
// read the server refused) or no JSON. The changes answer "data" : null; one the server refuses, or
// whose JSON parameter is not of the kind asked for, is the command's error and changes nothing.

#include "console/iBVCommand.h"

#include <sstream>
#include <vector>

// Base of the profile commands that answer one text: "data" is the value of `buffer`.
class iCommandPolicyProfiles : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

protected:
    std::stringstream buffer;
};

// "getPolicyProfilesPriorities": "data" : { "items" : the profile names in priority order, "info" : the
// profile list, "groups" : the mobile user groups of the search "filter" (default "(ul_bUser = 0)") }.
// Priorities that are not a JSON array (the server refused the read) fail the answer with
// std::runtime_error before anything is written.
class CommandGetPolicyProfilesPriorities : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::stringstream priorities_;
    std::stringstream profiles_;
    std::vector<iBVData> groups_;
};

// "enumPolicyProfiles": the policy's profile list.
class CommandEnumPolicyProfiles : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPolicyProfile": the profile "TBV_POLICY_PROF_NAME" (required).
class CommandGetPolicyProfile : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "renamePolicyProfile": "TBV_POLICY_PROF_OLD_NAME" to "TBV_POLICY_PROF_NEW_NAME" (both required).
class CommandRenamePolicyProfile : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deletePolicyProfile": the profile "TBV_POLICY_PROF_NAME" (required).
class CommandDeletePolicyProfile : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "putPolicyProfilePriorities": the new order, "TBV_POLICY_PROF_NAMES" (required; a JSON array of every
// profile name).
class CommandPutPolicyProfilePriorities : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "updatePolicyProfilePriorities": puts the attributes "TBV_POLICY_PROF_ATTRS" (required; a JSON object)
// into the profile "TBV_POLICY_PROF_NAME" (required).
class CommandUpdatePolicyProfilePriorities : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "addPolicyProfile": adds the profile "TBV_POLICY_PROF_NAME" with the attributes "TBV_POLICY_PROF_ATTRS"
// and the settings "PROFILE_DATA" (all required). The profile data never reaches the trace.
class CommandAddPolicyProfile : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getPolicyProfileSettings": for the editor of the profile "TBV_POLICY_STR_NAME":
//   "data" : { "settings" : its sections with their contents, "info" : the profile, "groups" : as in
//   "getPolicyProfilesPriorities", "general" : { "TBV_POLICY_STR_NAME", "TQPOL_DN", "TQPOL_PRODUCT",
//   "TQPOL_VERSION", "id" } }
// "TQPOL_DN", "TQPOL_PRODUCT", "TQPOL_VERSION" and "TBV_POLICY_STR_NAME" are required and echoed.
class CommandGetPolicyProfileSettings : public iCommandPolicyProfiles {
public:
    using iCommandPolicyProfiles::iCommandPolicyProfiles;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::stringstream profile_;
    std::vector<iBVData> groups_;
};

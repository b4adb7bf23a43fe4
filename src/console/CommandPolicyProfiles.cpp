/*
 * Serves the profile editor: each command lets client.decorator write the server's text into a
 * string stream, then calls writeAnswer, and AddResponseData parses the text into "data". Commands
 * with a single text share the base's buffer and its AddResponseData. The two with a composite
 * answer override that method and keep further streams and the group rows as members, which carry
 * the results from execute to AddResponseData. The streams therefore have to be filled before
 * writeAnswer is called.
 */
#include "console/CommandPolicyProfiles.h"

#include "console/BVClient.h"
#include "console/JsonText.h"
#include "console/RequestIds.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <stdexcept>
#include <string>

namespace {

// Used when the request has no "filter"; a filter in the request replaces this text and is not
// combined with it.
const char kDefaultGroupFilter[] = "(ul_bUser = 0)";

// The key stays text because the decorator's calls take it as a string. Each command here gets it
// through this function, so the default is set in one place.
std::string readGroupKey(const cgictl::CGI& request) { return request.getParamOr("TBV_QLW_GROUP_ID", "0"); }

// The mobile user groups of the search, by display name.
void findGroups(BVClient& client, const cgictl::CGI& request, const std::string& filter, std::vector<iBVData>& rows) {
    // Both bounds fall back to 0 when the request lacks them, and they go to the search as they
    // are.
    int start = request.getIntParamOr("start", 0);
    int finish = request.getIntParamOr("finish", 0);
    int count = 0;
    client.decorator.FindGroupsMDM(&rows, start, finish, count, "ul_wstrDisplayName", false, filter);
}

}  // namespace

// The mode flag has no name because the text is answered the same way in either mode. str() copies
// the stream's content, so the buffer is still whole afterwards.
void iCommandPolicyProfiles::AddResponseData(bvjson::Object& answer, bool) {
    answer.append(L"data", parseJsonText(buffer.str(), answer.allocator()));
}

void CommandGetPolicyProfilesPriorities::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    // Each read has its own member to write to, since the three results are put together only
    // later, in AddResponseData.
    client.decorator.GetPolicyProfilesPriorities(priorities_, id, readGroupKey(*params));
    client.decorator.GetPolicyProfilesEnums(profiles_, id, readGroupKey(*params));
    findGroups(client, *params, params->getParamOr("filter", kDefaultGroupFilter), groups_);
    writeAnswer(out);
}

void CommandGetPolicyProfilesPriorities::AddResponseData(bvjson::Object& answer, bool) {
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    // The priorities are parsed and checked before anything is appended, so the exception leaves
    // the answer without a half-built "data". An empty array passes the check, while the empty
    // text of a refused read parses to null and fails; a refusal can thus not be taken for a
    // policy without profiles.
    bvjson::Value items = parseJsonText(priorities_.str(), answer.allocator());
    if (!items.IsArray()) throw std::runtime_error("The policy profile priorities are not a JSON array.");
    object.append(L"items", items);
    object.append(L"info", parseJsonText(profiles_.str(), answer.allocator()));
    // The rows go into the nested object, so "groups" stands beside "items" and "info" inside
    // "data" and not at the top of the answer.
    AddArrayData(L"groups", groups_, object);
    answer.append(L"data", data);
}

void CommandEnumPolicyProfiles::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string key = readGroupKey(*params);
    QLOG_DEBUG << "Calling orvoaut.GetPolicyProfilesEnums with id <" << id << ">...";
    // This is the same list that CommandGetPolicyProfilesPriorities answers as "info"; here it is
    // the whole of "data".
    client.decorator.GetPolicyProfilesEnums(buffer, id, key);
    writeAnswer(out);
}

void CommandGetPolicyProfile::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string name = params->getParam("TBV_POLICY_PROF_NAME");
    const std::string key = readGroupKey(*params);
    client.decorator.GetPolicyProfile(buffer, id, name, key);
    writeAnswer(out);
}

void CommandRenamePolicyProfile::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    // Both names are read before the server call, so a request lacking either one renames nothing.
    const std::string oldName = params->getParam("TBV_POLICY_PROF_OLD_NAME");
    const std::string newName = params->getParam("TBV_POLICY_PROF_NEW_NAME");
    const std::string key = readGroupKey(*params);
    QLOG_DEBUG << "Calling orvoaut.RenamePolicyProfile with id <" << id << ">, from <" << oldName << "> to <" << newName
               << ">...";
    client.decorator.RenamePolicyProfile(buffer, id, oldName, newName, key);
    writeAnswer(out);
}

void CommandDeletePolicyProfile::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string name = params->getParam("TBV_POLICY_PROF_NAME");
    const std::string key = readGroupKey(*params);
    QLOG_DEBUG << "Calling orvoaut.DeletePolicyProfile with id <" << id << "> and profileName=<" << name << ">...";
    client.decorator.DeletePolicyProfile(buffer, id, name, key);
    writeAnswer(out);
}

void CommandPutPolicyProfilePriorities::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    // The array is handed on as the text it arrived in, for example ["Sales","Default"]; it is not
    // parsed in this method.
    const std::string names = params->getParam("TBV_POLICY_PROF_NAMES");
    const std::string key = readGroupKey(*params);
    QLOG_DEBUG << "Calling orvoaut.PutPolicyProfilesPriorities with id <" << id << "> and collectionNames <" << names
               << ">";
    client.decorator.PutPolicyProfilesPriorities(buffer, id, names, key);
    writeAnswer(out);
}

void CommandUpdatePolicyProfilePriorities::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string name = params->getParam("TBV_POLICY_PROF_NAME");
    // Like the name list above, the attributes are passed on as JSON text and not parsed here.
    const std::string attributes = params->getParam("TBV_POLICY_PROF_ATTRS");
    const std::string key = readGroupKey(*params);
    QLOG_DEBUG << "Calling orvoaut.UpdatePolicyProfilePriorities with id <" << id << ">, name <" << name
               << "> and attributesToUpdate <" << attributes << ">";
    client.decorator.UpdatePolicyProfilePriorities(buffer, id, name, attributes, key);
    writeAnswer(out);
}

void CommandAddPolicyProfile::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string name = params->getParam("TBV_POLICY_PROF_NAME");
    const std::string attributes = params->getParam("TBV_POLICY_PROF_ATTRS");
    const std::string key = readGroupKey(*params);
    // The install path may be missing here and is then passed on as empty text, whereas
    // CommandAddPolicy requires it.
    const std::string installPath = params->getParamOr("INSTALL_PATH", "");
    const std::string profileData = params->getParam("PROFILE_DATA");
    // The profile data may hold passwords and certificates.
    QLOG_DEBUG << "Calling orvoaut.AddPolicyProfile with id <" << id << ">, name <" << name << ">, attributesToUpdate <"
               << attributes << ">, install path: <" << installPath << ">,"
               << ">, profile data: <<hidden>>.";
    client.decorator.AddPolicyProfile(buffer, id, name, attributes, key, installPath, profileData);
    writeAnswer(out);
}

void CommandGetPolicyProfileSettings::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string policyName = params->getParam("TQPOL_DN");
    const std::string product = params->getParam("TQPOL_PRODUCT");
    const std::string version = params->getParam("TQPOL_VERSION");
    const std::string profileName = params->getParam("TBV_POLICY_STR_NAME");
    const std::string key = readGroupKey(*params);

    // These five values come back as "general" in AddResponseData. The id is added after its
    // correction, so a request with id -1 is answered with 0.
    advancedParams.addStringParam(L"TQPOL_DN", toWide(policyName));
    advancedParams.addStringParam(L"TQPOL_PRODUCT", toWide(product));
    advancedParams.addStringParam(L"TQPOL_VERSION", toWide(version));
    advancedParams.addStringParam(L"TBV_POLICY_STR_NAME", toWide(profileName));
    advancedParams.addLongParam(L"id", id);

    QLOG_DEBUG << "Calling orvoaut.GetPolicyProfileSettings GetPolicyProfileSettings with id <" << id << ">, strName <"
               << profileName << ">";
    // The settings go into the inherited buffer and the profile itself into profile_;
    // AddResponseData relies on this split to tell "settings" from "info".
    client.decorator.GetPolicyProfileSettings(buffer, id, profileName, key);
    // The numbered trace lines mark finished steps: 1 follows the settings, 2 the profile, 3 the
    // groups. A trace that ends at 1 points to the steps between 1 and 2, where GetPolicyProfile
    // is called.
    QLOG_DEBUG << "Calling orvoaut.GetPolicyProfileSettings 1";
    const std::string filter = params->getParamOr("filter", kDefaultGroupFilter);
    client.decorator.GetPolicyProfile(profile_, id, profileName, key);
    QLOG_DEBUG << "Calling orvoaut.GetPolicyProfileSettings 2";
    findGroups(client, *params, filter, groups_);
    QLOG_DEBUG << "Calling orvoaut.GetPolicyProfileSettings 3";
    writeAnswer(out);
}

void CommandGetPolicyProfileSettings::AddResponseData(bvjson::Object& answer, bool) {
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    QLOG_DEBUG << "Calling CommandGetPolicyProfileSettings::AddResponseData 1";
    // Unlike the priorities, these texts are not checked for their kind: a refused read shows up
    // as null in its member, and the rest is still answered.
    object.append(L"settings", parseJsonText(buffer.str(), answer.allocator()));
    QLOG_DEBUG << "Calling CommandGetPolicyProfileSettings::AddResponseData 2";
    object.append(L"info", parseJsonText(profile_.str(), answer.allocator()));
    QLOG_DEBUG << "Calling CommandGetPolicyProfileSettings::AddResponseData 3";
    AddArrayData(L"groups", groups_, object);
    // execute adds its five fields before writeAnswer, so "general" is present after a normal run;
    // the check keeps an empty object out of the answer.
    if (!advancedParams.fields().empty()) {
        bvjson::Value general(rapidjson::kObjectType);
        bvjson::Object generalObject(general, answer.allocator());
        advancedParams.writeJSON(generalObject, false);
        // The fields have to be written before this line, because RapidJSON moves the value into
        // its new parent and leaves general null.
        object.append(L"general", general);
    }
    answer.append(L"data", data);
    QLOG_DEBUG << "Calling CommandGetPolicyProfileSettings::AddResponseData 4";
}

/*
 * Answers the requests of the policy pages: each command reads its parameters, makes the matching
 * calls on client.decorator and then writes the answer. Rows and named values go into the
 * inherited rows and advancedParams, which have to be filled before writeAnswer runs. Reading a
 * policy for the editor works differently: the server's texts are collected in the command's own
 * streams, and AddPolicyResponseData turns them into JSON while the answer is built. Parameters
 * are read before the first server call, so a request lacking a required one changes nothing.
 */
#include "console/CommandPolicies.h"

#include "console/BVClient.h"
#include "console/JsonText.h"
#include "console/RequestIds.h"
#include "gateway/JsonContainers.h"
#include "pipeline/CGI.h"

#include <string>

namespace {

// Parses with the allocator of the target object, so the new value lives as long as the document
// it joins. The member is appended even when the text gives null, so its name is present in either
// case.
void appendParsed(bvjson::Object& data, const wchar_t* name, const std::stringstream& buffer) {
    data.append(name, parseJsonText(buffer.str(), data.allocator()));
}

}  // namespace

void CommandGetPolicies::execute(BVClient& client, std::ostream& out) {
    const int32_t groupId = readNonNegativeId(*params);
    const std::string key = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    client.decorator.GetPolicyList(&rows, groupId, key);
    // The count is the number of rows the call has just put into rows, so it has to be taken after
    // GetPolicyList.
    advancedParams.addLongParam(L"count", static_cast<int32_t>(rows.size()));
    writeAnswer(out);
}

void CommandGetPolicyData::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string product = params->getParamOr("TQPOL_PRODUCT", "");
    const std::string version = params->getParamOr("TQPOL_VERSION", "");

    client.decorator.GetPolicySettings(settings_, product, version, id);
    // For other products, or a missing one (read as ""), these three streams stay empty and their
    // members are answered as null.
    if (product == "TQMOBILE") {
        client.decorator.GetPolicyEventSettings(events_, id);
        client.decorator.GetMobileContainer(advanced_);
        client.decorator.GetMobileLicenses(license_);
    }
    // Appended behind the main section: the answer shows it only when the main section gave nothing.
    if (product == "TQUMDM_PRODUCT") client.decorator.GetPolicyUMDMSettings(settings_, id);
    client.decorator.GetPolicyGeneral(general_, id);
    // AddPolicyResponseData only reads the streams, so every server read has to be done by now.
    writeAnswerWithPolicyData(out, id);
}

void CommandGetPolicyData::AddPolicyResponseData(bvjson::Object& answer, int policyId) {
    // The members are added through object first and data joins the answer last, because RapidJSON
    // moves a value when it is added and leaves the source null.
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    appendParsed(object, L"settings", settings_);
    appendParsed(object, L"events", events_);
    appendParsed(object, L"advanced", advanced_);
    appendParsed(object, L"license", license_);
    appendParsed(object, L"general", general_);
    object.append(L"policyID", bvjson::Value(policyId));
    answer.append(L"data", data);
}

void CommandSetPolicyData::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string settings = params->getParamOr("settings", "");
    const std::string general = params->getParamOr("general", "");
    const std::string product = params->getParamOr("TQPOL_PRODUCT", "");
    const std::string version = params->getParamOr("TQPOL_VERSION", "");
    const std::string profileName = params->getParamOr("TBV_POLICY_STR_NAME", "");

    // The profile call takes both texts at once, even empty ones; the policy branch writes each
    // text with a call of its own and skips an empty one.
    if (!profileName.empty()) {
        client.decorator.SetAndUpdatePolicyProfileSettings(id, product, version, settings, general, profileName);
    } else {
        // Both texts are checked before the first write, so a bad one changes nothing.
        if (!settings.empty()) gateway::paramsFromRequestJson(settings, "settings");
        if (!general.empty()) gateway::paramsFromRequestJson(general, "general");
        if (!settings.empty()) {
            // The section depends on the product alone: "TEP" selects TQPRSS_TASKS_POLICY, while
            // any other value, a missing product included, selects .MainSection.
            const std::string section = product == "TEP" ? "TQPRSS_TASKS_POLICY" : ".MainSection";
            client.decorator.SetPolicySettings(id, product, version, settings, section);
        }
        if (!general.empty()) client.decorator.UpdatePolicyData(id, general);
    }
    writeAnswer(out);
}

void CommandDeletePolicy::execute(BVClient& client, std::ostream& out) {
    // The id is not raised to 0 as in the reads above: -3 reaches DeletePolicy as -3.
    const int32_t id = params->getIntParamOr("id", 0);
    const std::string key = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    client.decorator.DeletePolicy(id, key);
    writeAnswer(out);
}

void CommandAddPolicy::execute(BVClient& client, std::ostream& out) {
    const int32_t groupId = params->getIntParamOr("id", 0);
    // Product and version are checked first, before the install folder and the name.
    params->getParam("TQPOL_PRODUCT");
    params->getParam("TQPOL_VERSION");
    // The order of these reads decides which missing parameter is reported: without both
    // TQPOL_VERSION and INSTALL_PATH, the error is about TQPOL_VERSION.
    const std::string installPath = params->getParam("INSTALL_PATH");
    const std::string version = params->getParam("TQPOL_VERSION");
    const std::string product = params->getParam("TQPOL_PRODUCT");
    const std::string name = params->getParam("TQPOL_DN");
    client.decorator.AddPolicy(name, product, version, groupId, installPath);
    writeAnswer(out);
}

void CommandSetPolicyStatus::execute(BVClient& client, std::ostream& out) {
    const int32_t id = params->getIntParamOr("id", 0);
    const int32_t status = params->getIntParamOr("status", 0);
    const std::string key = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    // A status the server does not take is no error here: the result only turns isSet into 0, and
    // the answer is written as usual.
    const bool isSet = client.decorator.SetPolicyStatus(id, status, key);
    advancedParams.addLongParam(L"isSet", isSet ? 1 : 0);
    writeAnswer(out);
}

/*
 * Most of these commands follow one path: read the request's parameters, call the client's
 * decorator, put the result into the answer's fields or rows, and let writeAnswer send it.
 * Whatever is to appear in the answer must therefore be set before writeAnswer. The login also
 * writes its result back into the request, where the caller picks it up after the run.
 */
#include "console/CommandConnect.h"

#include "console/BVClient.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

#include <string>

void CommandConnect::execute(BVClient& client, std::ostream& out) {
    const bool throughGw = params->getParamOr("ThroughGw", "false") == "true";
    const std::string port = params->getParam("ServerPort");
    const std::string address = params->getParam("ServerAddress");
    const std::string vServerName = params->getParamOr("vServerName", "");
    const std::string password = params->getParam("password");
    const std::string username = params->getParamOr("username", "");
    const std::string isNegotiate = params->getParamOr("isNegotiate", "false");

    // The gateway choice goes on as a bool, but isNegotiate stays text as the request gave it.
    const int serverUserId =
        client.decorator.Connect(address, port, username, password, vServerName, isNegotiate, throughGw);
    // The session keeps only whether the server knows the user (an unreadable id counts as known).
    const int32_t userId = serverUserId != 0 ? 1 : 0;
    QLOG_DEBUG << "Got USER_ID: <" << userId << ">";

    // loginUserId reads this from the request after the run; the field added next carries the same
    // number to the answer.
    params->setParam("USER_ID", std::to_string(userId));
    advancedParams.addLongParam(L"USER_ID", userId);
    writeAnswer(out);
}

void CommandDisconnect::execute(BVClient& client, std::ostream& out) {
    // Only COM errors are swallowed, so that a logout is still answered when the connection is
    // already broken; other exceptions pass through.
    try {
        client.decorator.Disconnect();
    } catch (const _com_error& error) {
        QLOG_DEBUG << "can't disconnect on logout: 0x" << std::hex << static_cast<uint32_t>(error.Error()) << std::dec
                   << " " << error.ErrorMessage();
    }
    writeAnswer(out);
}

void CommandGetBVVersion::execute(BVClient& client, std::ostream& out) {
    advancedParams.addLongParam(L"version", client.decorator.GetServerVersion());
    advancedParams.addStringParam(L"username", toWide(params->getParamOr("username", "unknown username")));
    advancedParams.addStringParam(L"USER_ID", toWide(params->getParamOr("USER_ID", "unknown user_id")));
    writeAnswer(out);
}

void CommandGetBVID::execute(BVClient& client, std::ostream& out) {
    // Has to precede writeAnswer, so that the host's details come out as one object instead of a
    // list.
    rowsAsArray = false;
    const _bstr_t serverHostName = client.decorator.GetServerHostName();
    QLOG_INFO << "CommandGetBVID <" << static_cast<const wchar_t*>(serverHostName) << ">";
    const std::string hostName = toUtf8(static_cast<const wchar_t*>(serverHostName));
    QLOG_INFO << "CommandGetBVID <" << hostName << ">";
    const std::string groupKey = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    client.decorator.GetHostInfo(&rows, hostName, groupKey);
    writeAnswer(out);
}

void CommandCheckUpdateAgent::execute(BVClient&, std::ostream& out) {
    advancedParams.addLongParam(L"isUpdateAgentInstalled", 1);
    writeAnswer(out);
}

// readVirtualServerId takes the answer as a number, so any head or JSON around it would leave the
// session's id unchanged.
void CommandGetVirtualServerID::execute(BVClient& client, std::ostream& out) { out << client.decorator.GetVServerId(); }

void CommandGetVersion::execute(BVClient&, std::ostream& out) { writeAnswer(out); }

void CommandGetVersion::AddResponseData(bvjson::Object& answer, bool) {
    // The value is built with the answer's own allocator, which rapidjson needs for it to be
    // appended without a copy.
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    object.appendString(L"version", toWide(params->getParam("version")));
    answer.append(L"data", data);
}

void CommandChangePassword::execute(BVClient& client, std::ostream& out) {
    // Read first, so a missing new password raises before the server is asked to change anything.
    const std::string newPassword = params->getParam("newPassword");
    const std::string oldPassword = params->getParamOr("oldPassword", "-");
    const std::string userId = params->getParamOr("USER_ID", "");
    client.decorator.ChangeUserPassword(userId, oldPassword, newPassword);
    writeAnswer(out);
}

void CommandGetVServers::execute(BVClient& client, std::ostream& out) {
    // A request without "id" asks with -1.
    const int32_t id = params->getIntParamOr("id", -1);
    client.decorator.GetVServers(&rows, id);
    writeAnswer(out);
}

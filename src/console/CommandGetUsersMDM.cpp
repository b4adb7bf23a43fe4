/*
 * Answers the mobile-device queries. Each execute reads the request, has the gateway fill the
 * member lists and then calls writeAnswer; where AddResponseData is overridden, it builds "data"
 * from those lists, so they must be filled first. Commands without an override answer from `rows`.
 * The two searches also share the reading of the window and of the sort order.
 */
#include "console/CommandGetUsersMDM.h"

#include "console/BVClient.h"
#include "console/ListWindow.h"
#include "console/RequestValues.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <boost/lexical_cast.hpp>

#include <string>

namespace {

// The sort column and direction that both searches hand to the gateway.
struct SortOrder {
    std::string sortBy;
    bool descending;
};

// Both required; "sortOrder" is "1" or "0".
SortOrder readSortOrder(const cgictl::CGI& request) {
    SortOrder order;
    order.sortBy = request.getParam("sortBy");
    // "1" becomes true and "0" false; text such as "desc" throws bad_lexical_cast, and since both
    // searches read the order before calling the gateway, no search is started then.
    order.descending = boost::lexical_cast<bool>(request.getParam("sortOrder"));
    return order;
}

// Adds "data" : {"devices" : [...], "commands" : [...], then the single values when there are any}.
void addDeviceLists(iBVCommand& command, bvjson::Object& answer, const std::vector<iBVData>& devices,
                    const std::vector<iBVData>& commands, const BVAdvancedParams& single) {
    // `object` writes into `data`, so `data` is appended last, once it is filled. Taking the
    // answer's allocator keeps the nested values alive as long as the answer itself.
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    command.AddArrayData(L"devices", devices, object);
    command.AddArrayData(L"commands", commands, object);
    single.writeJSON(object, false);
    answer.append(L"data", data);
}

}  // namespace

void CommandGetUsersMDM::execute(BVClient& client, std::ostream& out) {
    client.decorator.GetUsersMDM(&rows, groupKeyOf(*params));
    writeAnswer(out);
}

void CommandGetDevicesMDM::execute(BVClient& client, std::ostream& out) {
    const std::string userId = params->getParamOr("USER_ID", "");
    client.decorator.GetDevicesMDM(&devices, &commands, userId, groupKeyOf(*params));
    writeAnswer(out);
}

void CommandGetDevicesMDM::AddResponseData(bvjson::Object& answer, bool) {
    // Only the list sizes are traced: the rows carry recovery codes, which must stay out of the
    // log.
    QLOG_DEBUG << "CommandGetDevicesMDM::AddResponseData devices=" << devices.size() << " commands=" << commands.size();
    // Unlike addDeviceLists this adds no single values after the lists, as execute puts none into
    // advancedParams.
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    AddArrayData(L"devices", devices, object);
    AddArrayData(L"commands", commands, object);
    answer.append(L"data", data);
}

void CommandFindDevicesMDM::execute(BVClient& client, std::ostream& out) {
    ListWindow window = readListWindow(*params);
    const SortOrder order = readSortOrder(*params);
    int count = 0;
    // The filter is fixed, so the request can influence the order of the devices but not which
    // ones are matched.
    client.decorator.FindDevicesMDM(&devices, &commands, window.start, window.finish, count, "(Dev_Id>0)", order.sortBy,
                                    order.descending);
    // Needs the count that the search has just filled in; before that call it is 0.
    addWindowFields(advancedParams, window.start, window.pageNumQuery, count);
    writeAnswer(out);
}

void CommandFindDevicesMDM::AddResponseData(bvjson::Object& answer, bool) {
    QLOG_DEBUG << "FindDevicesMDM::AddResponseData devices=" << devices.size() << " commands=" << commands.size();
    // Passing advancedParams puts the count and window fields inside "data", beside the two lists.
    addDeviceLists(*this, answer, devices, commands, advancedParams);
}

void CommandFindUsersMDM::execute(BVClient& client, std::ostream& out) {
    QLOG_TEXT(cctrace::Level::Info) << " DEFINE_COMMAND(FindUsersMDM) start";
    ListWindow window = readListWindow(*params);
    const SortOrder order = readSortOrder(*params);
    const std::string filter = params->getParamOr("filter", "(ul_wstrDisplayName = \"*\")");
    int count = 0;
    client.decorator.FindUsersMDM(&rows, window.start, window.finish, count, order.sortBy, order.descending, filter);
    addWindowFields(advancedParams, window.start, window.pageNumQuery, count);
    writeAnswer(out);
}

void CommandFindDevicesInfoMDM::execute(BVClient& client, std::ostream& out) {
    // Must be cleared before writeAnswer, so that the record goes out as one object and not as an
    // array with one element.
    rowsAsArray = false;
    const std::string type = params->getParamOr("type", "tep");
    const std::string deviceId = params->getParamOr("deviceID", "1");
    client.decorator.GetDeviceAdvancedInfoMDM(&rows, deviceId, type);
    writeAnswer(out);
}

void CommandGetObjectsMDM::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = groupKeyOf(*params);
    const std::string userId = params->getParamOr("USER_ID", "");
    // The argument order differs from GetDevicesMDM: the user id comes first here and the lists
    // follow it.
    client.decorator.GetObjectsMDM(userId, &devices, &commands, &packages, groupKey);
    writeAnswer(out);
}

void CommandGetObjectsMDM::AddResponseData(bvjson::Object& answer, bool) {
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, answer.allocator());
    AddArrayData(L"devices", devices, object);
    AddArrayData(L"commands", commands, object);
    AddArrayData(L"packages", packages, object);
    answer.append(L"data", data);
}

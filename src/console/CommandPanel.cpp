/*
 * Collects the start panel's host counts and writes them as two JSON arrays. execute asks the
 * gateway for each number and stores it in a member; AddResponseData only turns the members into
 * JSON, so they must be set before writeAnswer.
 */
#include "console/CommandPanel.h"

#include "console/BVClient.h"

namespace {

// `id` is a pointer so that null can leave the field out: L"OK" with null and 7 hosts gives
// {"name":"OK","hosts":7}.
bvjson::Value countObject(bvjson::Allocator& allocator, const wchar_t* name, const int32_t* id, int32_t hosts) {
    bvjson::Value value(rapidjson::kObjectType);
    bvjson::Object object(value, allocator);
    object.appendString(L"name", name);
    if (id) object.append(L"id", bvjson::Value(int64_t{*id}));
    object.append(L"hosts", bvjson::Value(int64_t{hosts}));
    return value;
}

}  // namespace

void CommandPanel::execute(BVClient& client, std::ostream& out) {
    // The first argument names the group and the second the status, "-1" meaning any. Each count
    // is a separate call, so the three status counts need not add up to managedCount if a host
    // changes in between.
    managedCount = client.decorator.GetCountHosts("-1", "-1");
    unsortedCount = client.decorator.GetCountHosts("-2", "-1");
    okCount = client.decorator.GetCountHosts("-1", "0");
    warningCount = client.decorator.GetCountHosts("-1", "1");
    criticalCount = client.decorator.GetCountHosts("-1", "2");
    rootGroupId = client.decorator.GetRootGroupId();
    unsortedGroupId = -2;
    writeAnswer(out);
}

void CommandPanel::AddResponseData(bvjson::Object& answer, bool /*policyMode*/) {
    bvjson::Allocator& allocator = answer.allocator();
    bvjson::Value groups(rapidjson::kArrayType);
    // RapidJSON moves the value into the array, so both must use the answer's allocator.
    groups.PushBack(countObject(allocator, L"Managed Computers", &rootGroupId, managedCount), allocator);
    groups.PushBack(countObject(allocator, L"Unsorted Computers", &unsortedGroupId, unsortedCount), allocator);
    bvjson::Value statuses(rapidjson::kArrayType);
    statuses.PushBack(countObject(allocator, L"OK", nullptr, okCount), allocator);
    statuses.PushBack(countObject(allocator, L"Warning", nullptr, warningCount), allocator);
    statuses.PushBack(countObject(allocator, L"Critical", nullptr, criticalCount), allocator);

    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object dataObject(data, allocator);
    dataObject.append(L"Groups", groups);
    dataObject.append(L"Statuses", statuses);
    answer.append(L"data", data);
}

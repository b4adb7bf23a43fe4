/*
 * Reads, rewrites and deletes the settings of the report task through the gateway. The read
 * command keeps what the gateway delivered in its members, from which AddResponseData builds the
 * answer. The update checks its whole input before the gateway call, so one bad value leaves the
 * stored task as it was.
 */
#include "console/CommandTaskReport.h"

#include "console/BVClient.h"
#include "frame/Error.h"
#include "frame/ResourceStrings.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"

#include <algorithm>

namespace {

constexpr unsigned kReportTaskNameId = 101;

[[noreturn]] void refuse(const std::string& what) {
    BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(what));
}

// The server would read anything else as report 0.
void checkReportIds(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        // Signs and blanks are refused too: "12" passes, while "-1", " 12" and "" do not.
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) refuse("A report id is no number.");
    }
}

// The addresses are stored joined by ";": one holding it would add recipients.
void checkAddresses(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        const bool bad = std::any_of(address.begin(), address.end(), [](char c) {
            // Without the cast, bytes of UTF-8 letters would be negative where char is signed:
            // 0xC3 would compare as -61, fall below 0x20 and be refused.
            const auto byte = static_cast<unsigned char>(c);
            return c == ';' || byte < 0x20 || byte == 0x7F;
        });
        if (bad) refuse("An e-mail address holds a separator or a control character.");
    }
}

}  // namespace

void CommandGetTaskReportSettings::execute(BVClient& client, std::ostream& out) {
    client.decorator.GetTaskReportSettings(&reportIds_, &addresses_);
    writeAnswer(out);
}

void CommandGetTaskReportSettings::AddResponseData(bvjson::Object& answer, bool) {
    bvjson::Allocator& allocator = answer.allocator();
    bvjson::Value ids(rapidjson::kArrayType);
    // The ids stay JSON strings, so leading zeros and long numbers reach the browser unchanged.
    for (const std::string& id : reportIds_) ids.PushBack(answer.makeString(toWide(id)), allocator);
    bvjson::Value data(rapidjson::kObjectType);
    bvjson::Object object(data, allocator);
    object.append(L"reportsId", ids);
    object.appendString(L"address", addresses_);
    answer.append(L"data", data);
}

void CommandUpdateTaskReportSettings::execute(BVClient& client, std::ostream& out) {
    std::vector<std::string> reportIds = params->params("reportsId");
    std::vector<std::string> addresses = params->params("emails");
    checkReportIds(reportIds);
    checkAddresses(addresses);
    client.decorator.UpdateTaskReportSettings(&reportIds, &addresses);
    writeAnswer(out);
}

void CommandDeleteTaskReportSettings::execute(BVClient& client, std::ostream& out) {
    // The task is found by its name from the resource strings, on connection "0".
    client.decorator.DeleteTask(getResourceString(kReportTaskNameId), "0");
    writeAnswer(out);
}

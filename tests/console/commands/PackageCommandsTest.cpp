// The package and deployment commands against the sample server.
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "orvoaut/testing/ServerControl.h"
#include "orvoaut/testing/TestSupport.h"

#include <rapidjson/document.h>

#include <map>
#include <vector>

namespace console_test {
namespace {

// Together with the id and the name below this makes the published name, such as
// 201.1775831400.Corvane Endpoint Security_11.0.1.90. A file sent with this date and name for 201
// counts as that very package.
const std::string kEndpointDate = "1775831400";  // executable 201, 2026-04-10 14:30:00
const std::string kEndpointName = "Corvane Endpoint Security_11.0.1.90";

// The JSON body of a standard answer.
rapidjson::Document body(const std::string& answer) {
    // EXPECT instead of ASSERT, because the ASSERT macros return without a value and cannot stand
    // in a function that returns a document. A wrong head is therefore reported with the whole
    // answer.
    EXPECT_EQ(answer.compare(0, kJsonHead.size(), kJsonHead), 0) << answer;
    rapidjson::Document document;
    document.Parse(answer.c_str() + kJsonHead.size());
    EXPECT_FALSE(document.HasParseError()) << answer;
    return document;
}

// A sorted map, so two sets of fields compare equal whatever order the answer or the test lists
// them in. It serves both for the rows of an answer and for the values sent with a file.
typedef std::map<std::string, std::string> Fields;

// Fits only flat objects whose values are all strings, since RapidJSON's GetString must not be
// called on numbers or nested values. If a name came twice, the last value would stay.
Fields fieldsOf(const rapidjson::Value& object) {
    Fields fields;
    for (const auto& member : object.GetObject()) fields[member.name.GetString()] = member.value.GetString();
    return fields;
}

// The host names of the first `count` spare hosts (all unassigned).
std::vector<std::string> spareHosts(int count) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= count; ++i) {
        // The last group needs twelve digits: ten zeros are fixed and the number fills two, so 7
        // gives 07 and 12 gives 12. The width holds up to 99 hosts.
        hosts.push_back("5a7e0000-0000-4000-a000-0000000000" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    }
    return hosts;
}

// Each test gets a fresh, logged-in client. The two helpers build the requests that need repeated
// or composed parameters; both return the raw answer, so a test can compare it byte for byte or
// pass it to body().
class PackageCommands : public ConsoleTest {
protected:
    void SetUp() override { login(); }

    std::string deploy(const std::vector<std::string>& hosts) {
        cgictl::CGI r = request({{"action", "deploymentHosts"}, {"PACKAGE_PRODUCT_ID", "2"}});
        // One DEPLOYMENT_HOSTS parameter per host, added rather than set, so that the request
        // carries the whole list in the given order.
        for (const std::string& host : hosts) r.addParam("DEPLOYMENT_HOSTS", host);
        return run(r);
    }

    // Sends each file as one "files" entry plus its values under prefixed names, such as
    // 201.linkId. An id listed twice gives two entries that share one set of value names, so both
    // should carry the same values.
    std::string merged(const std::vector<std::pair<std::string, Fields>>& files) {
        cgictl::CGI r = request({{"action", "getPublishedPackageList"}});
        for (const auto& [id, values] : files) {
            r.addParam("files", id);
            for (const auto& [name, value] : values) r.setParam(id + "." + name, value);
        }
        return run(r);
    }
};

TEST_F(PackageCommands, ThePublishedNameIsBareText) {
    // The whole answer is compared, so a content head or a line end around the name would fail
    // here.
    EXPECT_EQ(run({{"action", "createPublishedPackageName"}, {"TQPKG_EXECID", "201"}}),
              "201." + kEndpointDate + "." + kEndpointName);
}

TEST_F(PackageCommands, PackageBytesComeWithOrWithoutTheHead) {
    const std::string bare =
        run({{"action", "getPackageData"}, {"TQPKG_EXECID", "202"}, {"httpHeaders", "0"}, {"HTTP_USER_AGENT", "any"}});
    // 1,048,577 is 1 MiB plus one byte, so a transfer that passes on only full blocks would come
    // out short.
    ASSERT_EQ(bare.size(), 1048577u);
    // Takes 256 samples instead of comparing every byte. The step is 4096 + 3, so the samples fall
    // on shifting places within 4 KiB blocks, and bytes that are moved or belong to another
    // package show up.
    for (std::size_t i = 0; i < bare.size(); i += 4099) {
        ASSERT_EQ(static_cast<uint8_t>(bare[i]), orvoaut::packageByte(202, static_cast<int64_t>(i))) << i;
    }
    // Without httpHeaders the head is written by default; the bytes after it must be the same as
    // in the bare answer.
    const std::string headed =
        run({{"action", "getPackageData"}, {"TQPKG_EXECID", "202"}, {"HTTP_USER_AGENT", "Firefox"}});
    const std::string head =
        "Content-Type: application/exe\r\nContent-Disposition: attachment; "
        "filename=\"Corvane Endpoint Security Patch_11.0.1.91.exe\"\r\n\r\n";
    EXPECT_EQ(headed, head + bare);
}

TEST_F(PackageCommands, MergesTheServersPackagesWithThePublishedFiles) {
    // With no files sent, each row must be a server package without a link: status 1 on the server
    // side and 0 on the file side.
    const rapidjson::Document plain = body(merged({}));
    for (const auto& row : plain["data"].GetArray()) {
        const Fields fields = fieldsOf(row);
        EXPECT_EQ(fields.at("TQPKG_LINK_ID"), "");
        EXPECT_EQ(fields.at("TQPKG_STATUS_OT"), "1");
        EXPECT_EQ(fields.at("TQPKG_STATUS_FS"), "0");
        // The size is among the absent fields because it comes from the published file: further
        // down, 201 has one as soon as its file is sent with size 5.
        for (const char* gone : {"TQPKG_SIZE", "TQPKG_ID", "TQPKG_PRODUCT_DN", "TQHST_WKS_PRODUCT_NAME"}) {
            EXPECT_EQ(fields.count(gone), 0u) << gone;
        }
    }

    const Fields current{
        {"name", kEndpointName}, {"linkId", "L1"}, {"date", kEndpointDate}, {"size", "5"}, {"fsStatus", "1"}};
    // The file for 202 keeps the endpoint's name, which is not the name 202 is downloaded under,
    // and this mismatch is expected as status 2 below.
    Fields older = current;
    older["date"] = "1700000000";
    older["linkId"] = "L2";
    const rapidjson::Document document = body(merged({{"201", current}, {"202", older}, {"201", current}}));
    std::map<std::string, Fields> byExecId;
    std::vector<Fields> fileOnly;
    for (const auto& row : document["data"].GetArray()) {
        const Fields fields = fieldsOf(row);
        // Rows with status 0 come from a file alone. They are kept apart because 201 occurs twice,
        // and in a single map the later row would overwrite the merged one.
        if (fields.at("TQPKG_STATUS_OT") == "0") {
            fileOnly.push_back(fields);
        } else {
            byExecId[fields.at("TQPKG_EXECID")] = fields;
        }
    }
    // Status 1 stands both for a package whose file matches, as here, and for one with no file at
    // all, as 203 below; the link id tells them apart.
    EXPECT_EQ(byExecId.at("201").at("TQPKG_STATUS_OT"), "1");
    EXPECT_EQ(byExecId.at("201").at("TQPKG_LINK_ID"), "L1");
    EXPECT_EQ(byExecId.at("201").at("TQPKG_SIZE"), "5");
    EXPECT_EQ(byExecId.at("202").at("TQPKG_STATUS_OT"), "2");
    EXPECT_EQ(byExecId.at("203").at("TQPKG_STATUS_OT"), "1");
    ASSERT_EQ(fileOnly.size(), 1u);  // the second file of 201
    // A row made from a file alone takes over the file's values under the package's field names:
    // name as TQPKG_DN, date as TQPKG_ModificationDate and fsStatus as TQPKG_STATUS_FS.
    EXPECT_EQ(fileOnly[0].at("TQPKG_EXECID"), "201");
    EXPECT_EQ(fileOnly[0].at("TQPKG_DN"), kEndpointName);
    EXPECT_EQ(fileOnly[0].at("TQPKG_ModificationDate"), kEndpointDate);
    EXPECT_EQ(fileOnly[0].at("TQPKG_STATUS_FS"), "1");
    // Rows that come from files alone follow the server's packages, so the last row must be one of
    // them.
    EXPECT_EQ(document["data"].GetArray()[document["data"].Size() - 1]["TQPKG_STATUS_OT"], "0");
}

TEST_F(PackageCommands, SizesAndDatesOfAnyWidthAndAnUnreadableRowLeftOut) {
    // 3,000,000,000 is more than a signed 32-bit number can hold, so the size must not pass
    // through one on its way to the answer.
    const Fields endpoint{
        {"name", kEndpointName}, {"linkId", "L1"}, {"date", kEndpointDate}, {"size", "3000000000"}, {"fsStatus", "1"}};
    Fields patch = endpoint;  // 202 on the server; its file's size cannot be read
    patch["linkId"] = "L2";
    // Twenty nines exceed even the largest unsigned 64-bit number, 18446744073709551615.
    patch["size"] = "99999999999999999999";
    Fields gone = endpoint;  // a file whose package the server no longer lists
    gone["linkId"] = "L3";
    // 2 to the power of 32, the first value that no longer fits 32 unsigned bits.
    gone["date"] = "4294967296";
    gone["size"] = "0";
    Fields broken = gone;
    broken["linkId"] = "L4";
    // Starts with digits but is no number as a whole; it must not be read as 17.
    broken["date"] = "17x";
    const rapidjson::Document document =
        body(merged({{"201", endpoint}, {"202", patch}, {"999", gone}, {"998", broken}}));
    std::map<std::string, Fields> byExecId;
    for (const auto& row : document["data"].GetArray()) {
        const Fields fields = fieldsOf(row);
        byExecId[fields.at("TQPKG_EXECID")] = fields;
    }
    EXPECT_EQ(byExecId.at("201").at("TQPKG_SIZE"), "3000000000");
    EXPECT_EQ(byExecId.at("201").at("TQPKG_LINK_ID"), "L1");
    // The server does list 202, yet its row is missing altogether: an unreadable value drops the
    // merged row, not just the file's part of it.
    EXPECT_EQ(byExecId.count("202"), 0u);
    EXPECT_EQ(byExecId.at("203").at("TQPKG_LINK_ID"), "");
    EXPECT_EQ(byExecId.at("999").at("TQPKG_ModificationDate"), "4294967296");
    EXPECT_EQ(byExecId.at("999").at("TQPKG_SIZE"), "0");
    EXPECT_EQ(byExecId.count("998"), 0u);
}

TEST_F(PackageCommands, DeploymentAnswersTheHostsAndRefusesUsersWithoutPasswords) {
    const std::vector<std::string> hosts = spareHosts(3);
    EXPECT_EQ(deploy(hosts), kJsonHead + "{\n    \"action\" : \"deploymentHosts\",\n    \"data\" : [\n        \"" +
                                 hosts[0] + "\",\n        \"" + hosts[1] + "\",\n        \"" + hosts[2] +
                                 "\"\n    ]\n}");

    // Two users but one password: the counts do not match, so the request is refused as a whole.
    cgictl::CGI r = request({{"action", "deploymentHosts"},
                             {"PACKAGE_PRODUCT_ID", "2"},
                             {"DEPLOYMENT_HOSTS", hosts[0]},
                             {"DEPLOYMENT_USERS", "u1"},
                             {"DEPLOYMENT_USERS", "u2"},
                             {"DEPLOYMENT_PASSWORDS", "p1"}});
    EXPECT_THROW(run(r), cgictl::Error::InvalidRequestError);
    // The task of the first request stays.
    const rapidjson::Document installing =
        body(run({{"action", "getInstallingHosts"}, {"sortBy", "TQHST_WKS_DN"}, {"sortOrder", "1"}}));
    // Three hosts prove that the first task is untouched; a second task in its place would have
    // left hosts[0] alone.
    EXPECT_EQ(installing["data"]["items"].Size(), 3u);
}

TEST_F(PackageCommands, InstallingHostsAnswerTheWholeListWithThePagesWindow) {
    struct Case {
        int hosts;
        const char* page;
        const char* pageSize;  // nullptr: the default
        Fields window;
    };
    // Pages are asked for from 1 and answered from 0: page 3 of 12 hosts is page 2, rows 2 * 5 + 1
    // = 11 to 12. Page 9 lies far past the end and falls back to the first page. With 10 hosts,
    // page 3 begins directly behind the last row and is kept, as an empty window with start 11 and
    // end 10.
    const Case cases[] = {
        {12, "3", nullptr, {{"page", "2"}, {"start", "11"}, {"end", "12"}, {"count", "12"}, {"pageSize", "5"}}},
        {12, "9", nullptr, {{"page", "0"}, {"start", "1"}, {"end", "5"}, {"count", "12"}, {"pageSize", "5"}}},
        {10, "3", "5", {{"page", "2"}, {"start", "11"}, {"end", "10"}, {"count", "10"}, {"pageSize", "5"}}},
    };
    for (const Case& c : cases) {
        // Each round deploys anew within the same test. The last one expects 10 hosts after rounds
        // of 12, so a new deployment takes the place of the one before.
        deploy(spareHosts(c.hosts));
        cgictl::CGI r = request(
            {{"action", "getInstallingHosts"}, {"page", c.page}, {"sortBy", "TQHST_WKS_DN"}, {"sortOrder", "1"}});
        if (c.pageSize) r.setParam("pageSize", c.pageSize);
        const rapidjson::Document document = body(run(r));
        const rapidjson::Value& data = document["data"];
        for (const auto& [name, value] : c.window) EXPECT_EQ(data[name.c_str()].GetString(), value) << name;
        // The window only describes the page: items holds all hosts whatever page was asked for,
        // so paging is left to the caller.
        ASSERT_EQ(data["items"].Size(), static_cast<unsigned>(c.hosts));
        EXPECT_STREQ(data["items"][0]["TQHST_WKS_DN"].GetString(), "Spare-01");
    }
}

TEST_F(PackageCommands, CountsTheTargetHostsByInstallationState) {
    const std::vector<std::string> hosts = spareHosts(4);
    orvoaut::setHostOutcome(toWide(hosts[0]), orvoaut::HostOutcome::Fails);
    for (std::size_t i = 1; i < hosts.size(); ++i) {
        orvoaut::setHostOutcome(toWide(hosts[i]), orvoaut::HostOutcome::NeverEnds);
    }
    deploy(hosts);
    orvoaut::advanceClock(std::chrono::minutes(2));
    const std::string answer = run({{"action", "getCountInstallingHosts"}});
    const Fields counts = fieldsOf(body(answer)["data"]);
    // One failed host is counted under 16 and the three unfinished ones under 2, together the 4
    // deployed. States without a host are still answered, as 0.
    EXPECT_EQ(counts, (Fields{{"1", "0"}, {"16", "1"}, {"2", "3"}, {"32", "0"}, {"4", "0"}, {"64", "0"}, {"8", "0"}}));
    // The outcomes are set by host name outside the fixture, and other tests deploy the same
    // hosts, so they are put back.
    for (const std::string& host : hosts) orvoaut::setHostOutcome(toWide(host), orvoaut::HostOutcome::Succeeds);
}

TEST_F(PackageCommands, UnassignedHostsSortedByInstallationStateLocally) {
    const std::vector<std::string> hosts = spareHosts(2);
    // The second host is made to fail, since the first one would precede it by name; only sorting
    // by state can bring it to the top.
    orvoaut::setHostOutcome(toWide(hosts[1]), orvoaut::HostOutcome::Fails);
    deploy({hosts[1]});
    orvoaut::advanceClock(std::chrono::minutes(2));
    const rapidjson::Document document = body(run(
        {{"action", "getNotInstallingHosts"}, {"sortBy", "STATUS_INSTALL"}, {"sortOrder", "0"}, {"pageSize", "50"}}));
    const auto& items = document["data"]["items"];
    // A page size of 50 takes in all 45 unassigned hosts, the failed one among them. This list
    // numbers states differently from the counting command: failed is 3 here and 16 there.
    ASSERT_EQ(items.Size(), 45u);
    EXPECT_STREQ(items[0]["TQHST_WKS_HOSTNAME"].GetString(), hosts[1].c_str());  // status 3 first, descending
    EXPECT_STREQ(items[0]["STATUS_INSTALL"].GetString(), "3");
    EXPECT_STREQ(items[1]["STATUS_INSTALL"].GetString(), "0");
    orvoaut::setHostOutcome(toWide(hosts[1]), orvoaut::HostOutcome::Succeeds);
}

TEST_F(PackageCommands, TasksAreDeletedByName) {
    deploy(spareHosts(1));
    // The deploy request gives no task name, so this is the name the gateway itself chose for the
    // task.
    EXPECT_EQ(run({{"action", "deleteTask"}, {"TASK_NAME", "Deployment task for Corvane Brivane Web Console"}}),
              kJsonHead + "{\n    \"action\" : \"deleteTask\",\n    \"data\" : [\n    ]\n}");
    const rapidjson::Document installing =
        body(run({{"action", "getInstallingHosts"}, {"sortBy", "TQHST_WKS_DN"}, {"sortOrder", "1"}}));
    // An empty list has no items member at all, rather than an empty array.
    EXPECT_EQ(installing["data"].HasMember("items"), false);
    EXPECT_EQ(run({{"action", "autoDeleteTask"}}),
              kJsonHead + "{\n    \"action\" : \"autoDeleteTask\",\n    \"data\" : [\n    ]\n}");
}

}  // namespace
}  // namespace console_test

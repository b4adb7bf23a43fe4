// The store: statuses and download counts, the scan, listing, serving and dropping, virtual servers.
#include "tests/packages/PackageFixture.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/WatchedOutput.h"

#include <functional>
#include <future>
#include <streambuf>

namespace packages_test {
namespace {

using cgictl::PackageDesc;

const std::string kDate = "1700000000";

using quillon_test::WatchedOutput;

TEST(PackageDescriptor, StatusesFollowDownloadsPublishingAndDrops) {
    PackageDesc desc("file", "ID", cgictl::FREE, true);
    EXPECT_TRUE(desc.beginDownload());
    EXPECT_TRUE(desc.beginDownload());
    // Setting FREE ends one download and does not force the status: the count goes from 2 to 1 and
    // the package stays IN_USE. The second call takes it to 0, and only then is the package free
    // and can be dropped.
    desc.setStatus(cgictl::FREE);
    EXPECT_EQ(desc.getStatus(), cgictl::IN_USE);
    EXPECT_EQ(desc.downloads(), 1);
    EXPECT_EQ(desc.drop("file"), PackageDesc::DropResult::Busy);
    desc.setStatus(cgictl::FREE);
    EXPECT_EQ(desc.getStatus(), cgictl::FREE);
    EXPECT_EQ(desc.downloads(), 0);
    EXPECT_EQ(desc.drop("file"), PackageDesc::DropResult::Dropped);
    EXPECT_FALSE(desc.beginDownload());
    // A package already dropped still takes the new path into its list, so a second file of the
    // same package is removed along with the first.
    EXPECT_EQ(desc.drop("other"), PackageDesc::DropResult::AlreadyDropped);
    EXPECT_EQ(desc.removePaths(), (std::vector<std::string>{"file", "other"}));
    desc.markRemoved();
    EXPECT_FALSE(desc.beginDownload());
    EXPECT_TRUE(desc.isRepublishable());
    // A file of a removed package still there is dropped again, not refused for ever.
    EXPECT_EQ(desc.drop("file"), PackageDesc::DropResult::Dropped);

    PackageDesc publishing("file", "ID", cgictl::PUBLISHING);
    EXPECT_FALSE(publishing.beginDownload());
    EXPECT_EQ(publishing.drop("file"), PackageDesc::DropResult::Busy);
    // The end of publishing also leads to FREE but is no download that ended, so the count must
    // stay at 0 and not fall below it.
    publishing.finishPublishing(false);
    EXPECT_EQ(publishing.getStatus(), cgictl::FREE);
    EXPECT_EQ(publishing.downloads(), 0);
    EXPECT_TRUE(publishing.isRepublishable());  // its job failed
    publishing.finishPublishing(true);
    EXPECT_FALSE(publishing.isRepublishable());
}

// Puts four files in the folder before any manager scans it: a complete and an incomplete package
// of server 0, a file that is no package, and a package of server 1 with the same id, date and
// name as the first. Since the server id goes into the link id, agent and otherServers differ.
class PackageStoreTest : public PackageTest {
protected:
    void SetUp() override {
        putFile(packageFileName("5", "0", "12", kDate, "Agent_10.2.1"), "12345");
        putFile(packageFileName("0", "0", "15", kDate, "Broken"));
        putFile("notes.txt");
        putFile(packageFileName("3", "1", "12", kDate, "Agent_10.2.1"), "abc");
    }
    const std::string agent = linkIdOf("0", "12", kDate, "Agent_10.2.1");
    const std::string broken = linkIdOf("0", "15", kDate, "Broken");
    const std::string otherServers = linkIdOf("1", "12", kDate, "Agent_10.2.1");
};

TEST_F(PackageStoreTest, ListsTheSessionsOwnFilesWithTheirStatus) {
    const cgictl::CGI listed = listing("0");
    std::vector<std::string> files = listed.params("files");
    // A folder gives its entries in no fixed order, so they are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"12", "15"}));
    EXPECT_EQ(listed.param("12.linkId"), agent);
    EXPECT_EQ(listed.param("12.name"), "Agent_10.2.1");
    EXPECT_EQ(listed.param("12.date"), kDate);
    EXPECT_EQ(listed.param("12.size"), "5");
    EXPECT_EQ(listed.param("12.fsStatus"), "1");
    EXPECT_EQ(listed.param("15.size"), "0");
    EXPECT_EQ(listed.param("15.fsStatus"), "3");

    const cgictl::CGI otherListing = listing("1");
    EXPECT_EQ(otherListing.params("files"), (std::vector<std::string>{"12"}));
    EXPECT_EQ(otherListing.param("12.linkId"), otherServers);
    // Without packages the name "files" is absent altogether, not present with an empty list;
    // params("files") would raise here, so a reader has to test for it first.
    EXPECT_EQ(listing("2").paramMap.count("files"), 0u);
}

TEST_F(PackageStoreTest, ServesCompleteFilesOfTheSessionsServerOnly) {
    EXPECT_EQ(download(agent),
              "Content-Type: application/exe\r\nContent-Disposition: attachment; filename=Agent_10.2.1.exe\r\n\r\n"
              "12345");
    // Only the last three bytes, the content of the file, are compared. The same link id asked for
    // by server 0 gives nothing.
    EXPECT_EQ(download(otherServers, "1").substr(download(otherServers, "1").size() - 3), "abc");
    EXPECT_EQ(download(otherServers, "0"), "");
    EXPECT_EQ(download(broken), "");  // incomplete
    EXPECT_EQ(download("../x"), "");
    EXPECT_EQ(download(agent.substr(0, 8)), "");
    // Every download counted in has been counted out again, and the refused requests have left the
    // status as it was.
    EXPECT_EQ(statusOf(agent), cgictl::FREE);
}

TEST_F(PackageStoreTest, ADropWaitsForTheDownloadWithoutHoldingItUp) {
    WatchedOutput buffer;
    std::ostream out(&buffer);
    std::string answerDuring;
    std::string listingDuring;
    // Called from within getPackage while the body is being written, so the package is IN_USE for
    // as long as this runs.
    buffer.onBody = [&] {
        // Another thread, as another request: neither may wait for the transfer.
        auto during = std::async(std::launch::async, [&] {
            answerDuring = drop({agent});
            listingDuring = listing().param("12.fsStatus");
        });
        // The transfer cannot go on before this hook returns. A drop or listing that waited for
        // the transfer would therefore never finish, and the limit of ten seconds turns that into
        // a failure.
        ASSERT_EQ(during.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(statusOf(agent), cgictl::IN_USE);
    };
    cgictl::CGI r = request();
    r.setParam("TQPKG_LINK_ID", agent);
    manager().getPackage(r, out);
    EXPECT_EQ(answerDuring, "busy");
    // A package being downloaded is listed as "1", just like a free one; IN_USE is not visible to
    // the client.
    EXPECT_EQ(listingDuring, "1");
    EXPECT_EQ(statusOf(agent), cgictl::FREE);

    // The malformed id is left out of the answer and does not make the whole request fail.
    EXPECT_EQ(drop({agent, "../x"}),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"dropPublishedPackage\",\"data\":[{\"TQPKG_LINK_ID\":\"" +
                  agent + "\"}]}");
    EXPECT_EQ(statusOf(agent), cgictl::DROPPED);
    EXPECT_EQ(listing().paramMap.count("12.linkId"), 0u);  // the garbage removal ran first
    // The entry outlives its file: it goes from DROPPED to REMOVED and stays known under its link
    // id.
    EXPECT_EQ(statusOf(agent), cgictl::REMOVED);
    EXPECT_EQ(download(agent), "");
    // A second drop finds no file left.
    EXPECT_EQ(drop({agent}), "Content-Type: application/json\r\n\r\n{\"action\":\"dropPublishedPackage\",\"data\":[]}");
}

TEST_F(PackageStoreTest, ARetriedDropAnswersEveryPackageItDropped) {
    const std::string toolsFile = packageFileName("4", "0", "13", kDate, "Tools_1");
    const std::string agentFile = packageFileName("5", "0", "12", kDate, "Agent_10.2.1");
    const std::string tools = linkIdOf("0", "13", kDate, "Tools_1");
    // Whichever of the two the folder lists first, in one of the rounds a try marks the free package before it
    // meets the one being downloaded; the next try's garbage removal then takes the marked one's file.
    for (const auto& [busy, free] : {std::pair{agent, tools}, std::pair{tools, agent}}) {
        // The round before has removed both files, so each round puts them back for a new manager
        // that knows nothing of the earlier drops.
        restart();
        putFile(agentFile, "12345");
        putFile(toolsFile, "abcd");
        cgictl::CGI dropRequest = request();
        dropRequest.setParam("action", "dropPublishedPackage");
        dropRequest.addParam("TQPKG_LINK_ID", agent);
        dropRequest.addParam("TQPKG_LINK_ID", tools);
        // Shared by both tries. What the refused try has already marked is kept here, so the
        // second answer can name it although its file may be gone by then.
        std::vector<std::string> dropped;
        std::string during;
        WatchedOutput buffer;
        std::ostream out(&buffer);
        buffer.onBody = [&] {
            auto first = std::async(std::launch::async, [&] {
                std::ostringstream answer;
                // A false result means that a package was in use; the answer is then of no use and
                // "busy" stands for it.
                during = manager().dropPackage(dropRequest, answer, dropped) ? answer.str() : "busy";
            });
            ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        };
        cgictl::CGI r = request();
        r.setParam("TQPKG_LINK_ID", busy);
        // Runs the first try from within the download of the busy package. When this returns the
        // download is over, so the second try below can succeed.
        manager().getPackage(r, out);
        EXPECT_EQ(during, "busy");

        std::ostringstream answer;
        ASSERT_TRUE(manager().dropPackage(dropRequest, answer, dropped));
        const std::string head =
            "Content-Type: application/json\r\n\r\n{\"action\":\"dropPublishedPackage\",\"data\":[";
        // The order follows that in which the files were met, so both orders are right.
        const std::string both[] = {
            head + "{\"TQPKG_LINK_ID\":\"" + agent + "\"},{\"TQPKG_LINK_ID\":\"" + tools + "\"}]}",
            head + "{\"TQPKG_LINK_ID\":\"" + tools + "\"},{\"TQPKG_LINK_ID\":\"" + agent + "\"}]}"};
        EXPECT_TRUE(answer.str() == both[0] || answer.str() == both[1]) << answer.str();
        // A drop only marks the packages; their files go with the next garbage removal, which is
        // called here directly so that the checks below can see its result.
        manager().clearGarbage();
        EXPECT_EQ(statusOf(agent), cgictl::REMOVED);
        EXPECT_EQ(statusOf(tools), cgictl::REMOVED);
        EXPECT_FALSE(std::filesystem::exists(folder.file(agentFile)));
        EXPECT_FALSE(std::filesystem::exists(folder.file(toolsFile)));
    }
}

TEST_F(PackageStoreTest, ADropTracesWhatItFindsOfEachFile) {
    // An incomplete file of a failed job beside the complete one: the second file met finds the package dropped.
    putFile(packageFileName("0", "0", "12", kDate, "Agent_10.2.1"));
    quillon_test::TraceCapture trace;
    EXPECT_NE(drop({agent}).find(agent), std::string::npos);
    std::vector<std::string> lines;
    for (const std::string& text : trace.texts()) {
        // Cuts off all up to the first "] ", so that the comparison covers the message alone.
        const std::string line = text.substr(text.find("] ") + 2);
        // rfind with position 0 can match only at the very start of the line, which makes it a
        // test for a prefix.
        if (line.rfind("Checking for drop package ", 0) == 0 || line.rfind("Downloads counter: ", 0) == 0 ||
            line.find("dropped.") != std::string::npos) {
            // What follows the fixed words in this line is not compared, so the result does not
            // depend on which file is met first.
            lines.push_back(line.rfind("Checking", 0) == 0 ? "Checking for drop package" : line);
        }
    }
    // Three lines for each of the two files. The first one met marks the package, the second finds
    // it marked, whichever of them that is.
    EXPECT_EQ(lines, (std::vector<std::string>{"Checking for drop package", "Downloads counter: 0",
                                               "Package is ready to be dropped.", "Checking for drop package",
                                               "Downloads counter: 0", "Package already ready to be dropped."}))
        << trace.joined();
}

TEST_F(PackageStoreTest, ABrokenDownloadIsCountedOut) {
    WatchedOutput buffer;
    // Makes the output fail during the answer. The download has to be counted out on this path
    // too: a package left IN_USE would answer every later drop with "busy".
    buffer.failAfter = 10;
    std::ostream out(&buffer);
    cgictl::CGI r = request();
    r.setParam("TQPKG_LINK_ID", agent);
    manager().getPackage(r, out);
    EXPECT_EQ(statusOf(agent), cgictl::FREE);
}

TEST_F(PackageStoreTest, AFileDeletedByHandIsNoErrorToTheGarbageRemoval) {
    // After the drop the file is still in the folder, since only the garbage removal deletes it.
    // That leaves a time in which somebody else can delete it first.
    EXPECT_NE(drop({agent}), "busy");
    std::filesystem::remove(folder.file(packageFileName("5", "0", "12", kDate, "Agent_10.2.1")));
    EXPECT_NO_THROW(manager().clearGarbage());
    EXPECT_EQ(statusOf(agent), cgictl::REMOVED);
}

TEST_F(PackageStoreTest, ServingAnyFileRemovesTheDroppedPackagesFirst) {
    EXPECT_NE(drop({agent}), "busy");
    cgictl::CGI r = request();
    // The file asked for is no package, which shows that the removal does not depend on what is
    // served.
    r.setParam("PackageFolder", folder.file("notes.txt"));
    manager().openFile(r, "text", "xml");
    EXPECT_EQ(statusOf(agent), cgictl::REMOVED);
    EXPECT_FALSE(std::filesystem::exists(folder.file(packageFileName("5", "0", "12", kDate, "Agent_10.2.1"))));
}

TEST_F(PackageStoreTest, ARestartLoadsEveryServersPackagesEachSeenByItsOwn) {
    listing("0");  // the first scan is made by a request of server 0
    restart();
    // Now a request of server 1 causes the scan, and the packages of server 0 are loaded by it as
    // well.
    listing("1");
    EXPECT_EQ(statusOf(agent), cgictl::FREE);
    EXPECT_EQ(statusOf(otherServers), cgictl::FREE);
    // A package of another server is treated like an unknown one: the answer has an empty list
    // instead of an error, and the status stays FREE.
    EXPECT_EQ(drop({otherServers}, "0"),
              "Content-Type: application/json\r\n\r\n{\"action\":\"dropPublishedPackage\",\"data\":[]}");
    EXPECT_EQ(statusOf(otherServers), cgictl::FREE);
    EXPECT_NE(drop({otherServers}, "1").find(otherServers), std::string::npos);
    EXPECT_EQ(statusOf(otherServers), cgictl::DROPPED);
    // Server 0 still serves its own package of the same id and name after that of server 1 was
    // dropped.
    EXPECT_NE(download(agent, "0"), "");
}

}  // namespace
}  // namespace packages_test

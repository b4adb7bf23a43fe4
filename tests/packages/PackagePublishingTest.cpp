// Publishing: registration, the jobs on the publishing threads, failed and repeated jobs.
#include "tests/packages/PackageFixture.h"

namespace packages_test {
namespace {

const std::string kDate = "1700000000";

class PublishingTest : public PackageTest {
protected:
    void SetUp() override {
        // Keyed by package id; each value is the date, a dot and the name. The name of 17 holds
        // both kinds of slash to exercise the cleaning of names, and 19 has size 0 below.
        server.names = {{"12", kDate + ".Agent_10.2.1"},
                        {"15", kDate + ".Security_11"},
                        {"17", kDate + ".a/b\\c"},
                        {"19", kDate + ".Placeholder_1"}};
        server.sizes = {{"12", 5242880}, {"15", 100}, {"17", 10}, {"19", 0}};
    }
    const std::string agent = linkIdOf("0", "12", kDate, "Agent_10.2.1");
    const std::string agentFile = packageFileName("5242880", "0", "12", kDate, "Agent_10.2.1");
};

TEST_F(PublishingTest, PublishesNewPackagesAndAnswersEveryId) {
    // Put there before the first request, so 15 is found as a complete package. The answer still
    // names it, but no job is started for it.
    putFile(packageFileName("100", "0", "15", kDate, "Security_11"), std::string(100, 's'));
    EXPECT_EQ(publish({"12", "15"}),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"publishPackage\",\"data\":[{\"TQPKG_EXECID\":\"12\"},{\"TQPKG_EXECID\":\"15\"}]}");
    ASSERT_TRUE(published(agent));
    EXPECT_EQ(quillon_test::readFile(folder.path() / agentFile), packageBytes("12", 5242880));
    std::lock_guard<std::mutex> lock(server.mutex);
    EXPECT_EQ(server.logins.size(), 1u);  // 15 was published already
    // The first 19 characters are "admin/" (6), "secret/" (7) and "false/" (6); what follows the
    // last slash is not compared.
    EXPECT_EQ(server.logins[0].substr(0, 19), "admin/secret/false/");
}

TEST_F(PublishingTest, AQueuedPackageIsListedOnceAsBeingPublished) {
    // Keeps the job in the middle of its transfer until release(), so that listing, download and
    // drop can be tried meanwhile. During that time the file carries size 0 in its name; the name
    // with 5242880 comes only with completion.
    server.holdData = true;
    publish({"12"});
    ASSERT_TRUE(quillon_test::eventually(
        [&] { return std::filesystem::exists(folder.file(packageFileName("0", "0", "12", kDate, "Agent_10.2.1"))); }));
    const cgictl::CGI listed = listing();
    EXPECT_EQ(listed.params("files"), (std::vector<std::string>{"12"}));
    EXPECT_EQ(listed.param("12.size"), "0");
    EXPECT_EQ(listed.param("12.fsStatus"), "2");
    EXPECT_EQ(download(agent), "");
    EXPECT_EQ(drop({agent}), "busy");
    server.release();
    ASSERT_TRUE(published(agent));
    EXPECT_EQ(listing().param("12.fsStatus"), "1");
}

TEST_F(PublishingTest, AFailedJobLeavesAnIncompleteFileThatIsPublishedAgain) {
    server.refuseLogin = true;
    publish({"12"});
    // published() holds after a failed job too, so success has to be read from the file name and
    // from fsStatus: "3" here, "1" after the repeat.
    ASSERT_TRUE(published(agent));
    const std::string incomplete = packageFileName("0", "0", "12", kDate, "Agent_10.2.1");
    EXPECT_EQ(folderNames(), (std::vector<std::string>{incomplete}));
    EXPECT_EQ(quillon_test::readFile(folder.path() / incomplete), "");
    EXPECT_EQ(listing().param("12.fsStatus"), "3");
    EXPECT_EQ(download(agent), "");

    server.refuseLogin = false;
    publish({"12"});
    // published() held before this second job already, so the folder is awaited first: only the
    // name with the full size shows that the repeat succeeded and that the incomplete file is
    // gone.
    ASSERT_TRUE(quillon_test::eventually([&] { return folderNames() == std::vector<std::string>{agentFile}; }));
    ASSERT_TRUE(published(agent));
    EXPECT_EQ(listing().param("12.fsStatus"), "1");
}

// A package with no bytes has nothing to serve: listed "3" and never served, by the process that published it as by
// the next one, which knows it by its name alone; its file stays where it is.
TEST_F(PublishingTest, AnEmptyPackageKeepsItsFileAndStaysIncompleteAcrossARestart) {
    const std::string empty = linkIdOf("0", "19", kDate, "Placeholder_1");
    const std::string emptyFile = packageFileName("0", "0", "19", kDate, "Placeholder_1");
    publish({"19"});
    ASSERT_TRUE(published(empty));
    for (const char* side : {"published", "after a restart"}) {
        EXPECT_EQ(folderNames(), (std::vector<std::string>{emptyFile})) << side;
        const cgictl::CGI listed = listing();
        EXPECT_EQ(listed.params("files"), (std::vector<std::string>{"19"})) << side;
        EXPECT_EQ(listed.param("19.linkId"), empty) << side;
        EXPECT_EQ(listed.param("19.size"), "0") << side;
        EXPECT_EQ(listed.param("19.fsStatus"), "3") << side;
        EXPECT_EQ(download(empty), "") << side;
        restart();
    }
}

TEST_F(PublishingTest, ACompleteFileAlreadyThereIsNeverReplaced) {
    putFile(packageFileName("0", "0", "12", kDate, "Agent_10.2.1"));
    // The order matters: the listing makes the manager load the size 0 file as incomplete, which
    // allows 12 to be published again. The complete file is added only afterwards, so it is the
    // job that comes upon it.
    listing();  // scanned: the earlier job failed
    putFile(agentFile, "kept");
    publish({"12"});
    ASSERT_TRUE(quillon_test::eventually([&] { return folderNames() == std::vector<std::string>{agentFile}; }));
    ASSERT_TRUE(published(agent));
    // The four bytes differ from what the server would have sent, so a replaced file would show.
    // The incomplete file beside it is removed all the same.
    EXPECT_EQ(quillon_test::readFile(folder.path() / agentFile), "kept");
}

TEST_F(PublishingTest, RefusesIdsThatAreNotDigitsBeforeAnything) {
    cgictl::CGI r = request();
    r.setParam("action", "publishPackage");
    r.addParam("TQPKG_EXECID", "12");
    // The bad id stands second on purpose: the valid 12 before it must not be acted on either.
    // Nothing is written to the output, and statusOf gives -1 for it.
    r.addParam("TQPKG_EXECID", "1/2");
    std::ostringstream out;
    EXPECT_THROW(manager().publish(r, out, pool, session), cgictl::Error::InvalidRequestError);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(statusOf(agent), -1);
}

TEST_F(PublishingTest, AnUnknownPackageIsLeftOutAndNamesAreMadeBare) {
    EXPECT_EQ(publish({"99", "17"}),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"publishPackage\",\"data\":[{\"TQPKG_EXECID\":\"17\"}]}");
    // Each slash becomes an underscore, "a/b\c" giving "a_b_c", and the link id is made from the
    // cleaned name, as are the file name and the name offered for download.
    const std::string link = linkIdOf("0", "17", kDate, "a_b_c");
    ASSERT_TRUE(published(link));
    EXPECT_EQ(folderNames(), (std::vector<std::string>{packageFileName("10", "0", "17", kDate, "a_b_c")}));
    EXPECT_NE(download(link).find("filename=a_b_c.exe\r\n"), std::string::npos);
}

TEST_F(PublishingTest, AKerberosJobLogsInAsTheSessionsUser) {
    cgictl::CGI r = request();
    r.setParam("action", "publishPackage");
    r.setParam("TQPKG_EXECID", "15");
    // With isNegotiate set the login carries the user of the request in its first and last fields
    // and "true" in the third, where an ordinary job logs in as admin with "false".
    r.setParam("username", "kerbuser");
    r.setParam("isNegotiate", "true");
    std::ostringstream out;
    manager().publish(r, out, pool, session);
    ASSERT_TRUE(published(linkIdOf("0", "15", kDate, "Security_11")));
    std::lock_guard<std::mutex> lock(server.mutex);
    ASSERT_EQ(server.logins.size(), 1u);
    EXPECT_EQ(server.logins[0], "kerbuser/secret/true/kerbuser");
}

TEST_F(PublishingTest, JobsNotStartedAreDroppedWithTheManager) {
    manager(0);
    publish({"12", "15"});
    // The manager made with 0 starts no job, so each of the two queued jobs keeps a client of its
    // own beside the session's: 2 + 1 = 3. Were the jobs dropped without returning them, the count
    // would stay at 3.
    EXPECT_EQ(pool->objectsInUse(), 3);
    restart();
    EXPECT_EQ(pool->objectsInUse(), 1);  // the session's own client
}

}  // namespace
}  // namespace packages_test

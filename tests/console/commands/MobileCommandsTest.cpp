// The mobile-device commands over the sample server: users and devices, device commands, the journal
// and its photos, enrollment packages and the iOS sections. The seed (orvoaut/data/mdm.json): main-server
// devices 1001 (iOS, journal with a location report, a photo record of three photos), 1002 (empty
// journal), 1003, 1004, 1005 and the 40 spare agent devices of SampleServer.
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"

#include <boost/lexical_cast.hpp>

#include <vector>

namespace console_test {
namespace {

namespace E = cgictl::Error;

// Used by the recovery code test and the iOS section test.
const std::string kIosHost = "1a2b0028-0028-4028-a028-000000100028";
// Owner id for whom the device, command and package lists all come back empty.
const std::string kNoDevicesOwner = "5a1c00000000400080000000000000f1";

// Restarts one character past each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The calls that reached the mobile-device objects of the server.
std::vector<orvoaut::JournalEntry> deviceCalls() {
    // Matches by object name prefix, since rfind with position 0 can match nowhere but at the
    // start. Calls to other objects, such as those of the login, stay out. The tests turn the
    // journal on before relying on this list.
    std::vector<orvoaut::JournalEntry> calls;
    for (auto& entry : orvoaut::journal())
        if (entry.object.rfind("orvoaut.OrvoUserDevices", 0) == 0 || entry.object.rfind("orvoaut.OrvoHosts2", 0) == 0)
            calls.push_back(entry);
    return calls;
}

// Fixture for the tests below. The test framework builds a new one per test, so each body starts
// with its own logged-in session.
class MobileCommands : public ConsoleTest {
public:
    MobileCommands() { login(); }

    // Runs `r`; what it raised (if anything) is returned beside the written text.
    std::string runCatching(Params params, bool& raised) {
        // Built outside the try block, so a failure while making the request itself is not taken
        // for the error under test.
        cgictl::CGI r = request(params);
        std::ostringstream out;
        // Reset here so that a caller may reuse one flag over several calls.
        raised = false;
        try {
            // Output written before an exception stays in the stream. That lets tests tell a
            // request refused before its head from one refused after it.
            client->executeCommand(r, out);
        } catch (const E::BaseCGIError&) {
            raised = true;
        } catch (const boost::bad_lexical_cast&) {
            // Raised by boost when a parameter does not convert to a number. Exception types other
            // than these two escape and fail the test.
            raised = true;
        }
        return out.str();
    }
};

TEST_F(MobileCommands, AUserWithoutDevicesAnswersEmptyLists) {
    // The whole text is compared: an owner with no devices still gets both list keys, each with an
    // empty array.
    EXPECT_EQ(run({{"action", "getDevicesMDM"}, {"USER_ID", kNoDevicesOwner}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getDevicesMDM\",\n"
                  "    \"data\" : {\n"
                  "        \"devices\" : [\n"
                  "        ],\n"
                  "        \"commands\" : [\n"
                  "        ]\n"
                  "    }\n"
                  "}");
    run({{"action", "getVServers"}});  // connects the virtual servers; the second has no packages
    // The same owner through the wider query, which adds a packages list after the two others.
    EXPECT_EQ(run({{"action", "getUserObjects"}, {"USER_ID", kNoDevicesOwner}, {"TBV_QLW_GROUP_ID", "2:2:1"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getUserObjects\",\n"
                  "    \"data\" : {\n"
                  "        \"devices\" : [\n"
                  "        ],\n"
                  "        \"commands\" : [\n"
                  "        ],\n"
                  "        \"packages\" : [\n"
                  "        ]\n"
                  "    }\n"
                  "}");
}

// The window of 40 to 60 could hold 21 rows at most, yet all 45 devices are expected: the five
// numbered seed devices and the 40 spare ones. itemStart is 0 as well, not 40.
TEST_F(MobileCommands, DeviceSearchAnswersEveryDeviceWhateverTheWindow) {
    const std::string answer = run(
        {{"action", "findDevicesMDM"}, {"start", "40"}, {"finish", "60"}, {"sortBy", "Dev_Id"}, {"sortOrder", "0"}});
    // The key is matched with its quotes and colon, so the deviceID fields of the command rows are
    // not counted as devices.
    EXPECT_EQ(occurrences(answer, "\"Dev_Id\" : "), 45u);
    // The single values follow the two lists, in name order.
    const std::string tail =
        "        ],\n"
        "        \"count\" : \"45\",\n"
        "        \"itemStart\" : \"0\"\n"
        "    }\n"
        "}";
    // Must hold before the next line: with a shorter answer the unsigned subtraction would wrap
    // and substr would throw.
    ASSERT_GE(answer.size(), tail.size());
    EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
    EXPECT_LT(answer.find("\"devices\" : ["), answer.find("\"commands\" : ["));
    // Commands are rows of their own, each naming its device.
    EXPECT_EQ(occurrences(answer, "\"deviceID\" : \"1001\""), 9u);
}

TEST_F(MobileCommands, PageNumberIsEchoedOnlyWhenPositive) {
    // A null value means the parameter is not sent at all; "absent" is what single() is expected
    // to give when the answer lacks the key.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "absent"}, {"0", "absent"}, {"-2", "absent"}, {"3", "3"}};
    // Both searches refuse to run without a sort column, so each is paired with one of its own.
    const std::pair<const char*, const char*> searches[] = {{"findDevicesMDM", "Dev_Id"},
                                                            {"findUsersMDM", "ul_wstrDisplayName"}};
    for (const auto& [action, sortBy] : searches) {
        for (const auto& [value, echoed] : cases) {
            cgictl::CGI r = request({{"action", action}, {"sortBy", sortBy}, {"sortOrder", "1"}});
            // Added after the request is built, because a null pointer must leave the parameter
            // out instead of passing an empty one.
            if (value) r.setParam("pageNumQuery", value);
            EXPECT_EQ(single(run(r), "pageNumQuery"), echoed) << action << " " << (value ? value : "absent");
        }
    }
}

TEST_F(MobileCommands, SearchesNeedTheirSortParameters) {
    orvoaut::enableJournal(true);
    // In order: no sortBy, no sortOrder, a sortOrder that is not a number, and a page that is not
    // a number beside valid sorting.
    const Params cases[] = {{{"action", "findDevicesMDM"}, {"sortOrder", "1"}},
                            {{"action", "findUsersMDM"}, {"sortBy", "ul_wstrDisplayName"}},
                            {{"action", "findUsersMDM"}, {"sortBy", "ul_wstrDisplayName"}, {"sortOrder", "yes"}},
                            {{"action", "findDevicesMDM"}, {"sortBy", "Dev_Id"}, {"sortOrder", "1"}, {"page", "x"}}};
    for (const auto& params : cases) {
        cgictl::CGI r = request(params);
        std::ostringstream out;
        // Any exception type will do here, unlike in runCatching, which lets unexpected types
        // through.
        EXPECT_ANY_THROW(client->executeCommand(r, out));
        // Not even the JSON head may be written, so the parameters have to be read before output
        // starts.
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_TRUE(deviceCalls().empty());
}

TEST_F(MobileCommands, UserSearchInOrderAndWithoutMatch) {
    // sortOrder 1 gives descending order and 0 ascending; the two answers are told apart by which
    // of two names comes first.
    const std::string descending =
        run({{"action", "findUsersMDM"}, {"sortBy", "ul_wstrDisplayName"}, {"sortOrder", "1"}});
    const std::string ascending =
        run({{"action", "findUsersMDM"}, {"sortBy", "ul_wstrDisplayName"}, {"sortOrder", "0"}});
    EXPECT_LT(ascending.find("Anna Berg"), ascending.find("Carl Dahl"));
    EXPECT_GT(descending.find("Anna Berg"), descending.find("Carl Dahl"));
    // With no match the list keys are missing altogether, unlike getDevicesMDM, which writes empty
    // arrays for an owner without devices.
    EXPECT_EQ(run({{"action", "findUsersMDM"},
                   {"sortBy", "ul_wstrDisplayName"},
                   {"sortOrder", "1"},
                   {"filter", "(ul_wstrDisplayName = \"Nobody*\")"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"findUsersMDM\",\n"
                  "    \"data\" : {\n"
                  "        \"count\" : \"0\",\n"
                  "        \"itemStart\" : \"0\"\n"
                  "    }\n"
                  "}");
}

TEST_F(MobileCommands, DeviceRecordIsOneObject) {
    // Leaving out deviceID is not an error: the answer is an empty object. An id that is present
    // but malformed does raise, as the bad id test shows.
    EXPECT_EQ(run({{"action", "getDeviceInfoMDM"}}), kJsonHead +
                                                         "{\n"
                                                         "    \"action\" : \"getDeviceInfoMDM\",\n"
                                                         "    \"data\" : {\n"
                                                         "    }\n"
                                                         "}");
    const std::string apple = run({{"action", "getDeviceInfoMDM"}, {"deviceID", "1001"}, {"type", "apple"}});
    // The record must open as an object, not as a list with one row.
    EXPECT_EQ(apple.find("\"data\" : [", 0), std::string::npos);
    EXPECT_EQ(single(apple, "Dev_Id"), "1001");
    EXPECT_NE(single(apple, "DeviceUDID"), "absent");
}

// Ids that are not plain decimals within their range never reach the server: a prefix reading would act
// on another device or package.
TEST_F(MobileCommands, BadIdsReachNoServer) {
    orvoaut::enableJournal(true);
    // The large values probe integer width. 4294968297 is 2^32 + 1001, so cutting it to 32 bits
    // would hit device 1001; 2147483648 is one past the largest signed 32-bit value. "12abc" and
    // "1e3" would pass a prefix reading as 12 and 1.
    const char* badDeviceIds[] = {"12abc", "abc", "", " 1001", "+1001", "-1", "4294968297", "2147483648", "1e3"};
    const char* deviceActions[] = {
        "getDeviceCommands", "postCommandMDM",          "recallCommandMDM", "deleteCommandMDM",
        "deleteDevice",      "getDeviceJournalRecords", "getDeviceInfoMDM", "getDeviceJournalRecordPhoto"};
    for (const char* action : deviceActions) {
        for (const char* id : badDeviceIds) {
            bool raised = false;
            // One parameter set serves all eight actions. The other values are filled in so that
            // the device id is what gets the request refused.
            runCatching({{"action", action},
                         {"deviceID", id},
                         {"commandType", "Lock"},
                         {"commandGuid", "{6f1e0a10-0000-4000-8000-000000001001}"},
                         {"photoID", "0"},
                         {"recordID", "3"}},
                        raised);
            // The written text is not compared, because the photo action puts out its head before
            // it raises.
            EXPECT_TRUE(raised) << action << " " << id;
        }
    }
    // Package ids are 64-bit: 9223372036854775808 is 2^63, one past the largest signed value.
    // "0x1F5" is 501 in hexadecimal, which must not be accepted as a number either.
    const char* badPackageIds[] = {"12abc", "", "-501", "9223372036854775808", "501 ", "0x1F5"};
    for (const char* action : {"deletePackage"}) {
        for (const char* id : badPackageIds) {
            bool raised = false;
            runCatching({{"action", action}, {"packageID", id}}, raised);
            EXPECT_TRUE(raised) << action << " " << id;
        }
    }
    // Checked once for all requests above, so a failure here does not tell which action or id got
    // through.
    EXPECT_TRUE(deviceCalls().empty());
}

TEST_F(MobileCommands, PostingRecallingAndDeletingCommands) {
    orvoaut::enableJournal(true);
    const std::string posted = run({{"action", "postCommandMDM"}, {"commandType", "Message"}, {"deviceID", "1001"}});
    std::vector<orvoaut::JournalEntry> calls;
    // Narrowed to PostCommand, since the journal may also hold the calls that fetch the command
    // list for the answer.
    for (auto& entry : deviceCalls())
        if (entry.method == "PostCommand") calls.push_back(entry);
    // Stops the test here if the count is wrong, as calls[0] below would otherwise read past the
    // end.
    ASSERT_EQ(calls.size(), 1u);
    // The guid goes out empty; the command's guid is then taken from the answer.
    EXPECT_EQ(calls[0].arguments, "device=1001 guid= type=Message deliver=1 process=1");
    EXPECT_EQ(posted.rfind(kJsonHead + "{\n    \"action\" : \"postCommandMDM\",\n    \"data\" : [\n", 0), 0u);
    EXPECT_EQ(occurrences(posted, "\"TQMDM_CMD_TYPE\" : \"Message\""), 1u);
    // 20 is the length of the searched text, so guidAt points at the first character of the value,
    // which runs to the next quote. The first guid in the answer is taken, so the recall and
    // delete below act on the command listed first.
    const size_t guidAt = posted.find("\"TQMDM_CMD_GUID\" : \"") + 20;
    const std::string guid = posted.substr(guidAt, posted.find('"', guidAt) - guidAt);

    const std::string listed = run({{"action", "getDeviceCommands"}, {"deviceID", "1001"}});
    // Compared from "data" onward because the action names above it differ. Posting thus answers
    // with the same list that getDeviceCommands gives.
    EXPECT_EQ(listed.substr(listed.find("\"data\"")), posted.substr(posted.find("\"data\"")));

    const std::string recalled =
        run({{"action", "recallCommandMDM"}, {"commandType", "Message"}, {"commandGuid", guid}, {"deviceID", "1001"}});
    // The server took it back, so it is posted once more beside the recalled one.
    EXPECT_EQ(occurrences(recalled, "\"TQMDM_CMD_TYPE\" : \"Message\""), 2u);

    const std::string deleted = run({{"action", "deleteCommandMDM"}, {"commandGuid", guid}, {"deviceID", "1001"}});
    // The guid must be gone from the whole list that the delete answers with.
    EXPECT_EQ(deleted.find(guid), std::string::npos);

    // Without its command type nothing is posted.
    bool raised = false;
    // Empty text means the missing type is noticed before the head is written.
    EXPECT_EQ(runCatching({{"action", "postCommandMDM"}, {"deviceID", "1001"}}, raised), "");
    EXPECT_TRUE(raised);
}

TEST_F(MobileCommands, DeletingADevice) {
    // 1138 is outside the numbered seed devices, so one of the spare ones goes. The answer is an
    // empty list, not the remaining devices.
    EXPECT_EQ(run({{"action", "deleteDevice"}, {"deviceID", "1138"}}), kJsonHead +
                                                                           "{\n"
                                                                           "    \"action\" : \"deleteDevice\",\n"
                                                                           "    \"data\" : [\n"
                                                                           "    ]\n"
                                                                           "}");
    const std::string left =
        run({{"action", "findDevicesMDM"}, {"sortBy", "Dev_Id"}, {"sortOrder", "0"}, {"TBV_QLW_GROUP_ID", "0"}});
    // One less than the 45 devices that the full search finds.
    EXPECT_EQ(single(left, "count"), "44");
}

TEST_F(MobileCommands, RecoveryCodeIsOneValue) {
    EXPECT_EQ(run({{"action", "getAntiTheftRecoveryCode"}, {"hostID", kIosHost}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getAntiTheftRecoveryCode\",\n"
                  "    \"data\" : {\n"
                  "        \"code\" : \"493-201-883\"\n"
                  "    }\n"
                  "}");
    // A host without a code still gets the key, with an empty value; a missing key would read
    // "absent".
    EXPECT_EQ(single(run({{"action", "getAntiTheftRecoveryCode"}, {"hostID", "shared-host"}}), "code"), "");
}

TEST_F(MobileCommands, JournalRowsCarryTheirPositions) {
    const std::string journal = run({{"action", "getDeviceJournalRecords"}, {"deviceID", "1001"}});
    // recordID is the row's position counted from 0, so the five records carry 0 to 4, once each.
    for (const char* id : {"0", "1", "2", "3", "4"})
        EXPECT_EQ(occurrences(journal, std::string("\"recordID\" : \"") + id + "\""), 1u) << id;
    // The first record is a location report, the fourth the photo record.
    const size_t second = journal.find("\"recordID\" : \"1\"");
    // Lying before the second row's id places the report in the first row. If it were missing,
    // find would give npos, the largest value, and the check would fail.
    EXPECT_LT(journal.find("\"Latitude\" : \"52.52\""), second);
    EXPECT_GT(journal.find("\"Photos\" : \"3\""), journal.find("\"recordID\" : \"2\""));
    EXPECT_EQ(run({{"action", "getDeviceJournalRecords"}, {"deviceID", "1002"}}),
              kJsonHead + "{\n    \"action\" : \"getDeviceJournalRecords\",\n    \"data\" : [\n    ]\n}");
}

TEST_F(MobileCommands, PhotosComeOutByteForByte) {
    const std::string head = "Content-Type:image/jpeg; \r\n\r\n";
    // photoID counts from 0, so 1 asks for the second photo, whose bytes contain the text "photo
    // 2".
    const std::string photo =
        run({{"action", "getDeviceJournalRecordPhoto"}, {"deviceID", "1001"}, {"recordID", "3"}, {"photoID", "1"}});
    // The length is given because the data holds zero bytes; without it the string would end after
    // the first four. The zeros and the CR LF pair inside also show up any handling of the photo
    // as text.
    const std::string expected = std::string(
        "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
        "\xff\xfe\x00\x0bphoto 2\r\n\xff\xd9",
        35);
    EXPECT_EQ(photo, head + expected);
    // A location record holds no photo.
    EXPECT_EQ(
        run({{"action", "getDeviceJournalRecordPhoto"}, {"deviceID", "1001"}, {"recordID", "0"}, {"photoID", "0"}}),
        head);

    // Turned on after the two successful reads, so the empty call list below speaks for the
    // refused request alone.
    orvoaut::enableJournal(true);
    bool raised = false;
    // The head is already out when the bad photoID is noticed, so it is what remains of the
    // answer.
    EXPECT_EQ(
        runCatching(
            {{"action", "getDeviceJournalRecordPhoto"}, {"deviceID", "1001"}, {"recordID", "3"}, {"photoID", "x"}},
            raised),
        head);
    EXPECT_TRUE(deviceCalls().empty());
}

TEST_F(MobileCommands, QrCodeIsAPngAfterItsHead) {
    const std::string head = "Content-Type:image/png; \r\n\r\n";
    const std::string image = run({{"action", "generateQRCode"}, {"url", "https://portal.corvane.test/x"}});
    // The 8 is the length of the PNG signature. The image must be longer than that, which also
    // keeps the comparison below within the text.
    ASSERT_GT(image.size(), head.size() + 8);
    EXPECT_EQ(image.substr(0, head.size() + 8), head + "\x89PNG\r\n\x1a\n");
    bool raised = false;
    // As with photos, the head is written before the missing url raises.
    EXPECT_EQ(runCatching({{"action", "generateQRCode"}}, raised), head);
    EXPECT_TRUE(raised);
}

TEST_F(MobileCommands, CreatedPackagesAnswerTheirId) {
    const std::string answer = run({{"action", "createEnrollmentPackageMDM"},
                                    {"locationHref", "https://console.corvane.test/"},
                                    {"SSPHostDownloader", "https://portal.corvane.test"}});
    // The server picks the id, so it is read from the answer and put back into the expected text,
    // which still pins down everything around it.
    const std::string id = single(answer, "packageID");
    EXPECT_EQ(answer, kJsonHead +
                          "{\n    \"action\" : \"createEnrollmentPackageMDM\",\n    \"data\" : {\n"
                          "        \"packageID\" : \"" +
                          id + "\"\n    }\n}");
    // lexical_cast takes the whole string or throws, so an empty id or the word "absent" fails
    // here.
    EXPECT_NO_THROW(boost::lexical_cast<int64_t>(id));
    // The new id must be accepted by deletePackage as it stands, which ties the two actions
    // together.
    EXPECT_EQ(run({{"action", "deletePackage"}, {"packageID", id}}),
              kJsonHead + "{\n    \"action\" : \"deletePackage\",\n    \"data\" : [\n    ]\n}");
}

TEST_F(MobileCommands, IosSectionsAreBareJson) {
    const std::string head = "Content-Type: application/json\r\n\r\n";
    // A host without provisioning profiles gets an empty object, not an error or empty text.
    EXPECT_EQ(run({{"action", "getProvProfilesIOSMDM"}, {"HOST_ID", kIosHost}}), head + "{}");
    // Each action is paired with a piece of text its section must contain; the full JSON is not
    // compared.
    const std::pair<const char*, const char*> sections[] = {{"getAppManagementInfsIOSMDM", "Corvane Mail"},
                                                            {"getCertificatesIOSMDM", "Corvane Device CA"},
                                                            {"getCommonSettingsIOSMDM", "Anna's iPhone"},
                                                            {"getConfProfilesIOSMDM", "Corvane Wi-Fi"},
                                                            {"getConnectionSettingsIOSMDM", "Telekom.de"}};
    for (const auto& [action, part] : sections) {
        const std::string answer = run({{"action", action}, {"HOST_ID", kIosHost}});
        // The object must follow the head at once and hold at least one key, which tells it from
        // the "{}" above.
        EXPECT_EQ(answer.rfind(head + "{\"", 0), 0u) << action;
        EXPECT_NE(answer.find(part), std::string::npos) << action;
        // These sections go out without the action and data wrapper that the other JSON answers
        // have.
        EXPECT_EQ(answer.find("\"action\""), std::string::npos) << action;
    }
    bool raised = false;
    // HOST_ID is required, but its absence is noticed after the head has been written.
    EXPECT_EQ(runCatching({{"action", "getCertificatesIOSMDM"}}, raised), head);
    EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace console_test

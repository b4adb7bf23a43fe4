/*
 * Checks the console's lists of hosts, licences and groups: which window of rows is answered, how
 * odd page numbers and sizes are treated, and which server a group key leads to. Tests send an
 * action through the session and compare either the whole text or single values picked out of it
 * by `single` and `displayNames`. The expected numbers rest on the sample server's data: 45
 * unsorted hosts, 45 managed ones and 41 licences. A change to that data moves page borders,
 * counts and the long expected texts together. Each test logs in first, and keys of a virtual
 * server are used after getVServers has run.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"

#include <boost/lexical_cast.hpp>

namespace console_test {
namespace {

// The unsorted hosts by display name: 39 spares, then the seed's six; page 3 of 20 is the last five.
const std::string kUnsortedPage3 =
    kJsonHead +
    "{\n"
    "    \"action\" : \"getHosts\",\n"
    "    \"data\" : {\n"
    "        \"count\" : \"45\",\n"
    "        \"itemStart\" : \"40\",\n"
    "        \"items\" : [\n"
    "            {\n"
    "                \"STATUS_INSTALL\" : \"0\",\n"
    "                \"TQHST_INACT_BASES_PRESENT\" : \"0\",\n"
    "                \"TQHST_WKS_DN\" : \"WKS-012\",\n"
    "                \"TQHST_WKS_FROM_UNASSIGNED\" : \"0\",\n"
    "                \"TQHST_WKS_HOSTNAME\" : \"1a2b000b-000b-400b-a00b-00000010000b\",\n"
    "                \"TQHST_WKS_IP_LONG\" : \"21.0.20.10\",\n"
    "                \"TQHST_WKS_LAST_UPDATE\" : \"1796125140\",\n"
    "                \"TQHST_WKS_RTP_AV_BASES_TIME\" : \"1796122800\",\n"
    "                \"TQHST_WKS_RTP_STATE\" : \"1\",\n"
    "                \"TQHST_WKS_STATUS\" : \"11110\",\n"
    "                \"TQHST_WKS_STATUS_ID\" : \"2\",\n"
    "                \"TQHST_WKS_STATUS_MASK\" : \"10\",\n"
    "                \"TQHST_WKS_VIRUS_COUNT\" : \"3\",\n"
    "                \"TQHST_WKS_WINDOMAIN\" : \"CORVANE\"\n"
    "            },\n"
    "            {\n"
    "                \"STATUS_INSTALL\" : \"0\",\n"
    "                \"TQHST_INACT_BASES_PRESENT\" : \"1\",\n"
    "                \"TQHST_WKS_DN\" : \"WKS-018\",\n"
    "                \"TQHST_WKS_FROM_UNASSIGNED\" : \"1\",\n"
    "                \"TQHST_WKS_HOSTNAME\" : \"1a2b0011-0011-4011-a011-000000100011\",\n"
    "                \"TQHST_WKS_IP_LONG\" : \"27.0.20.10\",\n"
    "                \"TQHST_WKS_LAST_UPDATE\" : \"1796124780\",\n"
    "                \"TQHST_WKS_RTP_AV_BASES_TIME\" : \"1795867140\",\n"
    "                \"TQHST_WKS_RTP_STATE\" : \"7\",\n"
    "                \"TQHST_WKS_STATUS\" : \"10101\",\n"
    "                \"TQHST_WKS_STATUS_ID\" : \"2\",\n"
    "                \"TQHST_WKS_STATUS_MASK\" : \"10\",\n"
    "                \"TQHST_WKS_VIRUS_COUNT\" : \"0\",\n"
    "                \"TQHST_WKS_WINDOMAIN\" : \"CORVANE\"\n"
    "            },\n"
    "            {\n"
    "                \"STATUS_INSTALL\" : \"0\",\n"
    "                \"TQHST_INACT_BASES_PRESENT\" : \"1\",\n"
    "                \"TQHST_WKS_DN\" : \"WKS-024\",\n"
    "                \"TQHST_WKS_FROM_UNASSIGNED\" : \"0\",\n"
    "                \"TQHST_WKS_HOSTNAME\" : \"1a2b0017-0017-4017-a017-000000100017\",\n"
    "                \"TQHST_WKS_IP_LONG\" : \"33.0.20.10\",\n"
    "                \"TQHST_WKS_LAST_UPDATE\" : \"1796124420\",\n"
    "                \"TQHST_WKS_RTP_AV_BASES_TIME\" : \"1796122800\",\n"
    "                \"TQHST_WKS_RTP_STATE\" : \"3\",\n"
    "                \"TQHST_WKS_STATUS\" : \"11110\",\n"
    "                \"TQHST_WKS_STATUS_ID\" : \"2\",\n"
    "                \"TQHST_WKS_STATUS_MASK\" : \"10\",\n"
    "                \"TQHST_WKS_VIRUS_COUNT\" : \"1\",\n"
    "                \"TQHST_WKS_WINDOMAIN\" : \"CORVANE\"\n"
    "            },\n"
    "            {\n"
    "                \"STATUS_INSTALL\" : \"0\",\n"
    "                \"TQHST_INACT_BASES_PRESENT\" : \"1\",\n"
    "                \"TQHST_WKS_DN\" : \"WKS-030\",\n"
    "                \"TQHST_WKS_FROM_UNASSIGNED\" : \"1\",\n"
    "                \"TQHST_WKS_HOSTNAME\" : \"1a2b001d-001d-401d-a01d-00000010001d\",\n"
    "                \"TQHST_WKS_IP_LONG\" : \"39.0.20.10\",\n"
    "                \"TQHST_WKS_LAST_UPDATE\" : \"1796124060\",\n"
    "                \"TQHST_WKS_RTP_AV_BASES_TIME\" : \"1795694400\",\n"
    "                \"TQHST_WKS_RTP_STATE\" : \"9\",\n"
    "                \"TQHST_WKS_STATUS\" : \"10101\",\n"
    "                \"TQHST_WKS_STATUS_ID\" : \"2\",\n"
    "                \"TQHST_WKS_STATUS_MASK\" : \"10\",\n"
    "                \"TQHST_WKS_VIRUS_COUNT\" : \"12\",\n"
    "                \"TQHST_WKS_WINDOMAIN\" : \"CORVANE\"\n"
    "            },\n"
    "            {\n"
    "                \"STATUS_INSTALL\" : \"0\",\n"
    "                \"TQHST_INACT_BASES_PRESENT\" : \"1\",\n"
    "                \"TQHST_WKS_DN\" : \"WKS-042\",\n"
    "                \"TQHST_WKS_FROM_UNASSIGNED\" : \"1\",\n"
    "                \"TQHST_WKS_HOSTNAME\" : \"1a2b0029-0029-4029-a029-000000100029\",\n"
    "                \"TQHST_WKS_IP_LONG\" : \"51.0.20.10\",\n"
    "                \"TQHST_WKS_LAST_UPDATE\" : \"1796123340\",\n"
    "                \"TQHST_WKS_RTP_AV_BASES_TIME\" : \"1795521600\",\n"
    "                \"TQHST_WKS_RTP_STATE\" : \"1\",\n"
    "                \"TQHST_WKS_STATUS\" : \"10101\",\n"
    "                \"TQHST_WKS_STATUS_ID\" : \"2\",\n"
    "                \"TQHST_WKS_STATUS_MASK\" : \"10\",\n"
    "                \"TQHST_WKS_VIRUS_COUNT\" : \"0\",\n"
    "                \"TQHST_WKS_WINDOMAIN\" : \"CORVANE\"\n"
    "            }\n"
    "        ]\n"
    "    }\n"
    "}";

// Licence records 30 to 40 of the seed's 41, in the server's order.
const std::string kLicencesPage3Of15 = kJsonHead +
                                       "{\n"
                                       "    \"action\" : \"getLicenses\",\n"
                                       "    \"data\" : {\n"
                                       "        \"count\" : \"41\",\n"
                                       "        \"items\" : [\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1103\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1786622400\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Beta\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"30\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"10\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1789214400\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Network Agent\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A1E-010456-51D0727E\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1201\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1786881600\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Subscription\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"1095\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"50\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1881489600\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Endpoint Protection\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A1F-01047B-51D0764F\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1310\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1787140800\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Commercial\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"365\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"100\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1818676800\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane File Server Security\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A20-0104A0-51D07A20\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1420\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1787400000\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Trial\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"730\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"250\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1850472000\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Mobile Security\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A21-0104C5-51D07DF1\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1530\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1787659200\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Beta\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"30\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"1000\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1790251200\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Mail Security\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A22-0104EA-51D081C2\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1103\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1787918400\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Subscription\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"1095\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"10\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1882526400\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Network Agent\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A23-01050F-51D08593\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1201\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1788177600\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Commercial\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"365\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"50\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1819713600\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Endpoint Protection\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A24-010534-51D08964\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1310\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1788436800\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Trial\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"730\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"100\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1851508800\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane File Server Security\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A25-010559-51D08D35\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1420\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1788696000\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Beta\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"30\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"250\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1791288000\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Mobile Security\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A26-01057E-51D09106\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1530\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1788955200\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Subscription\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"1095\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"1000\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1883563200\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Mail Security\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A27-0105A3-51D094D7\"\n"
                                       "            },\n"
                                       "            {\n"
                                       "                \"TQLIC_APP_ID\" : \"1103\",\n"
                                       "                \"TQLIC_CREATION_DATE\" : \"1789214400\",\n"
                                       "                \"TQLIC_KEY_TYPE\" : \"Commercial\",\n"
                                       "                \"TQLIC_LICENSE_PERIOD\" : \"365\",\n"
                                       "                \"TQLIC_LIC_COUNT\" : \"10\",\n"
                                       "                \"TQLIC_LIMIT_DATE\" : \"1820750400\",\n"
                                       "                \"TQLIC_PROD_NAME\" : \"Brivane Network Agent\",\n"
                                       "                \"TQLIC_SERIAL\" : \"2A28-0105C8-51D098A8\"\n"
                                       "            }\n"
                                       "        ]\n"
                                       "    }\n"
                                       "}";

// The display names of the rows, in order.
std::vector<std::string> displayNames(const std::string& answer) {
    // The key ends with the value's opening quote, so the name starts right behind it. The text is
    // searched rather than parsed, which keeps the names in the order they were written.
    const std::string key = "\"TQHST_WKS_DN\" : \"";
    std::vector<std::string> names;
    for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
        // Moving past the key both marks the start of the name and lets the next search go on from
        // there; without it the loop would find the same row again. An empty name gives a length
        // of 0 and is kept.
        at += key.size();
        // The name runs to the next quote. For a row with "WKS-012" the key is 18 characters long
        // and the 7 after it are taken. A name holding an escaped quote would be cut there.
        names.push_back(answer.substr(at, answer.find('"', at) - at));
    }
    // Empty when the answer has no rows. Tests of empty windows rely on that and compare the size;
    // front() may be used only where rows are known to exist.
    return names;
}

// Shares one logged-in session per test and a base request for the unsorted hosts, the group whose
// answer is cut into pages.
class HostLists : public ConsoleTest {
public:
    HostLists() { login(); }

    std::string unsorted(Params extra) {
        // Group "-2" is the unsorted one. No page or page size is set here, so a test that leaves
        // them out sees the gateway's defaults.
        cgictl::CGI r = request({{"action", "getHosts"}, {"id", "-2"}, {"sortOrder", "0"}, {"sortBy", "TQHST_WKS_DN"}});
        // Set after the base values so that they replace them: {"sortOrder", "1"} takes the place
        // of "0", where adding a second parameter of that name would leave two values.
        for (const auto& [name, value] : extra) r.setParam(name, value);
        return run(r);
    }
};

// No page size is sent, so the default of 20 applies. Page 3 starts at (3 - 1) * 20 = 40, which
// leaves 45 - 40 = 5 rows, and itemStart is the zero-based 40.
TEST_F(HostLists, LastPageOfTheUnsortedHosts) {
    EXPECT_EQ(unsorted({{"page", "3"}}), kUnsortedPage3);
    // Page 4 would start at 60, past the 45 hosts: the page before it is answered.
    EXPECT_EQ(unsorted({{"page", "4"}}), kUnsortedPage3);
}

// The values of "start" and "finish" contradict each other and the page on purpose. The window has
// to come from page and page size alone.
TEST_F(HostLists, RequestWindowIsReplacedByTheGateways) {
    const std::string answer = unsorted({{"page", "2"}, {"pageSize", "10"}, {"start", "33"}, {"finish", "2"}});
    // Page 2 of 10 starts at (2 - 1) * 10 = 10; had "start" been used, this would be 33.
    EXPECT_EQ(single(answer, "itemStart"), "10");
    // Index 10 counted from zero is the eleventh host. The 39 spares sort before the WKS names and
    // have two-digit numbers, so their order by text is also their order by number.
    EXPECT_EQ(displayNames(answer).front(), "Spare-11");
    // A full page of ten, although "finish" was sent as 2.
    EXPECT_EQ(displayNames(answer).size(), 10u);
}

// Page 3 of size 2 would be two rows from index 4. For the managed group both values are ignored
// and the list starts at 0. The total happens to equal that of the unsorted group, but here it is
// 44 + 1 and there 39 + 6.
TEST_F(HostLists, OtherGroupsAreAnsweredWhole) {
    // Every managed host: the seed's 44 and the server's own.
    const std::string answer = run({{"action", "getHosts"},
                                    {"id", "-1"},
                                    {"page", "3"},
                                    {"pageSize", "2"},
                                    {"sortOrder", "0"},
                                    {"sortBy", "TQHST_WKS_DN"}});
    EXPECT_EQ(single(answer, "itemStart"), "0");
    EXPECT_EQ(single(answer, "count"), "45");
    // As many rows as the count says, which shows that nothing was cut off.
    EXPECT_EQ(displayNames(answer).size(), 45u);
}

// The "items" member is left out completely, not written as an empty array, so whoever reads such
// an answer has to check for it first. Count and start are still given, as "0".
TEST_F(HostLists, NoHostAnswersNoItems) {
    // The quarantine group is empty.
    EXPECT_EQ(run({{"action", "getHosts"}, {"id", "6"}, {"sortOrder", "1"}, {"sortBy", "TQHST_WKS_DN"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getHosts\",\n"
                  "    \"data\" : {\n"
                  "        \"count\" : \"0\",\n"
                  "        \"itemStart\" : \"0\"\n"
                  "    }\n"
                  "}");
}

TEST_F(HostLists, PageNumberIsEchoedOnlyWhenPositive) {
    // A null value means that the parameter is not sent at all. "absent" is what `single` returns
    // when the answer lacks the member, so the first three rows expect no echo.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "absent"}, {"0", "absent"}, {"-3", "absent"}, {"5", "5"}};
    for (const auto& [value, echoed] : cases) {
        // The number is echoed as sent and does not choose the page: 5 comes back although 45
        // hosts in pages of 20 fill just three.
        const std::string answer = value ? unsorted({{"pageNumQuery", value}}) : unsorted({});
        EXPECT_EQ(single(answer, "pageNumQuery"), echoed) << (value ? value : "absent");
    }
}

// Page 1 is read in both directions. The ascending order begins with the first spare, and the
// descending one with WKS-042, which is the last row of kUnsortedPage3.
TEST_F(HostLists, SortOrderIsOneOrZero) {
    const std::vector<std::string> ascending = displayNames(unsorted({{"sortOrder", "0"}, {"page", "1"}}));
    const std::vector<std::string> descending = displayNames(unsorted({{"sortOrder", "1"}, {"page", "1"}}));
    // Stops the test before front() is called on a list that might be empty.
    ASSERT_EQ(ascending.size(), 20u);
    EXPECT_EQ(ascending.front(), "Spare-01");
    EXPECT_EQ(descending.front(), "WKS-042");

    // Any other text fails the command on a live server: its own error is the answer.
    std::ostringstream out;
    // Built by hand instead of through `unsorted`, because the command has to be run with a stream
    // of its own that can be examined after the throw.
    cgictl::CGI r = request({{"action", "getHosts"}, {"id", "-2"}, {"sortOrder", "true"}, {"sortBy", "TQHST_WKS_DN"}});
    EXPECT_THROW(client->executeCommand(r, out), boost::bad_lexical_cast);
    // The bad value is noticed before any part of the answer is written.
    EXPECT_EQ(out.str(), "");
}

// Sends page numbers and sizes that would give a negative or huge start if they were simply
// multiplied, and then looks in the journal at what the server was really asked.
TEST_F(HostLists, NoNegativeIndexReachesTheServer) {
    orvoaut::enableJournal(true);
    // The reference answer for the pages below 1. Counted plainly, page 0 would start at (0 - 1) *
    // 20 = -20 and page -7 at -160.
    const std::string firstPage = unsorted({{"page", "1"}});
    EXPECT_EQ(unsorted({{"page", "0"}}), firstPage);
    EXPECT_EQ(unsorted({{"page", "-7"}}), firstPage);
    // A negative page size gives an answer without rows, not an error and not the default size.
    EXPECT_EQ(displayNames(unsorted({{"pageSize", "-5"}})).size(), 0u);
    // Licences treat a page below 1 like the hosts do: page -1 equals page 1.
    EXPECT_EQ(run({{"action", "getLicenses"}, {"page", "-1"}, {"pageSize", "15"}}),
              run({{"action", "getLicenses"}, {"page", "1"}, {"pageSize", "15"}}));
    // The total is still reported with a negative page size, so it does not depend on the window.
    EXPECT_EQ(single(run({{"action", "getLicenses"}, {"pageSize", "-15"}}), "count"), "41");
    // Windows past the 32-bit range.
    EXPECT_EQ(displayNames(unsorted({{"page", "2147483647"}, {"pageSize", "2147483647"}})).size(), 0u);
    // The start would be 2147483646 * 15 = 32212254690, far more than 32 bits hold. A product cut
    // to 32 bits could land on a wrong or negative index; here the page counts as past the end,
    // and the first one is answered.
    EXPECT_EQ(run({{"action", "getLicenses"}, {"page", "2147483647"}, {"pageSize", "15"}}),
              run({{"action", "getLicenses"}, {"page", "1"}, {"pageSize", "15"}}));
    // Taken after the last request, so it covers all the windows above.
    const std::vector<orvoaut::JournalEntry> calls = orvoaut::journal();
    // An empty journal would let the loop below pass without checking anything.
    ASSERT_FALSE(calls.empty());
    for (const auto& entry : calls) {
        // A prefix test, as rfind looks at position 0 alone: no recorded call may have arguments
        // that begin with a negative index. Calls whose arguments begin otherwise pass.
        EXPECT_NE(entry.arguments.rfind("index=-", 0), 0u)
            << entry.object << " " << entry.method << " " << entry.arguments;
    }
}

// None of these three actions is given a group id, yet they answer for the managed hosts. Each is
// narrowed by a filter of its own, or by none.
TEST_F(HostLists, OtherListsTakeTheMainServersRootGroup) {
    // Managed hosts with viruses, bases of every age, any protection state.
    const std::string viruses = run({{"action", "getVirusHosts"}, {"sortOrder", "0"}, {"sortBy", "TQHST_WKS_DN"}});
    // Fewer than the 45 managed hosts, so those without viruses are left out of the list.
    EXPECT_EQ(single(viruses, "count"), "16");
    EXPECT_EQ(single(viruses, "itemStart"), "0");

    // Asks for one state of the bases. The two checks below belong together: the wanted state must
    // occur and another must not, so neither an empty list nor an unfiltered one would pass.
    const std::string bases = run({{"action", "getAVBasesHosts"},
                                   {"sortOrder", "0"},
                                   {"sortBy", "TQHST_WKS_DN"},
                                   {"TQHST_WKS_AV_BASES", "AVBASES_UP_TO_DATE"}});
    EXPECT_NE(bases.find("\"AV_BASES_STATE\" : \"AVBASES_UP_TO_DATE\""), std::string::npos);
    EXPECT_EQ(bases.find("\"AV_BASES_STATE\" : \"AVBASES_TIME_AGO\""), std::string::npos);

    // Without a protection state nothing is filtered out, and all the managed hosts are counted.
    const std::string all = run({{"action", "getRTPStateHosts"}, {"sortOrder", "0"}, {"sortBy", "TQHST_WKS_DN"}});
    EXPECT_EQ(single(all, "count"), "45");
    // Several states can be asked for in one value, separated by commas.
    const std::string stopped = run({{"action", "getRTPStateHosts"},
                                     {"sortOrder", "0"},
                                     {"sortBy", "TQHST_WKS_DN"},
                                     {"TQHST_WKS_RTP_STATE", "1,7"}});
    // The filter must take something away. If "count" were missing, stoi would throw on the text
    // "absent", so the test would fail and not pass by chance.
    EXPECT_LT(std::stoi(single(stopped, "count")), 45);
    // A host in state 0 belongs to neither of the two states asked for.
    EXPECT_EQ(stopped.find("\"TQHST_WKS_RTP_STATE\" : \"0\""), std::string::npos);
}

TEST_F(ConsoleTest, LicencePagesOfFifteen) {
    login();
    // Page 3 starts at (3 - 1) * 15 = 30, and with 41 records the indexes 30 to 40 remain, which
    // makes 11 rows. There is no "itemStart" in this answer, unlike in the hosts' list.
    EXPECT_EQ(run({{"action", "getLicenses"}, {"page", "3"}, {"pageSize", "15"}}), kLicencesPage3Of15);
    // Page 4 starts at 45, beyond the 41 records: the first page is answered.
    const std::string page4 = run({{"action", "getLicenses"}, {"page", "4"}, {"pageSize", "15"}});
    // Leaving the page out means the first page, which serves as the reference here. Past the end
    // the licences go back to the start, whereas the unsorted hosts step back to their last page.
    EXPECT_EQ(page4, run({{"action", "getLicenses"}, {"pageSize", "15"}}));
    // This serial belongs to record 30, the first row of page 3. Its absence shows that the last
    // page was not answered instead.
    EXPECT_EQ(page4.find("2A1E-010456-51D0727E"), std::string::npos);
}

// Asked without an id, the tree consists of the root group and a row for the unsorted hosts. That
// second row has the id -2, an empty name and no "type", and neither row carries a group key.
TEST_F(ConsoleTest, GroupTreeStartsAtTheRoot) {
    login();
    const std::string tree = kJsonHead +
                             "{\n"
                             "    \"action\" : \"getGroups\",\n"
                             "    \"data\" : [\n"
                             "        {\n"
                             "            \"childGroupsNum\" : \"3\",\n"
                             "            \"hostsNum\" : \"9\",\n"
                             "            \"id\" : \"1\",\n"
                             "            \"name\" : \"Managed computers\",\n"
                             "            \"parentId\" : \"0\",\n"
                             "            \"type\" : \"0\"\n"
                             "        },\n"
                             "        {\n"
                             "            \"childGroupsNum\" : \"0\",\n"
                             "            \"hostsNum\" : \"0\",\n"
                             "            \"id\" : \"-2\",\n"
                             "            \"name\" : \"\",\n"
                             "            \"parentId\" : \"0\"\n"
                             "        }\n"
                             "    ]\n"
                             "}";
    EXPECT_EQ(run({{"action", "getGroups"}}), tree);
    // An id of -5 gives the same tree, and the branch key sent with it has no effect: the answer
    // is still the main server's root.
    EXPECT_EQ(run({{"action", "getGroups"}, {"id", "-5"}, {"TBV_QLW_GROUP_ID", "2:1:1"}}), tree);
}

// Rows below a group carry a key beside their id, and the key's last part is that id: "0:4" for
// group 4, "2:1:2" for group 2 of the branch. With the key a later request can find its way back
// to the right server.
TEST_F(ConsoleTest, SubgroupsCarryTheKeysOfTheirServer) {
    login();
    // No key is sent, so group 2 is looked up on the main server, and the keys of its children
    // start with "0:".
    const std::string mainGroups = run({{"action", "getGroups"}, {"id", "2"}});
    EXPECT_EQ(mainGroups, kJsonHead +
                              "{\n"
                              "    \"action\" : \"getGroups\",\n"
                              "    \"data\" : [\n"
                              "        {\n"
                              "            \"TBV_QLW_GROUP_ID\" : \"0:4\",\n"
                              "            \"childGroupsNum\" : \"0\",\n"
                              "            \"hostsNum\" : \"9\",\n"
                              "            \"id\" : \"4\",\n"
                              "            \"name\" : \"Servers\",\n"
                              "            \"parentId\" : \"2\",\n"
                              "            \"type\" : \"0\"\n"
                              "        },\n"
                              "        {\n"
                              "            \"TBV_QLW_GROUP_ID\" : \"0:5\",\n"
                              "            \"childGroupsNum\" : \"0\",\n"
                              "            \"hostsNum\" : \"9\",\n"
                              "            \"id\" : \"5\",\n"
                              "            \"name\" : \"Laptops\",\n"
                              "            \"parentId\" : \"2\",\n"
                              "            \"type\" : \"0\"\n"
                              "        }\n"
                              "    ]\n"
                              "}");
    // Has to run before the branch key is used, since it connects the virtual servers. The request
    // for the main server's groups above did without it.
    run({{"action", "getVServers"}});
    // Id 1 is the main server's root as well; the key is what sends the question to the branch.
    const std::string branchGroups = run({{"action", "getGroups"}, {"id", "1"}, {"TBV_QLW_GROUP_ID", "2:1:1"}});
    // Indentation and the trailing comma are part of the search, so the text matches a complete
    // member of a row and not the start of a longer key such as "2:1:21".
    EXPECT_NE(branchGroups.find("            \"TBV_QLW_GROUP_ID\" : \"2:1:2\",\n"), std::string::npos) << branchGroups;
    // The plain id stays the group's own number on the branch. The same number also names a group
    // of the main server, so without the key it would be ambiguous.
    EXPECT_NE(branchGroups.find("            \"id\" : \"2\",\n"), std::string::npos) << branchGroups;
}

}  // namespace
}  // namespace console_test

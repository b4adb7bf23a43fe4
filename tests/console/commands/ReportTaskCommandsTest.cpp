#include "tests/console/commands/ConsoleFixture.h"

#include "console/CommandReportPDF.h"
#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"

namespace console_test {
namespace {

std::string reportTaskAnswer(const std::string& ids, const std::string& address) {
    return kJsonHead + "{\n    \"action\" : \"getTaskReport\",\n    \"data\" : {\n        \"reportsId\" : [\n" + ids +
           "        ],\n        \"address\" : \"" + address + "\"\n    }\n}";
}

class ReportTaskCommands : public ConsoleTest {
public:
    ReportTaskCommands() { login(); }
    ~ReportTaskCommands() override { orvoaut::resetTestSupport(); }
};

// Without the console's report task both members are empty, and deleting it is no error.
TEST_F(ReportTaskCommands, NoReportTask) {
    EXPECT_EQ(run({{"action", "getTaskReport"}}), reportTaskAnswer("", ""));
    EXPECT_EQ(run({{"action", "deleteTaskReport"}}),
              kJsonHead + "{\n    \"action\" : \"deleteTaskReport\",\n    \"data\" : [\n    ]\n}");
    EXPECT_EQ(run({{"action", "getTaskReport"}}), reportTaskAnswer("", ""));
}

// The addresses are stored each followed by ";" and read back so.
TEST_F(ReportTaskCommands, UpdateStoresTheReportsAndAddresses) {
    cgictl::CGI update = request({{"action", "updateTaskReport"}});
    for (const char* id : {"3", "1"}) update.addParam("reportsId", id);
    for (const char* address : {"A", "B"}) update.addParam("emails", address);
    EXPECT_EQ(run(update), kJsonHead + "{\n    \"action\" : \"updateTaskReport\",\n    \"data\" : [\n    ]\n}");
    EXPECT_EQ(run({{"action", "getTaskReport"}}), reportTaskAnswer("            \"3\",\n            \"1\"\n", "A;B;"));
}

// Ids that are no numbers and addresses that would add recipients are refused before anything is sent.
TEST_F(ReportTaskCommands, BadIdsAndAddressesChangeNothing) {
    run({{"action", "updateTaskReport"}, {"reportsId", "2"}, {"emails", "ops@corvane.test"}});
    const std::string before = run({{"action", "getTaskReport"}});
    const struct {
        const char* id;
        const char* address;
    } cases[] = {
        {"x", "a@b"},    {"", "a@b"}, {"-1", "a@b"}, {"1 ", "a@b"}, {"1", "a@b;c@d"}, {"1", "a@b\r\nBcc: c@d"},
        {"1", "a\tb@c"},
    };
    for (const auto& c : cases) {
        cgictl::CGI r = request({{"action", "updateTaskReport"}, {"reportsId", c.id}, {"emails", c.address}});
        std::ostringstream out;
        EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError) << c.id << " " << c.address;
        EXPECT_EQ(out.str(), "");
    }
    for (const Params& missing : {Params{{"action", "updateTaskReport"}, {"emails", "a@b"}},
                                  Params{{"action", "updateTaskReport"}, {"reportsId", "1"}}}) {
        cgictl::CGI r = request(missing);
        std::ostringstream out;
        EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError);
    }
    EXPECT_EQ(run({{"action", "getTaskReport"}}), before);
}

// The browser parses the name answer as JSON: a quote or a backslash in a report's name is escaped,
// other names come out unchanged.
TEST(ReportFileAnswer, NameIsAJsonString) {
    const struct {
        const wchar_t* name;
        const char* body;
    } cases[] = {
        {L"Viruses found.pdf", R"("Viruses found.pdf")"},
        {L"\u00dcbersicht der Rechner \u2013 Gruppen.pdf",
         "\"\xc3\x9c"
         "bersicht der Rechner \xe2\x80\x93 Gruppen.pdf\""},
        {L"The \"best\" hosts.pdf", R"("The \"best\" hosts.pdf")"},
        {L"a\\b.pdf", R"("a\\b.pdf")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reportFileAnswer(true, c.name),
                  kJsonHead + "{\"action\":\"createPDFReport\", \"RPT_NAME\":" + c.body + "}");
        EXPECT_EQ(reportFileAnswer(false, c.name), kJsonHead + "{\"RPT_NAME\":" + c.body + "}");
    }
}

}  // namespace
}  // namespace console_test

// Not yet registered in CMakeLists: needs the gateway's configuration profile import and export.
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace console_test {
namespace {

namespace E = cgictl::Error;

// Read in binary mode, so the import gets the file's exact bytes. QUILLON_TEST_PROFILES must be
// defined by the build. If the file could not be opened the text would be empty, and the import
// would then fail as for an empty file.
std::string sampleProfile() {
    std::ifstream file(std::string(QUILLON_TEST_PROFILES) + "/office.mobileconfig", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The answer is a page whose script calls back into the window that holds it, not JSON. The
// success page and the error page share this beginning.
const std::string kPageStart =
    "Content-Type:text/html;\r\n\r\n<!DOCTYPE html><html><head><meta charset=\"UTF-8\"/><title></title></head><body>"
    "<script type=\"text/javascript\">";

class PlistCommands : public ConsoleTest {
public:
    PlistCommands() { login(); }
    ~PlistCommands() override { orvoaut::resetTestSupport(); }

    // An empty profile name makes the policy itself the target. The default callback is a valid
    // one, so tests about the content need not care for it.
    std::string import(const std::string& content, const std::string& profile = "",
                       const std::string& callback = "cb") {
        return run({{"action", "importPolicyFromPlistXML"},
                    {"id", "1"},
                    {"fileContent", content},
                    {"TBV_POLICY_PROF_NAME", profile},
                    {"callback", callback}});
    }
    // Returns the raw answer, which the tests use as a snapshot: equal text before and after means
    // that the import left the policy alone. profileSettings does the same for one profile.
    std::string policySettings() {
        return run(
            {{"action", "getPolicyData"}, {"id", "1"}, {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"}, {"TQPOL_VERSION", "1.0"}});
    }
    std::string profileSettings(const std::string& name) {
        return run({{"action", "getPolicyProfileSettings"},
                    {"id", "1"},
                    {"TQPOL_DN", "iOS devices"},
                    {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
                    {"TQPOL_VERSION", "1.0"},
                    {"TBV_POLICY_STR_NAME", name}});
    }
};

TEST_F(PlistCommands, BothPagesCallTheCallback) {
    // On success the callback gets no argument, on failure an object with the error's id and
    // message. In both cases the page first checks that the function exists, so a missing callback
    // does nothing.
    EXPECT_EQ(
        import(sampleProfile()),
        kPageStart + "if (typeof(window.top[\"cb\"])==\"function\"){window.top[\"cb\"]();}</script></body></html>");
    EXPECT_EQ(import("<plist><dict><key>no profile"),
              kPageStart +
                  "if (typeof(window.top[\"cb\"])==\"function\"){window.top[\"cb\"]({\"error\":{\"id\":3000,"
                  "\"message\":\"Error during configuration file import: format is probably invalid.\"}});}"
                  "</script></body></html>");
}

// The callback is written into a script: only a plain name passes, and nothing is imported otherwise.
TEST_F(PlistCommands, CallbackMustBeAPlainName) {
    // Taken before the refused requests and compared after them, since each carries a good profile
    // that would change the policy if it were imported.
    const std::string before = policySettings();
    // Covers a quote that would end the string, call brackets, a space, a leading digit, an empty
    // name, a trailing line end, markup and a name of 65 characters, one over the limit.
    for (const std::string& callback : std::vector<std::string>{"\"]);alert(1)//", "cb()", "a b", "1cb", "", "cb\n",
                                                                "</script>", std::string(65, 'c')}) {
        expectRefused<E::InvalidRequestError>(request({{"action", "importPolicyFromPlistXML"},
                                                       {"id", "1"},
                                                       {"fileContent", sampleProfile()},
                                                       {"callback", callback}}));
    }
    // Leaving the callback out altogether is refused like an empty one.
    expectRefused<E::InvalidRequestError>(
        request({{"action", "importPolicyFromPlistXML"}, {"id", "1"}, {"fileContent", sampleProfile()}}));
    EXPECT_EQ(policySettings(), before);
    // The names at the edge of the rule: a dollar sign, a leading underscore, dots and exactly 64
    // characters. The content is no profile, so the page calls back with an error and the policy
    // stays as it is. A dotted name is used as one key of window.top, not followed as a path.
    for (const std::string& callback : std::vector<std::string>{"$", "_cb", "ns.upload.done", std::string(64, 'c')})
        EXPECT_NE(import("not a profile", "", callback).find("{window.top[\"" + callback + "\"]({"), std::string::npos)
            << callback;
}

// A profile nested past the reader's bound, whatever markup stands before it, is answered with the import's
// error page and changes nothing; 4,000 levels once overflowed the stack of the thread that read them.
TEST_F(PlistCommands, DeepProfilesAnswerTheErrorPage) {
    // The page for plainly wrong content serves as the reference; excessive depth must look the
    // same to the caller.
    const std::string errorPage = import("not a profile");
    const std::string before = policySettings();
    // Prefixes with brackets in a declaration, a document type, a comment and a processing
    // instruction, and a UTF-8 byte order mark, so that the depth check cannot be thrown off by
    // what precedes the first element.
    for (const char* prefix : {"<!X [>", "<!DOCTYPE plist [ ]>", "\xEF\xBB\xBF", "<!-- [ -->", "<?pi [ ?>"}) {
        // Together with plist and dict, 99 arrays make 101 nested elements and 4000 make 4002.
        // Both must be refused.
        for (const int levels : {99, 4000}) {
            std::string profile = std::string(prefix) + "<plist version=\"1.0\"><dict><key>PayloadContent</key>";
            for (int i = 0; i < levels; ++i) profile += "<array>";
            for (int i = 0; i < levels; ++i) profile += "</array>";
            EXPECT_EQ(import(profile + "</dict></plist>"), errorPage) << prefix << " " << levels;
        }
    }
    EXPECT_EQ(policySettings(), before);
}

TEST_F(PlistCommands, EmptyFileWritesNoPage) {
    // No fileContent is sent. Unlike unreadable content, which gets the error page, this ends in
    // an exception and no output.
    cgictl::CGI r = request({{"action", "importPolicyFromPlistXML"}, {"id", "1"}, {"callback", "cb"}});
    std::ostringstream out;
    try {
        client->executeCommand(r, out);
        // Without this a command that returned normally would pass the test unnoticed.
        ADD_FAILURE() << "an empty file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Empty file content received during import of policy profile. Probably file is empty or was "
                     "rejected since of too large size.");
    }
    EXPECT_EQ(out.str(), "");
}

// An import into a profile changes only that profile; one into the policy only the policy.
TEST_F(PlistCommands, ImportChangesOnlyItsTarget) {
    const std::string policy = policySettings();
    const std::string executives = profileSettings("Executives");
    const std::string contractors = profileSettings("Contractors");
    import(sampleProfile(), "Executives");
    EXPECT_EQ(policySettings(), policy);
    EXPECT_NE(profileSettings("Executives"), executives);
    // Looks for a text of the imported profile itself, since a mere difference would not show that
    // its content arrived.
    EXPECT_NE(profileSettings("Executives").find("Office-5G"), std::string::npos);
    EXPECT_EQ(profileSettings("Contractors"), contractors);

    // The first import has changed Executives, so the second half compares with this newer state
    // and not with the one from the start.
    const std::string imported = profileSettings("Executives");
    import(sampleProfile());
    EXPECT_NE(policySettings(), policy);
    EXPECT_EQ(profileSettings("Executives"), imported);
}

TEST_F(PlistCommands, ExportAnswersTheBarePath) {
    quillon_test::TempDirectory folder;
    const std::string path = folder.path().string() + "/temp.mobileconfig";
    // The answer is the path alone, without a content head.
    EXPECT_EQ(run({{"action", "exportPolicyToPlistXML"}, {"id", "1"}, {"PackageFolder", folder.path().string()}}),
              path);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    // Policy and profile are exported under the same file name, so the first file must go;
    // otherwise it would pass for the second export's result.
    std::filesystem::remove(path);
    EXPECT_EQ(run({{"action", "exportPolicyToPlistXML"},
                   {"id", "1"},
                   {"PackageFolder", folder.path().string()},
                   {"TBV_POLICY_PROF_NAME", "Executives"}}),
              path);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    // A folder that cannot take the file: no answer at all.
    EXPECT_EQ(run({{"action", "exportPolicyToPlistXML"}, {"id", "1"}, {"PackageFolder", path + "/none"}}), "");
    // A missing folder parameter is an error, whereas a folder that cannot be written to only
    // leads to an empty answer.
    expectRefused<E::InvalidRequestError>(request({{"action", "exportPolicyToPlistXML"}, {"id", "1"}}));
}

}  // namespace
}  // namespace console_test

/*
 * Drives the two sources of options, the settings file read by RegistryOptionsInitializer and the
 * command line read by CommandStringOptionsInitializer, over an Options object that starts with
 * its defaults. Each source writes over what is already there, so the order of the calls decides
 * which value wins. Besides the stored values, the tests pin the texts of the registry log, of the
 * errors raised and of the warnings about unknown names. Refused input must also leave the data
 * folder unmade.
 */
#include <gtest/gtest.h>

#include <boost/program_options/errors.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "FrameEnvironment.h"
#include "frame/CommandStringOptionsInitializer.h"
#include "frame/RegistryOptionsInitializer.h"
#include "frame/options.h"

namespace {

using cgictl::CommandStringOptionsInitializer;
using cgictl::Options;
using cgictl::RegistryOptionsInitializer;

// This path appears in no expected log or error below; the entries come from the file that
// QUILLON_SETTINGS names.
const wchar_t* const kKeyPath = L"SOFTWARE\\CorvaneLab\\Components\\34\\Quillon\\1.0.0.0";

// gtest builds a new fixture for each test, so every test starts with a fresh folder and has no
// settings file until it writes one.
class OptionSourcesTest : public ::testing::Test {
protected:
    // Runs the settings file, then the command line (program name first), over `options`.
    std::string load(Options& options, const std::vector<std::string>& arguments = {}) {
        // An error from either source passes straight through and the log is lost with it, so the
        // tests of refused files build their own initializer and ask it for the log afterwards.
        RegistryOptionsInitializer registry(kKeyPath);
        registry.initialize(options);
        parseCommandLine(options, arguments);
        std::string log;
        registry.getLog(log);
        return log;
    }

    static void parseCommandLine(Options& options, const std::vector<std::string>& arguments) {
        // Holds pointers into the strings of `arguments`, which the caller keeps alive during the
        // call. No null pointer ends the list; the parser gets the count instead.
        std::vector<const char*> argv{"quillon"};
        for (const auto& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        CommandStringOptionsInitializer commandLine(static_cast<int>(argv.size()), argv.data());
        commandLine.initialize(options);
    }

    frame_test::FrameEnvironment environment;
};

TEST_F(OptionSourcesTest, MissingSettingsFileKeepsTheDefaults) {
    Options options;
    // A missing file raises nothing, and the failure line is the whole log: the closing lines of a
    // finished read are absent.
    EXPECT_EQ(load(options), "\nRegOpenKeyEx on HKEY_LOCAL_MACHINE failed.");
    EXPECT_EQ(options.getTraceLevel(), 1);
    EXPECT_EQ(options.getListen(), "localhost:9000");
}

TEST_F(OptionSourcesTest, LaterSourcesOverrideEarlierOnes) {
    environment.writeSettings("TraceLevel=dword:5\nListen=0.0.0.0:9100\nServerAddr=adm.example\n");
    Options options;
    load(options, {"--TraceLevel", "3"});
    EXPECT_EQ(options.getString("TraceLevel"), L"3");   // command line over settings file
    EXPECT_EQ(options.getListen(), "0.0.0.0:9100");     // settings file over default
    EXPECT_EQ(options.getServerAddr(), "adm.example");  // settings file only
    EXPECT_EQ(options.getTotalChilds(), 20);            // default only
}

// Blank lines and lines whose first visible character is # are skipped. The others are split at
// the first equals sign, and the blanks and the carriage return around the name and the value are
// dropped, so "TotalChilds = 12 " ends up as 12. A dword: prefix is taken off and its decimal
// number is stored as text.
TEST_F(OptionSourcesTest, SettingsFileGrammar) {
    environment.writeSettings(
        "# a comment\n"
        "\n"
        "   # an indented comment\n"
        "TotalChilds = 12 \r\n"
        "InstallPath=/opt/quillon/bin\n"
        "SessionTimeout=dword:4294967295\n"
        "tracelevel=dword:4\n"
        "SessionFolder=" +
        environment.applicationFolder() +
        "/Sessions\n"
        "Listen=host=with=equals:1\n"
        "SSPHostDownloader=portal.example/ñ\n"
        "Unrelated=kept\n");
    Options options;
    const std::string log = load(options);
    EXPECT_EQ(options.getString("TotalChilds"), L"12");
    EXPECT_EQ(options.getInstallPath(), L"/opt/quillon/bin");
    EXPECT_EQ(options.getString("SessionTimeout"), L"4294967295");
    EXPECT_EQ(options.getString("tracelevel"), L"4");
    EXPECT_EQ(options.getTraceLevel(), 1);  // names are case-sensitive
    // Only the first equals sign splits the line. The value is no usable listen address, yet
    // loading stores it as it stands.
    EXPECT_EQ(options.getListen(), "host=with=equals:1");
    // The file is read as UTF-8: the two bytes of ñ become one wide character, and the log below
    // shows them as UTF-8 again.
    EXPECT_EQ(options.getSSPHostDownloader(), L"portal.example/\u00f1");
    EXPECT_EQ(options.getString("Unrelated"), L"kept");
    const std::string sessions = environment.applicationFolder() + "/Sessions";
    // Widening char by char is right only while the temporary folder's path is ASCII.
    EXPECT_EQ(options.getSessionFolder(), std::wstring(sessions.begin(), sessions.end()));
    // The log is compared as a whole, so the entries must come in the order of the file, and
    // comments and blank lines must leave nothing in it.
    EXPECT_EQ(log,
              "\nRegOpenKeyEx on HKEY_LOCAL_MACHINE woked fine."
              "\nObtained parameter from the registry: TotalChilds - 12"
              "\nObtained parameter from the registry: InstallPath - /opt/quillon/bin"
              "\nObtained parameter from the registry: SessionTimeout - 4294967295"
              "\nObtained parameter from the registry: tracelevel - 4"
              "\nObtained parameter from the registry: SessionFolder - " +
                  sessions +
                  "\nObtained parameter from the registry: Listen - host=with=equals:1"
                  "\nObtained parameter from the registry: SSPHostDownloader - portal.example/ñ"
                  "\nObtained parameter from the registry: Unrelated - kept"
                  "\nClosing registry key..."
                  "\nDone.");
}

TEST_F(OptionSourcesTest, SecretsNeverReachTheRegistryLog) {
    environment.writeSettings("SSPUserData=0A0B0C0D\nAdminPassword=hunter2\n");
    Options options;
    const std::string log = load(options);
    EXPECT_NE(log.find("SSPUserData - <hidden>"), std::string::npos);
    EXPECT_NE(log.find("AdminPassword - <hidden>"), std::string::npos);
    EXPECT_EQ(log.find("0A0B0C0D"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    // Only the log hides the value; the options must keep the full text, because the password is
    // decrypted from it later.
    EXPECT_EQ(options.getString("SSPUserData"), L"0A0B0C0D");
}

TEST_F(OptionSourcesTest, SettingsFileErrorsEndStartUpNamingTheFileAndTheLine) {
    // The path and the line number stand in different places in the two kinds of error: after the
    // fixed text for a malformed line, but at the end for an unsupported type.
    const std::string enumeration = "can't enumerate registry values: " + environment.settingsPath();
    const std::string unsupported = "Listen - unsupported type of registry value";
    const struct {
        std::string content;
        std::string error;   // raised, for the start-up's report
        std::string logged;  // the line the registry log ends with
    } cases[] = {
        {"Listen=localhost:1\nno equals sign\n", enumeration + " line 2: no '=' after the name", ""},
        {"=value\n", enumeration + " line 1: empty name", ""},
        {"# comment\n\nTraceLevel=dword:12x\n",
         enumeration + " line 3: dword value is not a decimal number from 0 to 4294967295", ""},
        {"TraceLevel=dword:4294967296\n",
         enumeration + " line 1: dword value is not a decimal number from 0 to 4294967295", ""},
        {"TraceLevel=dword:-1\n", enumeration + " line 1: dword value is not a decimal number from 0 to 4294967295",
         ""},
        {"ServerPort=dword:s3cret\n", enumeration + " line 1: dword value is not a decimal number from 0 to 4294967295",
         ""},
        {"Listen=\xff\xfe\n", enumeration + " line 1: value is not UTF-8 text", ""},
        {std::string(16383, 'N') + "=1\n", enumeration + " line 1: the name is longer than 16382 characters", ""},
        {"Listen=localhost:1\nBig=" + std::string(524288, 'v') + "\n",
         enumeration + " line 2: the value takes more than 1048576 bytes", ""},
        {"Listen=qword:5\n", unsupported + ": " + environment.settingsPath() + " line 1", unsupported},
        {"\nListen=hex:0a,ff\n", unsupported + ": " + environment.settingsPath() + " line 2", unsupported},
    };
    for (const auto& c : cases) {
        // Replaces the content left by the previous row, so line numbers start again at 1.
        environment.writeSettings(c.content);
        Options options;
        // Lives outside the try block, so that its log can still be read after the exception.
        RegistryOptionsInitializer registry(kKeyPath);
        try {
            registry.initialize(options);
            ADD_FAILURE() << "no error for " << c.content.substr(0, 40);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error) << c.content.substr(0, 40);
        }
        std::string log;
        registry.getLog(log);
        if (c.logged.empty()) {
            // The log gives the reason beside the fixed text.
            const std::string where = c.error.substr(std::string("can't enumerate registry values: ").size());
            EXPECT_NE(log.find("\nIteration over registry failed.\n" + where), std::string::npos) << log;
        } else {
            // The text from the last newline on is the log's last line. For an unsupported type it
            // is the short form, without the path and line number that the error carries.
            EXPECT_EQ(log.substr(log.rfind('\n')), "\n" + c.logged) << log;
        }
        // A value may be a secret: never quoted.
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
        // The closing lines belong to a read that reached its end, so a refused file must not show
        // them.
        EXPECT_EQ(log.find("Closing registry key..."), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(environment.dataRoot())) << c.content.substr(0, 40);
    }
}

TEST_F(OptionSourcesTest, ASettingsFileThatCannotBeReadEndsStartUp) {
    // Only a missing file means the defaults; a folder in its place is an administrator's mistake to be told of.
    std::filesystem::create_directory(environment.settingsPath());
    Options options;
    RegistryOptionsInitializer registry(kKeyPath);
    try {
        registry.initialize(options);
        ADD_FAILURE() << "a folder at the settings path was read as a missing file";
    } catch (const std::runtime_error& error) {
        // The reason is the system's text for EISDIR. On Linux a folder can be opened for reading
        // and the error comes only with the read itself, so a successful open does not prove that
        // there is a file.
        EXPECT_EQ(error.what(), "can't read the settings file " + environment.settingsPath() + ": Is a directory");
    }
    EXPECT_FALSE(std::filesystem::exists(environment.dataRoot()));
}

TEST_F(OptionSourcesTest, NamesNoOptionHasAreStoredAndNamedWithTheirLines) {
    environment.writeSettings(
        "Lisen=localhost:9001\nTraceLevel=dword:2\n# comment\ntracelevel=dword:4\n"
        "AdminPassword=hunter2\nServerAddr=adm.example\n");
    Options options;
    RegistryOptionsInitializer registry(kKeyPath);
    registry.initialize(options);
    const std::string path = environment.settingsPath();
    EXPECT_EQ(registry.unknownNames(), (std::vector<std::string>{
                                           path + " line 1: Lisen is not a setting of quillon; it is ignored",
                                           path + " line 4: tracelevel is not a setting of quillon; it is ignored",
                                           path + " line 5: AdminPassword is not a setting of quillon; it is ignored",
                                       }));
    EXPECT_EQ(options.getString("Lisen"), L"localhost:9001");
    // The misspelt Lisen was stored under its own name, so Listen keeps its default.
    EXPECT_EQ(options.getListen(), "localhost:9000");
    EXPECT_EQ(options.getTraceLevel(), 2);
}

TEST_F(OptionSourcesTest, OnlyTheFirstFiveUnknownNamesAreNamedAndTheOthersCounted) {
    const std::string path = environment.settingsPath();
    // Up to five unknown names get a warning each, and a sixth warning counts the rest. With 6
    // names the rest is 1, worded in the singular; with 50000 it is 50000 - 5 = 49995. The row
    // with exactly 5 shows that no count is added when nothing is left over.
    const struct {
        int unknown;       // names Unknown1.. on lines 2.., after a known setting on line 1
        std::string last;  // the last warning
    } cases[] = {
        {5, path + " line 6: Unknown5 is not a setting of quillon; it is ignored"},
        {6, path + ": 1 more name is not a setting of quillon; it is ignored"},
        {50000, path + ": 49995 more names are not settings of quillon; they are ignored"},
    };
    for (const auto& c : cases) {
        std::string content = "TraceLevel=dword:2\n";
        for (int i = 1; i <= c.unknown; ++i) {
            content += "Unknown" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        }
        environment.writeSettings(content);
        Options options;
        RegistryOptionsInitializer registry(kKeyPath);
        registry.initialize(options);
        const std::vector<std::string>& warnings = registry.unknownNames();
        // Must be an ASSERT: the index 4 below would read past the end of a shorter list.
        ASSERT_EQ(warnings.size(), c.unknown > 5 ? 6u : 5u) << c.unknown;
        EXPECT_EQ(warnings.front(), path + " line 2: Unknown1 is not a setting of quillon; it is ignored");
        EXPECT_EQ(warnings[4], path + " line 6: Unknown5 is not a setting of quillon; it is ignored");
        EXPECT_EQ(warnings.back(), c.last);
        // Counted, not dropped: every entry is stored as before.
        EXPECT_EQ(options.getString("Unknown" + std::to_string(c.unknown)), std::to_wstring(c.unknown));
    }
}

TEST_F(OptionSourcesTest, EveryOptionButTheStoredFoldersIsACommandLineOption) {
    // The option table and the command line's own list name the same settings.
    for (const cgictl::OptionRow& row : cgictl::optionTable()) {
        const std::string name = row.name;
        // A new object for each row, so the 7 can only have come from this row's argument.
        Options options;
        // The command line stores any text and does not look at an option's kind: 7 is taken even
        // for a flag, which checkOptionValues would refuse later.
        const std::vector<std::string> arguments{"--" + name + "=7"};
        // The settings file may set SessionFolder, as the grammar test does, but on the command
        // line both names are unknown options.
        if (name == "SessionFolder" || name == "PublishedPackageFolder") {
            EXPECT_THROW(parseCommandLine(options, arguments), boost::program_options::error) << name;
        } else {
            EXPECT_NO_THROW(parseCommandLine(options, arguments)) << name;
            EXPECT_EQ(options.getString(name), L"7") << name;
        }
    }
}

TEST_F(OptionSourcesTest, LongestNameAndDataThatFitAreAccepted) {
    // 16,382 name characters and 524,287 text characters (with the terminator, 1,048,576 bytes as UTF-16).
    environment.writeSettings(std::string(16382, 'N') + "=1\nBig=" + std::string(524287, 'v') + "\n");
    Options options;
    load(options);
    EXPECT_EQ(options.getString(std::string(16382, 'N')), L"1");
    // With its terminator this text takes 524288 * 2 = 1048576 bytes, exactly the limit, so the
    // limit itself is still allowed.
    EXPECT_EQ(options.getString("Big").size(), 524287u);
}

TEST_F(OptionSourcesTest, EntriesBeforeAMalformedLineAreStored) {
    environment.writeSettings("TotalChilds=7\nbroken line\nTraceLevel=5\n");
    Options options;
    RegistryOptionsInitializer registry(kKeyPath);
    EXPECT_THROW(registry.initialize(options), std::runtime_error);
    EXPECT_EQ(options.getTotalChilds(), 7);
    EXPECT_EQ(options.getTraceLevel(), 1);
    std::string log;
    registry.getLog(log);
    EXPECT_NE(log.find("line 2: no '=' after the name"), std::string::npos) << log;
}

TEST_F(OptionSourcesTest, CommandLineForms) {
    // A value may be joined to a long name by an equals sign or follow as the next argument, and
    // it may be attached to a short letter or stand apart. A long name may be cut short as long as
    // only one option begins that way: --Stand is enough for Standalone, and --ListenQ for
    // ListenQueueBacklog.
    const struct {
        std::vector<std::string> arguments;
        const char* name;
        const wchar_t* value;
    } cases[] = {
        {{"--TraceLevel=5"}, "TraceLevel", L"5"},
        {{"--TraceLevel", "5"}, "TraceLevel", L"5"},
        {{"-d5"}, "TraceLevel", L"5"},
        {{"-d", "5"}, "TraceLevel", L"5"},
        {{"--Stand", "1"}, "Standalone", L"1"},
        {{"-s", "1"}, "Standalone", L"1"},
        {{"-f", "/tmp/t"}, "TraceFileName", L"/tmp/t"},
        {{"-t", "4"}, "TotalChilds", L"4"},
        {{"-x", "60"}, "SessionTimeout", L"60"},
        {{"-l", "127.0.0.1:9001"}, "Listen", L"127.0.0.1:9001"},
        {{"--Listen", "127.0.0.1:9002"}, "Listen", L"127.0.0.1:9002"},  // exact name beside a longer one
        {{"--ListenQ", "5"}, "ListenQueueBacklog", L"5"},
        {{"--ServerAddr", "adm.example"}, "ServerAddr", L"adm.example"},
        {{"--InstallPath=/opt/ä"}, "InstallPath", L"/opt/\u00e4"},
    };
    for (const auto& c : cases) {
        Options options;
        parseCommandLine(options, c.arguments);
        // Whichever form was used, the value is found under the option's full name, the same one
        // the settings file uses, which is what lets one source override the other.
        EXPECT_EQ(options.getString(c.name), c.value) << c.arguments.front();
    }
}

TEST_F(OptionSourcesTest, CommandLineRefusals) {
    // The parser has its own exception class for several of these mistakes, so the test expects
    // their common base class.
    const std::vector<std::string> cases[] = {
        {"--standalone", "1"},                       // names are case-sensitive
        {"--Trace", "1"},                            // ambiguous: TraceFileName, TraceLevel
        {"--TraceLevel", "1", "--TraceLevel", "2"},  // repeated
        {"--TraceLevel"},                            // no value
        {"--SessionFolder", "/tmp/x"},               // not a command-line option
        {"--PublishedPackageFolder", "/tmp/x"},
        {"stray"},  // not an option
        {"--Listen", "a:1", "stray"},
        {"--SessionTimeout="},  // no value
        {"-q", "1"},
        {"--help"},
    };
    for (const auto& arguments : cases) {
        Options options;
        EXPECT_THROW(parseCommandLine(options, arguments), boost::program_options::error) << arguments.front();
        // The value 1 is the default. In the repeated row this shows that the second value, 2, was
        // not stored before the refusal.
        EXPECT_EQ(options.getTraceLevel(), 1);
        // Refused before any folder is made: the start ends having changed nothing.
        EXPECT_FALSE(std::filesystem::exists(environment.dataRoot())) << arguments.front();
    }
}

}  // namespace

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

const wchar_t* const kKeyPath = L"SOFTWARE\\CorvaneLab\\Components\\34\\Quillon\\1.0.0.0";

class OptionSourcesTest : public ::testing::Test {
protected:
    // Runs the settings file, then the command line (program name first), over `options`.
    std::string load(Options& options, const std::vector<std::string>& arguments = {}) {
        RegistryOptionsInitializer registry(kKeyPath);
        registry.initialize(options);
        parseCommandLine(options, arguments);
        std::string log;
        registry.getLog(log);
        return log;
    }

    static void parseCommandLine(Options& options, const std::vector<std::string>& arguments) {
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
    EXPECT_EQ(options.getListen(), "host=with=equals:1");
    EXPECT_EQ(options.getSSPHostDownloader(), L"portal.example/\u00f1");
    EXPECT_EQ(options.getString("Unrelated"), L"kept");
    const std::string sessions = environment.applicationFolder() + "/Sessions";
    EXPECT_EQ(options.getSessionFolder(), std::wstring(sessions.begin(), sessions.end()));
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
    EXPECT_EQ(options.getString("SSPUserData"), L"0A0B0C0D");
}

TEST_F(OptionSourcesTest, SettingsFileErrorsEndStartUp) {
    const struct {
        std::string content;
        std::string error;
    } cases[] = {
        {"Listen=localhost:1\nno equals sign\n", "can't enumerate registry values"},
        {"=value\n", "can't enumerate registry values"},
        {"TraceLevel=dword:12x\n", "can't enumerate registry values"},
        {"TraceLevel=dword:4294967296\n", "can't enumerate registry values"},
        {"TraceLevel=dword:-1\n", "can't enumerate registry values"},
        {"Listen=\xff\xfe\n", "can't enumerate registry values"},
        {std::string(16383, 'N') + "=1\n", "can't enumerate registry values"},
        {"Big=" + std::string(524288, 'v') + "\n", "can't enumerate registry values"},
        {"Listen=qword:5\n", "Listen - unsupported type of registry value"},
        {"Listen=hex:0a,ff\n", "Listen - unsupported type of registry value"},
    };
    for (const auto& c : cases) {
        environment.writeSettings(c.content);
        Options options;
        RegistryOptionsInitializer registry(kKeyPath);
        try {
            registry.initialize(options);
            ADD_FAILURE() << "no error for " << c.content.substr(0, 40);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error) << c.content.substr(0, 40);
        }
        std::string log;
        registry.getLog(log);
        if (c.error == "can't enumerate registry values") {
            EXPECT_NE(log.find("\nIteration over registry failed."), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("\n" + c.error), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Closing registry key..."), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(environment.dataRoot())) << c.content.substr(0, 40);
    }
}

TEST_F(OptionSourcesTest, LongestNameAndDataThatFitAreAccepted) {
    // 16,382 name characters and 524,287 text characters (with the terminator, 1,048,576 bytes as UTF-16).
    environment.writeSettings(std::string(16382, 'N') + "=1\nBig=" + std::string(524287, 'v') + "\n");
    Options options;
    load(options);
    EXPECT_EQ(options.getString(std::string(16382, 'N')), L"1");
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
        EXPECT_EQ(options.getString(c.name), c.value) << c.arguments.front();
    }
}

TEST_F(OptionSourcesTest, CommandLineRefusals) {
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
        EXPECT_EQ(options.getTraceLevel(), 1);
        // Refused before any folder is made: the start ends having changed nothing.
        EXPECT_FALSE(std::filesystem::exists(environment.dataRoot())) << arguments.front();
    }
}

}  // namespace

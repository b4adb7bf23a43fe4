/*
 * Follows a FileTraceSink through the life of its file: opened by the first accepted record,
 * flushed after each line, and closed with a footer when the sink is destroyed. The cases write
 * records with a fixed time and compare the whole file with header, lines and footer. Destroying
 * the sink is therefore a step of the test: what is read before it has no footer yet. The last
 * case checks that a configurator hands out a single sink for its file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <string>

#include "tests/support/TempDirectory.h"
#include "trace/FileTraceSink.h"
#include "trace/ITraceFilter.h"
#include "trace/SingleFileTraceConfigurator.h"
#include "trace/TabSeparatedTextTraceFormatter.h"
#include "trace/TraceFileName.h"

namespace {

using cctrace::FileTraceSink;
using cctrace::TraceClockReading;
using cctrace::TraceRecord;
using quillon_test::readFile;

constexpr std::int64_t kMorning = 1414401302;  // 2014-10-27 09:15:02 UTC

// Known in full because the formatter is given fixedClock, so the header and footer carry the same
// time.
const char* const kHeader = "10/27/14 09:15:02 GMT +00:00\tInfo\t[logger]\tstart at '09:15:02.000'\n";
const char* const kFooter = "10/27/14 09:15:02 GMT +00:00\tInfo\t[logger]\tend at '09:15:02.000'\n";

TraceClockReading fixedClock() {
    TraceClockReading reading;
    reading.seconds = kMorning;
    return reading;
}

// Process 10 and thread 11 show up in line() as "10" and, in hexadecimal, "0xb".
TraceRecord record(const std::string& text) { return TraceRecord("quillon", text, 1, 10, 11, 0, fixedClock()); }

std::string line(const std::string& text) { return "09:15:02.000\t10\t0xb\tDebug\t[quillon]\t" + text + "\n"; }

class FileTraceSinkTest : public ::testing::Test {
protected:
    // Level 1 is the lowest threshold, Debug, so the records of these cases are not held back by
    // their level.
    std::unique_ptr<FileTraceSink> makeSink(const std::string& path) {
        return std::make_unique<FileTraceSink>(
            path, std::make_shared<cctrace::TabSeparatedTextTraceFormatter>(fixedClock), 1);
    }

    // Must stay ahead of path, whose initializer calls it.
    quillon_test::TempDirectory folder;
    std::string path = folder.file("trace.log");
};

TEST_F(FileTraceSinkTest, HeaderPrecedesTheFirstRecordAndFooterFollowsTheLast) {
    auto sink = makeSink(path);
    sink->write(record("one"));
    sink->write(record("two"));
    EXPECT_EQ(readFile(path), kHeader + line("one") + line("two"));  // flushed line by line
    sink.reset();
    EXPECT_EQ(readFile(path), kHeader + line("one") + line("two") + kFooter);
}

// The header waits for a first record, so a sink destroyed without one has no file to put a footer
// in.
TEST_F(FileTraceSinkTest, ASinkThatWroteNothingLeavesNoFile) {
    makeSink(path).reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Creating the sink leaves the old content alone. It goes only when a record is there to replace
// it.
TEST_F(FileTraceSinkTest, TheFirstRecordTruncatesAnExistingFile) {
    std::ofstream(path) << "old content that must go\n";
    auto sink = makeSink(path);
    EXPECT_EQ(readFile(path), "old content that must go\n");
    sink->write(record("new"));
    EXPECT_EQ(readFile(path), kHeader + line("new"));
}

// The trace holds session ids at Debug level: only the process's user may read it, whatever
// the umask and the mode of a file left by an earlier run.
TEST_F(FileTraceSinkTest, TheFileIsPrivateToItsUser) {
    // A file that already exists keeps its mode when opened, so the sink has to narrow 0644 to
    // owner-only itself.
    std::ofstream(path) << "earlier run";
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    // With this umask a file created in the ordinary way would be readable by group and others.
    // The umask belongs to the whole process, hence the restore at the end.
    const mode_t previous = ::umask(0022);
    {
        auto sink = makeSink(path);
        sink->write(record("first"));
        EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                  std::filesystem::status(path).permissions());
    }
    // The second half starts without a file and so covers the mode given at creation.
    std::filesystem::remove(path);
    {
        auto sink = makeSink(path);
        sink->write(record("new file"));
        EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                  std::filesystem::status(path).permissions());
    }
    ::umask(previous);
}

// A refused record does not even open the file, so the header appears only with the first accepted
// one.
TEST_F(FileTraceSinkTest, FiltersDecideWhatIsWritten) {
    struct DropSecrets : cctrace::ITraceFilter {
        bool accept(const TraceRecord& r) override { return r.text().find("secret") == std::string::npos; }
    };
    auto sink = makeSink(path);
    sink->addFilter(std::make_shared<DropSecrets>());
    sink->write(record("secret 1"));
    EXPECT_FALSE(std::filesystem::exists(path));
    sink->write(record("public"));
    EXPECT_EQ(readFile(path), kHeader + line("public"));
}

// A text the sink did not make, an administration server's error description say, is written with its session id
// cut, as is a flood of it (its summary quotes the cut text).
TEST_F(FileTraceSinkTest, ASessionIdInAnyTextIsWrittenCut) {
    // Of the 32 hexadecimal digits only the first four stay, followed by an ellipsis (E2 80 A6 in
    // UTF-8).
    const std::string description = "cannot write /s/SidStorage/B9B6A1C2D3E4F5061728394A5B6C7D8E/data3.xml";
    const std::string shown = "cannot write /s/SidStorage/B9B6\xe2\x80\xa6/data3.xml";
    auto sink = makeSink(path);
    // The Debug record is written on its own. The two at level 4 are one text repeated: the first
    // is written, the second counted, hence "1 more".
    for (const int level : {1, 4, 4}) {
        sink->write(TraceRecord("quillon", description, level, 10, 11, 0, fixedClock()));
    }
    // The clock stands still, so the summary is still owed here and is written just ahead of the
    // footer.
    sink.reset();
    const std::string error = "09:15:02.000\t10\t0xb\tError\t[quillon]\t";
    EXPECT_EQ(readFile(path), kHeader + line(shown) + error + shown + "\n" + error + shown +
                                  " (1 more like this in the last second)\n" + kFooter);
}

// A failed open is reported on each write and tried afresh on the next. Records that failed are
// not kept: once the folder exists, the file begins with its header and "kept".
TEST_F(FileTraceSinkTest, AMissingFolderFailsTheWriteUntilTheFolderExists) {
    const std::filesystem::path missing = folder.path() / "later";
    auto sink = makeSink((missing / "trace.log").string());
    EXPECT_THROW(sink->write(record("lost")), std::ios_base::failure);
    EXPECT_THROW(sink->write(record("lost too")), std::ios_base::failure);

    std::filesystem::create_directory(missing);
    sink->write(record("kept"));
    sink.reset();
    EXPECT_EQ(readFile(missing / "trace.log"), kHeader + line("kept") + kFooter);
}

// Sharing matters because a sink truncates the file at its first record: a second sink on the same
// path would wipe what the first had written.
TEST(SingleFileTraceConfigurator, GivesEveryComponentTheOneSinkOfItsFile) {
    quillon_test::TempDirectory folder;
    const std::wstring prefix = folder.path().wstring() + L"/quillon";
    cctrace::SingleFileTraceConfigurator configurator(prefix, 3, 4312, fixedClock());

    EXPECT_EQ(configurator.path(), folder.file("quillon") + cctrace::makeTraceFileSuffix(fixedClock(), 4312));
    auto sink = configurator.getSink("quillon");
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink, configurator.getSink("other"));
    EXPECT_EQ(sink->getLevel(), 3);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // nothing opened before the first record
}

}  // namespace

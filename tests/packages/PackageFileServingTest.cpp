// Serving one file by its full path as an attachment.

#include "packages/PackageManager.h"

#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

using quillon_test::TempDirectory;

// The browser decides how the file name is written: in the cases below the Chrome agent gets it
// bare and the Firefox agent gets it in quotes.
const char kChrome[] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
const char kFirefox[] = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

// Bytes 0..255 repeated up to `size`.
std::string bytesOfSize(std::size_t size) {
    std::string bytes(size, '\0');
    // Values run from 0 to 250 and start again, so byte 251 is 0. A chunk of 1048576 bytes is not
    // a multiple of 251: the second chunk starts with 149, so swapped or repeated chunks show up
    // in a comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

class FileServing : public ::testing::Test {
protected:
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = folder.file(name);
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its path is used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    cgictl::CGI request(const std::string& path, const std::string& userAgent = kChrome) {
        cgictl::CGI r;
        // For these tests PackageFolder holds the full path of the file to serve, not a folder.
        r.setParam("PackageFolder", path);
        r.setParam("HTTP_USER_AGENT", userAgent);
        return r;
    }

    // Opens the request's file and sends it, as the serving commands do.
    void serve(const cgictl::CGI& r, std::ostream& answer, const std::string& type, const std::string& subtype) {
        // openFile is not given the answer stream, so whatever it refuses leaves the answer empty.
        // Only sendServedFile writes, first the head and then the bytes.
        cgictl::ServedFile served = manager.openFile(r, type, subtype);
        cgictl::sendServedFile(served, answer, false);
    }

    TempDirectory folder;
    cgictl::PackageManager manager;
    std::ostringstream out;
};

TEST_F(FileServing, HeadNamesTypeAndFileThenTheBytesFollowUnchanged) {
    struct Case {
        std::string name;
        std::size_t size;
        const char* type;
        const char* subtype;
        const char* userAgent;
        std::string head;
    };
    const Case cases[] = {
        {"report.pdf", 3000, "application", "pdf", kChrome,
         "Content-Type: application/pdf; charset='UTF-8'\r\nContent-Disposition: attachment; "
         "filename=report.pdf\r\n\r\n"},
        {"profile.mobileconfig", 17, "text", "xml", kFirefox,
         "Content-Type: text/xml; charset='UTF-8'\r\n"
         "Content-Disposition: attachment; filename=\"profile.mobileconfig\"\r\n\r\n"},
        // Several chunks, the last one partial; and an empty file: the head alone.
        {"big.pdf", 2 * 1048576 + 513, "application", "pdf", kChrome,
         "Content-Type: application/pdf; charset='UTF-8'\r\nContent-Disposition: attachment; filename=big.pdf\r\n\r\n"},
        {"empty.pdf", 0, "application", "pdf", kChrome,
         "Content-Type: application/pdf; charset='UTF-8'\r\nContent-Disposition: attachment; "
         "filename=empty.pdf\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const std::string bytes = bytesOfSize(c.size);
        std::ostringstream answer;
        serve(request(writeFile(c.name, bytes), c.userAgent), answer, c.type, c.subtype);
        // EXPECT_TRUE keeps a mismatch from printing megabytes; the first 200 characters are
        // enough to show the head.
        EXPECT_TRUE(answer.str() == c.head + bytes) << c.name << ": " << answer.str().substr(0, 200);
    }
}

TEST_F(FileServing, NameIsTheTextAfterTheLastSlashOrBackslash) {
    // Where a backslash is an ordinary character, this is one file whose name contains
    // backslashes, and the answer must still name it week.pdf.
    const std::string path = writeFile("a\\b\\week.pdf", "%PDF-");
    serve(request(path), out, "application", "pdf");
    // Equal positions mean that the first file name in the head is exactly week.pdf. Two failed
    // searches would be equal as well, which the next check rules out.
    EXPECT_EQ(out.str().find("filename=week.pdf\r\n"), out.str().find("filename="));
    EXPECT_NE(out.str().find("filename=week.pdf\r\n"), std::string::npos);
}

TEST_F(FileServing, FailuresWriteNothing) {
    const std::string missing = folder.file("gone.pdf");
    // Caught by hand because the message travels inside the exception as attached error
    // information. get_error_info gives null when there is none, hence the assertion before it is
    // read.
    try {
        serve(request(missing), out, "application", "pdf");
        ADD_FAILURE() << "a missing file was served";
    } catch (const cgictl::Error::InternalServerError& e) {
        const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(e);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(*message, "Path to pdf doesn't exist - probably it was not even created.");
    }
    // A folder exists but is no file.
    EXPECT_THROW(serve(request(folder.path().string()), out, "application", "pdf"), std::runtime_error);

    cgictl::CGI noPath;
    noPath.setParam("HTTP_USER_AGENT", kChrome);
    EXPECT_THROW(serve(noPath, out, "application", "pdf"), cgictl::Error::InvalidRequestError);
    cgictl::CGI noAgent;
    noAgent.setParam("PackageFolder", writeFile("x.pdf", "%PDF-"));
    EXPECT_THROW(serve(noAgent, out, "application", "pdf"), cgictl::Error::InvalidRequestError);
    // All four failures above wrote to the same stream, so this one check covers each of them.
    EXPECT_EQ(out.str(), "");
}

// Takes `room` bytes, then fails every write.
class ClosingBuffer : public std::streambuf {
public:
    explicit ClosingBuffer(std::size_t room) : room_(room) {}
    std::size_t taken = 0;

protected:
    // A stream that gets a smaller count back than it asked for sets its bad bit, which is how the
    // sender learns that the output is gone. taken never exceeds room_, so the subtraction cannot
    // wrap.
    std::streamsize xsputn(const char*, std::streamsize count) override {
        const std::streamsize accepted = std::min<std::streamsize>(count, room_ - taken);
        taken += static_cast<std::size_t>(accepted);
        return accepted;
    }
    // No put area is set, so single characters arrive here one at a time. They use up the same
    // room, and the null pointer is harmless because xsputn does not look at the data.
    int_type overflow(int_type ch) override { return xsputn(nullptr, 1) == 1 ? ch : traits_type::eof(); }

private:
    std::size_t room_;
};

TEST_F(FileServing, BrowserThatGoesAwayEndsTheCopyQuietly) {
    const std::string path = writeFile("long.pdf", bytesOfSize(5 * 1048576));
    // The head takes 102 bytes, so the room ends 298 bytes into the second chunk of the file. The
    // exact count checked below shows that nothing more was accepted after that.
    ClosingBuffer buffer(1048576 + 400);
    std::ostream closing(&buffer);
    EXPECT_NO_THROW(serve(request(path), closing, "application", "pdf"));
    EXPECT_EQ(buffer.taken, 1048576u + 400u);
}

// A package's chunks are traced as they go; an output that fails ends the copy with its own line.
TEST_F(FileServing, ChunksAndAClosedOutputAreTraced) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // Filled in by hand, without openFile, so the test chooses the head and the open stream
    // itself.
    cgictl::ServedFile served;
    served.head = "Content-Type: application/exe\r\n\r\n";
    served.file.open(writeFile("package", bytesOfSize(2 * 1048576 + 10)), std::ios::binary);
    // The result counts the bytes of the file alone; the head is not included.
    EXPECT_EQ(cgictl::sendServedFile(served, out, true), 2u * 1048576u + 10u);
    EXPECT_EQ(out.str(), served.head + bytesOfSize(2 * 1048576 + 10));
    const std::string lines = trace.joined();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
        return n;
    };
    // 2 * 1048576 + 10 bytes make two full reads and one of 10, with one write traced for each.
    EXPECT_EQ(count("Read 1048576 bytes\n"), 2u) << lines;
    EXPECT_EQ(count("Read 10 bytes\n"), 1u) << lines;
    EXPECT_EQ(count("Wrote in output."), 3u) << lines;
    EXPECT_EQ(lines.find("Output closed"), std::string::npos);

    cgictl::ServedFile again;
    // This file has no head, so the buffer is full after exactly one chunk and the second write
    // fails. The same trace had no closing line before, so the line found below belongs to this
    // copy.
    again.file.open(writeFile("package", bytesOfSize(3 * 1048576)), std::ios::binary);
    ClosingBuffer buffer(1048576);
    std::ostream closing(&buffer);
    cgictl::sendServedFile(again, closing, true);
    EXPECT_TRUE(trace.contains("Output closed"));
}

// Once the head is out, a read that fails raises: the caller must end the request abnormally instead of
// passing the part for the whole file.
TEST_F(FileServing, AReadThatFailsAfterTheHeadRaises) {
    cgictl::ServedFile served;
    served.head = "Content-Type: application/pdf\r\n\r\n";
    // The stream is opened directly because openFile refuses a folder before any output, as
    // FailuresWriteNothing shows.
    served.file.open(folder.path().string(), std::ios::binary);  // a folder opens, but cannot be read
    ASSERT_TRUE(served.file.is_open());
    EXPECT_THROW(cgictl::sendServedFile(served, out, false), std::runtime_error);
    // The head stays in the output: it was sent before the first read failed and cannot be taken
    // back.
    EXPECT_EQ(out.str(), served.head);
}

}  // namespace

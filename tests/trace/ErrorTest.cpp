/*
 * Fixes the exact texts an Error produces from its context and from the errors that caused it.
 * Each case builds a context, wraps it in an Error, and compares what(), fullText() and
 * codeChain() with literal strings, so a change to the layout shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cctool/Error.h"
#include "cctool/threading/ThreadingErrors.h"

namespace {

using cctool::Error;
using cctool::ErrorContext;

// The name may be null, which one case below relies on. Most cases leave the line at 52, and so
// expect "src/x.cpp(52)".
std::shared_ptr<ErrorContext> context(const char* name, int subsystem, int code, std::string description,
                                      int line = 52) {
    auto c = std::make_shared<ErrorContext>();
    c->name = name;
    c->subsystem = subsystem;
    c->code = code;
    c->description = std::move(description);
    c->file = "src/x.cpp";
    c->line = line;
    return c;
}

TEST(ErrorText, ContextTextsFollowTheFixedLayout) {
    struct Case {
        std::shared_ptr<ErrorContext> context;
        const char* expected;
    };
    // Subsystem and code are printed in hexadecimal. An empty description drops the "Description:"
    // part altogether, a null name reads as "Error", and a null context gives a fixed sentence.
    const Case cases[] = {
        {context("Error", 0, 3, ""), "Error occured at src/x.cpp(52). Subsystem: 0x0. Code: 0x3."},
        {context(nullptr, 0, 3, ""), "Error occured at src/x.cpp(52). Subsystem: 0x0. Code: 0x3."},
        {context("cctool::threading::WaitError", 0x1ab, 0xbeef, "disk gone"),
         "cctool::threading::WaitError occured at src/x.cpp(52). Subsystem: 0x1ab. Code: 0xbeef. "
         "Description: disk gone."},
        // The subsystem reads as 16 bits, the code as unsigned 32 bits.
        {context("E", 0x12345, -1, ""), "E occured at src/x.cpp(52). Subsystem: 0x2345. Code: 0xffffffff."},
        {nullptr, "Unspecified error without context."},
    };
    for (const Case& c : cases) {
        Error error(c.context);
        EXPECT_STREQ(error.what(), c.expected);
        EXPECT_EQ(error.fullText(), c.expected);
    }
}

// what() tells only of the error's own context, while fullText() adds the cause on a new line
// after a tab. codeChain() goes from newest to oldest in decimal: subsystem 2 with code 17, then 0
// with 6, gives "B2X17X0X6X", although what() shows the same 17 as 0x11. Without a context only
// the "B" remains.
TEST(ErrorText, ChainJoinsOlderContextsAndCodes) {
    Error cause(context("Inner", 0, 6, ""));
    Error outer(context("Outer", 2, 17, "while reading", 9), &cause);

    EXPECT_STREQ(outer.what(),
                 "Outer occured at src/x.cpp(9). Subsystem: 0x2. Code: 0x11. Description: while reading.");
    EXPECT_EQ(outer.fullText(), std::string(outer.what()) + "\n\t" + cause.what());
    EXPECT_EQ(outer.codeChain(), "B2X17X0X6X");
    EXPECT_EQ(cause.codeChain(), "B0X6X");
    EXPECT_EQ(Error(nullptr).codeChain(), "B");

    Error copy(outer);
    EXPECT_STREQ(copy.what(), outer.what());
    EXPECT_EQ(copy.context(), outer.context());
}

// The thrown error takes the plain name "Error" and still links to the cause passed in, as its
// code chain shows.
TEST(ErrorText, ThrowCctoolErrorRaisesAContextNamedError) {
    Error cause(context("Inner", 0, 6, ""));
    try {
        cctool::throwCctoolError(4, 5, "bad thing", "f.cpp", 12, &cause);
        FAIL() << "no throw";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Error occured at f.cpp(12). Subsystem: 0x4. Code: 0x5. Description: bad thing.");
        EXPECT_EQ(error.codeChain(), "B4X5X0X6X");
    }
}

// These classes take only a code, a file and a line: the subsystem is 0 and the name is the
// qualified class name.
TEST(ErrorText, ThreadingErrorsNameTheirClass) {
    cctool::threading::WaitError wait(3, "w.cpp", 7);
    cctool::threading::SemaphoreError semaphore(6, "s.cpp", 8);
    EXPECT_STREQ(wait.what(), "cctool::threading::WaitError occured at w.cpp(7). Subsystem: 0x0. Code: 0x3.");
    EXPECT_STREQ(semaphore.what(), "cctool::threading::SemaphoreError occured at s.cpp(8). Subsystem: 0x0. Code: 0x6.");
    EXPECT_EQ(semaphore.codeChain(), "B0X6X");
}

}  // namespace

/*
 * Exercises loading a JSON file into a container while a shared mutex guards the access. Each test
 * writes its files into a fresh temporary folder, loads them through the fixture's serializer and
 * compares the container by writing it back as compact JSON. Error tests check the exception and
 * that the lock is free afterwards. The last two tests hold the mutex themselves to show that a
 * load shares it with readers and waits for a writer.
 */
#include "convert/ComOnFileSystemSerializer.h"

#include <gtest/gtest.h>

#include <boost/thread/shared_mutex.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ComFixtures.h"
#include "convert/BVComToJSON.h"
#include "convert/JsonValue.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

namespace fs = std::filesystem;

class LoaderTest : public bvclient_test::ComTest {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "convert-loader-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(folder_);
        // This override hides the base version, so the test support is reset only through this
        // call.
        ComTest::TearDown();
    }

    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = (folder_ / name).string();
        // Binary mode puts line ends on disk exactly as given, which the CRLF test needs. The
        // temporary stream is closed at the end of the statement, so the file is complete before
        // it is loaded.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static std::string compact(IOrvoParams* params) {
        std::ostringstream out;
        parametersToJSON(out, params);
        return out.str();
    }

    fs::path folder_;
    // Declared before the serializer, so the mutex exists when the serializer is built and
    // outlives it.
    boost::shared_mutex mutex_;
    ComOnFileSystemSerializer serializer_{mutex_};
};

TEST_F(LoaderTest, MissingFileRaisesTheExactTextAndLogsIt) {
    const std::string path = (folder_ / "tqmdm_main.json").string();
    const std::string expected =
        "ComOnFileSystemSerializer: load: Can't open file <" + path + ">: it probably does not exist.";
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    try {
        serializer_.load(path);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), expected);
    }
    // Comparing the whole list also shows that the error was logged once.
    EXPECT_EQ(trace.texts(), std::vector<std::string>{expected});
    EXPECT_THROW(serializer_.load(folder_.string()), std::runtime_error);  // a folder cannot be read
}

TEST_F(LoaderTest, FileGivesTheContainerOfItsJson) {
    const std::string json =
        "{\n  \"TQPRSS_Mnd\": false,\n  \"TQPRSS_Val\": {\"list\": [1, \"a b\"], \"t\": \"x\"}\n}\n";
    IOrvoParamsPtr lf = serializer_.load(file("lf.json", json));
    ASSERT_TRUE(lf != nullptr);
    EXPECT_EQ(compact(lf), R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{"list":[1,"a b"],"t":"x"}})");

    std::string crlf;
    // The line breaks stand between JSON tokens, so turning them into CRLF must not change the
    // container.
    for (char c : json) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(compact(serializer_.load(file("crlf.json", crlf))), compact(lf));

    IOrvoParamsPtr empty = serializer_.load(file("empty-object.json", "{}"));
    ASSERT_TRUE(empty != nullptr);
    EXPECT_EQ(compact(empty), "{}");
}

TEST_F(LoaderTest, ValuesWithoutParamsInterface) {
    // An array loads without an error but gives a null pointer, while a bare text raises a type
    // mismatch. Callers have to expect both outcomes.
    EXPECT_TRUE(serializer_.load(file("array.json", "[1,2]")) == nullptr);
    try {
        serializer_.load(file("text.json", "\"text\""));
        FAIL() << "no COM error";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), DISP_E_TYPEMISMATCH);
    }
}

TEST_F(LoaderTest, TextThatIsNotJsonRaisesRatherThanGivingAnEmptyContainer) {
    EXPECT_THROW(serializer_.load(file("empty.json", "")), JsonParseError);
    EXPECT_THROW(serializer_.load(file("broken.json", "{\"a\":")), JsonParseError);
    // The lock is released on the error paths: an exclusive lock can be taken afterwards.
    EXPECT_TRUE(mutex_.try_lock());
    // The mutex must not be destroyed while it is still locked.
    mutex_.unlock();
}

TEST_F(LoaderTest, LoadProceedsWhileAnotherThreadHoldsTheMutexShared) {
    const std::string path = file("main.json", R"({"a":1})");
    std::promise<void> held;
    std::promise<void> release;
    std::thread reader([&] {
        std::shared_lock<boost::shared_mutex> lock(mutex_);
        held.set_value();
        release.get_future().wait();
    });
    // Waits until the reader really holds the shared lock; otherwise the load could finish first
    // and prove nothing.
    held.get_future().wait();
    auto load = std::async(std::launch::async, [&] { return compact(serializer_.load(path)); });
    // The time limit turns a blocked load into a failed test instead of a hang.
    const bool finished = load.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The reader is released and joined before the assertion, because ASSERT returns on failure
    // and destroying a joinable thread ends the process.
    release.set_value();
    reader.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(load.get(), R"({"a":1})");
}

TEST_F(LoaderTest, LoadWaitsForAnExclusiveHolder) {
    const std::string path = file("main.json", R"({"a":1})");
    std::unique_lock<boost::shared_mutex> exclusive(mutex_);
    // The async policy forces a separate thread; a deferred call would make the wait below report
    // deferred instead of timeout.
    auto load = std::async(std::launch::async, [&] { return compact(serializer_.load(path)); });
    // A slow machine cannot break this check, since a load that has not even started also times
    // out. The proof that the load was merely waiting is its result after the unlock.
    EXPECT_EQ(load.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    exclusive.unlock();
    EXPECT_EQ(load.get(), R"({"a":1})");
}

}  // namespace
}  // namespace bvclient

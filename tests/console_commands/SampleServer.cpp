#include "tests/console_commands/SampleServer.h"

#include "orvoaut/ServerControl.h"
#include "orvoaut/TestSupport.h"
#include "platform/sspi/ThreadIdentity.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace console_test {
namespace {

using rapidjson::Document;
using rapidjson::Value;

// Integers in the seed carry a type tag: 0 becomes {"$vt":"VT_I4","$v":0}.
Value typedInt(int value, Document::AllocatorType& allocator) {
    Value typed(rapidjson::kObjectType);
    typed.AddMember("$vt", "VT_I4", allocator);
    typed.AddMember("$v", value, allocator);
    return typed;
}

void setText(Value& record, const char* name, const std::string& text, Document::AllocatorType& allocator) {
    // Copies the text into the document's allocator, so the string passed in may be a temporary.
    // The named member has to exist already.
    record[name].SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The result points into the array and may dangle once hosts are added. A name that is not found
// throws instead of returning a default.
const Value& hostNamed(const Value& hosts, const char* displayName) {
    for (const Value& host : hosts.GetArray()) {
        if (std::string(host["TQHST_WKS_DN"].GetString()) == displayName) return host;
    }
    throw std::runtime_error(std::string("the seed has no host ") + displayName);
}

// 7 gives "07", which keeps the generated ids at one length.
std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

void writeSeed(const std::filesystem::path& folder) {
    const std::filesystem::path source = SEED_DIR;
    Document seed;
    seed.Parse(quillon_test::readFile(source / "main.json").c_str());
    if (seed.HasParseError()) throw std::runtime_error("the stand-in's main.json does not parse");
    auto& allocator = seed.GetAllocator();

    for (const auto& [id, login] : {std::pair{0, "nobody"}, std::pair{17, "auditor"}}) {
        Value account(rapidjson::kObjectType);
        account.AddMember("id", typedInt(id, allocator), allocator);
        account.AddMember("login", Value(login, allocator), allocator);
        seed["users"].PushBack(account, allocator);
    }

    Value& hosts = seed["hosts"];
    // Deep-copied before the loop, because PushBack may move the array's elements.
    const Value unsorted(hostNamed(hosts, "WKS-006"), allocator);
    for (int i = 1; i <= 39; ++i) {
        Value spare(unsorted, allocator);
        setText(spare, "TQHST_WKS_HOSTNAME", "5a7e0000-0000-4000-a000-0000000000" + twoDigits(i), allocator);
        setText(spare, "TQHST_WKS_DN", "Spare-" + twoDigits(i), allocator);
        // Leaves spare empty, as PushBack takes over its value.
        hosts.PushBack(spare, allocator);
    }

    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    seed.Accept(writer);
    std::ofstream(folder / "main.json", std::ios::binary) << text.GetString();
    // The names are listed one by one, so a further seed file has to be added here to reach the
    // folder. copy_file throws if a source is absent.
    for (const char* file : {"vserver-1.json", "vserver-2.json", "mdm.json", "packages.json"}) {
        std::filesystem::copy_file(source / file, folder / file);
    }
}

}  // namespace

SampleServer::SampleServer()
    : standIn_(L"", [this] {
          setenv("TZ", "UTC", 1);
          // Makes the C library take up the new TZ value.
          tzset();
          // Uses seed_, which is declared before standIn_ and so is built first.
          writeSeed(seed_.path());
          setenv("ORVOAUT_DATA_DIR", seed_.path().c_str(), 1);
          setenv("ORVOAUT_SAMPLE_PASSWORD", kPassword, 1);
          orvoaut::setNow(std::chrono::system_clock::time_point(kNow));
      }) {
    sspi::revertToSelf();
}

// Runs before standIn_ and seed_ are destroyed, in that order, so the folder object is still there
// while standIn_ is torn down.
SampleServer::~SampleServer() {
    // The stand-in reloads its own seed data afterwards (StandInSetUp).
    unsetenv("ORVOAUT_DATA_DIR");
    unsetenv("ORVOAUT_SAMPLE_PASSWORD");
}

}  // namespace console_test

#include "tests/console/commands/SampleServer.h"

#include "orvoaut/testing/ServerControl.h"
#include "orvoaut/testing/TestSupport.h"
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

// The number is wrapped with its type tag, so 17 becomes {"$vt":"VT_I4","$v":17}.
Value typedInt(int value, Document::AllocatorType& allocator) {
    Value typed(rapidjson::kObjectType);
    typed.AddMember("$vt", "VT_I4", allocator);
    typed.AddMember("$v", value, allocator);
    return typed;
}

void setText(Value& record, const char* name, const std::string& text, Document::AllocatorType& allocator) {
    // The allocator overload copies the text, so callers may pass a temporary. The member must
    // already exist, because operator[] does not add one.
    record[name].SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Returns a reference into the array, which a later PushBack may invalidate, so writeSeed
// deep-copies the host before it adds any. An unknown name throws.
const Value& hostNamed(const Value& hosts, const char* displayName) {
    for (const Value& host : hosts.GetArray()) {
        if (std::string(host["TQHST_WKS_DN"].GetString()) == displayName) return host;
    }
    throw std::runtime_error(std::string("the seed has no host ") + displayName);
}

std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

Document readSeed(const std::filesystem::path& file) {
    Document seed;
    seed.Parse(quillon_test::readFile(file).c_str());
    if (seed.HasParseError())
        throw std::runtime_error("the stand-in's " + file.filename().string() + " does not parse");
    return seed;
}

void writeJson(const Document& document, const std::filesystem::path& file) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    document.Accept(writer);
    std::ofstream(file, std::ios::binary) << text.GetString();
}

// The stand-in's mobile devices plus 38 spare agent devices (ids 1101 to 1138, no commands) of the
// main server: 45 devices over all servers; the Windows enrollment file's display name holds "</script>".
void writeMdmSeed(const std::filesystem::path& source, const std::filesystem::path& folder) {
    Document seed = readSeed(source / "mdm.json");
    auto& allocator = seed.GetAllocator();
    Value& devices = seed["servers"][0]["devices"];
    // A deep copy, since PushBack may reallocate the array and leave a reference to devices[2]
    // dangling.
    const Value agent(devices[2], allocator);  // 1003: an agent device of mask 0
    for (int i = 1; i <= 38; ++i) {
        Value spare(agent, allocator);
        spare["Dev_Id"]["$v"].SetInt(1100 + i);
        setText(spare, "Dev_FrName", "Spare-" + twoDigits(i), allocator);
        // PushBack moves the value out of spare, hence a fresh copy in each round.
        devices.PushBack(spare, allocator);
    }
    // A display name that would end a page's script if written as it is.
    setText(seed["enrollmentFiles"][2], "displayName", "Windows installer </script><b>", allocator);
    writeJson(seed, folder / "mdm.json");
}

void writeSeed(const std::filesystem::path& folder) {
    const std::filesystem::path source = SEED_DIR;
    Document seed = readSeed(source / "main.json");
    auto& allocator = seed.GetAllocator();

    for (const auto& [id, login] : {std::pair{0, "nobody"}, std::pair{17, "auditor"}}) {
        Value account(rapidjson::kObjectType);
        account.AddMember("id", typedInt(id, allocator), allocator);
        account.AddMember("login", Value(login, allocator), allocator);
        seed["users"].PushBack(account, allocator);
    }

    Value& hosts = seed["hosts"];
    const Value unsorted(hostNamed(hosts, "WKS-006"), allocator);
    for (int i = 1; i <= 39; ++i) {
        Value spare(unsorted, allocator);
        // The fixed part ends in ten digits, so two more complete the twelve of a GUID's last
        // group.
        setText(spare, "TQHST_WKS_HOSTNAME", "5a7e0000-0000-4000-a000-0000000000" + twoDigits(i), allocator);
        setText(spare, "TQHST_WKS_DN", "Spare-" + twoDigits(i), allocator);
        hosts.PushBack(spare, allocator);
    }

    writeJson(seed, folder / "main.json");
    writeMdmSeed(source, folder);
    // Every other seed file as it is.
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        const auto name = entry.path().filename();
        // These two are already in the folder in extended form, and copying onto an existing file
        // would throw.
        if (name != "main.json" && name != "mdm.json")
            std::filesystem::copy(entry.path(), folder / name, std::filesystem::copy_options::recursive);
    }
}

}  // namespace

// seed_ is declared before standIn_, so the folder object exists when the callback uses it.
SampleServer::SampleServer()
    : standIn_(L"", [this] {
          setenv("TZ", "UTC", 1);
          tzset();
          writeSeed(seed_.path());
          // Set after writeSeed, so the variable names a folder that is already complete.
          setenv("ORVOAUT_DATA_DIR", seed_.path().c_str(), 1);
          setenv("ORVOAUT_SAMPLE_PASSWORD", kPassword, 1);
          orvoaut::setNow(std::chrono::system_clock::time_point(kNow));
      }) {
    sspi::revertToSelf();
}

// The body runs before the members are destroyed, standIn_ first and then seed_, so the variables
// are gone by then and the folder object outlives standIn_.
SampleServer::~SampleServer() {
    // The stand-in reloads its own seed data afterwards (StandInSetUp).
    unsetenv("ORVOAUT_DATA_DIR");
    unsetenv("ORVOAUT_SAMPLE_PASSWORD");
}

}  // namespace console_test

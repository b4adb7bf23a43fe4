// Configuration profiles: import (plist to the settings containers) and export (containers to plist) of
// profiles of 20 to 200 payloads (about 100 KB to 1 MB), beside the bare property-tree read of the same
// document; the refusal of a deeply nested upload; and the merge of stored and imported settings with
// 1,000 items in one section.
// Figures are bytes of property-list text per second.

#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <exception>
#include <map>
#include <sstream>
#include <string>

#include "convert/BVComToXML.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "orvoaut/server/Registration.h"

namespace {

std::string member(const std::string& key, const std::string& element, const std::string& text) {
    return "\t\t\t<key>" + key + "</key>\n\t\t\t<" + element + ">" + text + "</" + element + ">\n";
}

// About 5 KB of payload: common keys, a dozen settings, a proxy dictionary, a list and some byte data.
std::string payload(int i) {
    static const char* const kTypes[] = {"com.apple.wifi.managed",    "com.apple.mail.managed",
                                         "com.apple.vpn.managed",     "com.apple.webClip.managed",
                                         "com.apple.security.pkcs12", "com.apple.ldap.account"};
    const std::string n = std::to_string(i);
    std::string body = "\t\t<dict>\n";
    body += member("PayloadType", "string", kTypes[i % 6]);
    body += "\t\t\t<key>PayloadVersion</key>\n\t\t\t<integer>1</integer>\n";
    body += member("PayloadIdentifier", "string", "com.example.corp.payload." + n);
    body += member("PayloadUUID", "string", "6F0A2B4C-1D3E-4F50-8A9B-" + std::to_string(100000000000 + i));
    body += member("PayloadDisplayName", "string", "Corporate payload number " + n);
    for (int k = 0; k < 12; ++k) {
        body += member("Setting" + std::to_string(k), "string",
                       "Value " + std::to_string(k) + " of payload " + n +
                           " for the corporate devices of the main "
                           "office, building C, floor 3");
    }
    body += "\t\t\t<key>Port</key>\n\t\t\t<integer>" + std::to_string(1000 + i) + "</integer>\n";
    body += "\t\t\t<key>Enabled</key>\n\t\t\t<true/>\n";
    body += "\t\t\t<key>Proxy</key>\n\t\t\t<dict>\n" + member("ProxyServer", "string", "proxy" + n + ".example.com") +
            member("ProxyServerPort", "integer", "8080") + "\t\t\t</dict>\n";
    body += "\t\t\t<key>Domains</key>\n\t\t\t<array>\n";
    for (int k = 0; k < 8; ++k) body += "\t\t\t\t<string>host" + std::to_string(k) + ".example.com</string>\n";
    body += "\t\t\t</array>\n";
    body += "\t\t\t<key>Certificate</key>\n\t\t\t<data>\n";
    for (int line = 0; line < 38; ++line)
        body += "\t\t\tMIIDdzCCAl+gAwIBAgIEbG9jYWwwDQYJKoZIhvcNAQELBQAwbDEQMA4GA1UE\n";
    body += "\t\t\t</data>\n";
    body += member("Password", "string", "p4ss-" + n);
    body += "\t\t</dict>\n";
    return body;
}

std::string profile(int payloads) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>PayloadContent</key>\n\t<array>\n";
    for (int i = 0; i < payloads; ++i) text += payload(i);
    text +=
        "\t</array>\n\t<key>PayloadDisplayName</key>\n\t<string>Corp</string>\n"
        "\t<key>PayloadIdentifier</key>\n\t<string>com.example.corp</string>\n"
        "\t<key>PayloadType</key>\n\t<string>Configuration</string>\n"
        "\t<key>PayloadUUID</key>\n\t<string>9A1C</string>\n"
        "\t<key>PayloadVersion</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n";
    return text;
}

const std::string& profileOf(int payloads) {
    static std::map<int, std::string> profiles;
    auto& text = profiles[payloads];
    if (text.empty()) text = profile(payloads);
    return text;
}

void BM_BarePropertyTreeRead(benchmark::State& state) {
    const std::string& text = profileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        boost::property_tree::ptree tree;
        std::istringstream input(text);
        boost::property_tree::read_xml(input, tree, 0);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["profile_kB"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_BarePropertyTreeRead)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The import without its containers: plist to helper JSON to the section form.
void BM_ImportSectionForm(benchmark::State& state) {
    const std::string& text = profileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bvclient::JsonDocument form = bvclient::plistToSectionForm(text);
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportSectionForm)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The whole import, containers included.
void BM_Import(benchmark::State& state) {
    orvoaut::registerClasses();
    const std::string& text = profileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        _variant_t imported = bvclient::readPlistAsHelperJSON(text);
        benchmark::DoNotOptimize(imported);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Import)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// A hostile upload: arrays nested `levels` deep in PayloadContent behind a declaration that once hid
// them from the depth check, so the import must refuse it, in time that grows with its size only.
// 4,300 levels fill the default request body limit (64 KiB).
void BM_ImportDeepProfile(benchmark::State& state) {
    orvoaut::registerClasses();
    const auto levels = static_cast<size_t>(state.range(0));
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!X [>\n<plist version=\"1.0\"><dict>"
        "<key>PayloadContent</key>";
    for (size_t i = 0; i < levels; ++i) text += "<array>";
    for (size_t i = 0; i < levels; ++i) text += "</array>";
    text += "</dict></plist>\n";
    for (auto _ : state) {
        try {
            _variant_t imported = bvclient::readPlistAsHelperJSON(text);
            benchmark::DoNotOptimize(imported);
        } catch (const std::exception&) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["profile_kB"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_ImportDeepProfile)->Arg(150)->Arg(2000)->Arg(4300)->Unit(benchmark::kMillisecond);

// The costliest upload the depth bound lets through: `nests` arrays each nested 95 deep beside an empty
// payload list, about 1.4 KB a nest (45 fill 64 KiB). The import's time must grow with the size only.
void BM_ImportNestsWithinBound(benchmark::State& state) {
    orvoaut::registerClasses();
    std::string text = profileOf(0);
    std::string nests;
    for (int64_t n = 0; n < state.range(0); ++n) {
        nests += "\t<key>Deep" + std::to_string(n) + "</key>";
        for (int i = 0; i < 95; ++i) nests += "<array>";
        for (int i = 0; i < 95; ++i) nests += "</array>";
        nests += "\n";
    }
    text.insert(text.find("\t<key>PayloadDisplayName"), nests);
    for (auto _ : state) {
        _variant_t imported = bvclient::readPlistAsHelperJSON(text);
        benchmark::DoNotOptimize(imported);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["profile_kB"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_ImportNestsWithinBound)->Arg(11)->Arg(45)->Arg(180)->Unit(benchmark::kMillisecond);

// The export of the imported settings; bytes are those of the profile written.
void BM_Export(benchmark::State& state) {
    orvoaut::registerClasses();
    const _variant_t imported = bvclient::readPlistAsHelperJSON(profileOf(static_cast<int>(state.range(0))));
    IOrvoParamsPtr ios(IOrvoParamsPtr(IOrvoParamsPtr(imported)->GetItem(L"TQPRSS_Val"))->GetItem(L"iOS"));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string xml = bvclient::parametersToXML(ios);
        bytes = xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["profile_kB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_Export)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// Stored and imported settings of one section of 1,000 items (all Wi-Fi), every item paired.
void BM_MergeOneSectionOf1000Items(benchmark::State& state) {
    std::string payloads;
    for (int i = 0; i < 1000; ++i) payloads += payload(6 * i);  // every sixth payload type is Wi-Fi
    std::string text = profileOf(0);
    text.insert(text.find("\t</array>"), payloads);
    const bvclient::JsonDocument stored = bvclient::plistToSectionForm(text);
    const bvclient::JsonDocument imported = bvclient::plistToSectionForm(text);
    for (auto _ : state) {
        bvclient::JsonDocument merged = bvclient::mergeHelperJSONs(stored, imported);
        benchmark::DoNotOptimize(merged);
    }
    state.counters["items"] = 1000;
}
BENCHMARK(BM_MergeOneSectionOf1000Items)->Unit(benchmark::kMillisecond);

}  // namespace

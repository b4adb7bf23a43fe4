// Compact and indented JSON writing and JSON-to-COM reading of a ~1 MB container (10,000 mixed scalars
// under three nesting levels), side by side with RapidJSON's own Writer and Reader on the same data.
// Figures are bytes of JSON text per second.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sstream>
#include <string>

#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/Registration.h"

namespace {

// Times the project's JSON converters against RapidJSON on identical data. A single data set,
// built on first use, holds the COM container, its compact and indented texts, and a RapidJSON
// tree parsed from the compact text. The writer benchmarks turn the container or the tree into
// text, and the reader benchmarks start from the compact text. The benchmarks share the data set
// by const reference, so what one run does must leave it unchanged for the next.
constexpr int kGroups = 10;
constexpr int kSubgroups = 10;
constexpr int kScalars = 100;

// Picks the kind of value from i % 5, so each run of 100 consecutive numbers holds 20 of each
// kind. The products stay within int32_t for this container: the largest is 9995 * 7919 =
// 79,150,405.
_variant_t scalar(int i) {
    switch (i % 5) {
        case 0:
            return _variant_t(int32_t(i * 7919));
        case 1:
            // Adding a third gives fractions with no short decimal form, so number formatting and
            // parsing get long digit strings.
            return _variant_t(i * 0.37 + 1.0 / 3.0);
        case 2:
            // The numbers reaching this case are 2, 7, 12, 17 and so on, alternately even and odd,
            // so true and false take turns.
            return _variant_t(i % 2 == 0);
        case 3:
            // The quotation marks around "main" have to be escaped in JSON, as do the backslashes
            // of the path in the default case.
            return _variant_t(L"Workstation policy value for host " + std::to_wstring(i) +
                              L" in the \"main\" group: real-time protection on, scheduled scan daily at 02:00, "
                              L"updates from the administration server, report every 15 minutes");
        default:
            return _variant_t(L"C:\\Program Files\\Brivane\\Network Agent\\Data\\Hosts\\" + std::to_wstring(i) +
                              L"\\Policies\\Settings\\Workstation\\settings-main-section-current.dat");
    }
}

// 10 groups of 10 subgroups of 100 scalars each.
IOrvoParamsPtr makeContainer() {
    IOrvoParamsPtr root = orvoaut::newParams();
    // Runs on across all subgroups instead of restarting, so scalar names are unique in the whole
    // container: g = 1, s = 2, k = 3 gives n = 1203, a text value since 1203 % 5 is 3.
    int n = 0;
    for (int g = 0; g < kGroups; ++g) {
        IOrvoParamsPtr group = orvoaut::newParams();
        for (int s = 0; s < kSubgroups; ++s) {
            IOrvoParamsPtr sub = orvoaut::newParams();
            for (int k = 0; k < kScalars; ++k, ++n) {
                sub->PutItem(_variant_t(L"TQHST_WKS_PROPERTY_" + std::to_wstring(n)), scalar(n));
            }
            group->PutItem(_variant_t(L"SUBGROUP_" + std::to_wstring(s)), _variant_t(sub));
        }
        root->PutItem(_variant_t(L"GROUP_" + std::to_wstring(g)), _variant_t(group));
    }
    return root;
}

// The members depend on one another: both texts are written from the container, and the tree is
// parsed from the compact text, so the constructor must fill them in this order.
struct Data {
    IOrvoParamsPtr container;
    std::string compact;
    std::string indented;
    rapidjson::Document document;

    Data() {
        orvoaut::registerClasses();
        container = makeContainer();
        std::ostringstream c;
        bvclient::parametersToJSON(c, container);
        compact = c.str();
        std::ostringstream i;
        bvclient::parametersToIndentedJSON(i, container);
        indented = i.str();
        document.Parse<rapidjson::kParseFullPrecisionFlag>(compact.c_str(), compact.size());
    }
};

// The static is constructed once, on the first call. Each benchmark calls this before its loop,
// which keeps the construction out of the timings.
const Data& data() {
    static const Data instance;
    return instance;
}

// The writers append to a caller's stream that lives on, as an answer stream does: its buffer is reused.
void BM_CompactWriter(benchmark::State& state) {
    const Data& d = data();
    std::ostringstream out;
    for (auto _ : state) {
        // Moves the write position back but keeps the contents, so each pass overwrites the text
        // of the one before.
        out.seekp(0);
        bvclient::parametersToJSON(out, d.container);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.compact.size()));
    state.counters["text_kB"] = static_cast<double>(d.compact.size()) / 1024;
}
BENCHMARK(BM_CompactWriter)->Unit(benchmark::kMillisecond);

void BM_RapidJsonWriter(benchmark::State& state) {
    const Data& d = data();
    rapidjson::StringBuffer buffer;
    for (auto _ : state) {
        // Clear drops the text but keeps the allocated memory, matching the reused stream of
        // BM_CompactWriter.
        buffer.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    // Counts the converter's text rather than this buffer, so the two compact writers' rates
    // compare directly as times.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.compact.size()));
}
BENCHMARK(BM_RapidJsonWriter)->Unit(benchmark::kMillisecond);

void BM_IndentedWriter(benchmark::State& state) {
    const Data& d = data();
    std::ostringstream out;
    for (auto _ : state) {
        out.seekp(0);
        bvclient::parametersToIndentedJSON(out, d.container);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.indented.size()));
}
BENCHMARK(BM_IndentedWriter)->Unit(benchmark::kMillisecond);

void BM_RapidJsonPrettyWriter(benchmark::State& state) {
    const Data& d = data();
    size_t bytes = 0;
    rapidjson::StringBuffer buffer;
    for (auto _ : state) {
        buffer.Clear();
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        // RapidJSON indents by four spaces unless told otherwise.
        writer.SetIndent(' ', 2);
        d.document.Accept(writer);
        // The pretty layout has a length of its own, so the rate uses the size actually written,
        // not that of d.indented.
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RapidJsonPrettyWriter)->Unit(benchmark::kMillisecond);

void BM_Reader(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        // The value dies at the end of each pass, so releasing the containers is part of the
        // measured time.
        _variant_t value = bvclient::comFromString(d.compact);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.compact.size()));
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

// The parse alone, into the value tree the conversion walks: the rest of BM_Reader is making the containers.
void BM_ReaderParse(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        bvclient::JsonDocument document;
        // The view only borrows the shared text, which outlives the loop.
        bvclient::parseJson(std::string_view(d.compact), document);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.compact.size()));
}
BENCHMARK(BM_ReaderParse)->Unit(benchmark::kMillisecond);

// RapidJSON's SAX reader with the flags the conversion uses, handing every event to a null handler.
void BM_RapidJsonReader(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        rapidjson::Reader reader;
        // StringStream takes no length and stops at the terminating null that c_str() guarantees.
        // Parsing consumes it, hence a new one for each pass.
        rapidjson::StringStream stream(d.compact.c_str());
        rapidjson::BaseReaderHandler<> handler;
        auto result =
            reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(stream, handler);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.compact.size()));
}
BENCHMARK(BM_RapidJsonReader)->Unit(benchmark::kMillisecond);

// RapidJSON building its own value tree from the same text.
void BM_RapidJsonDocument(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        // A fresh document each pass puts allocating and freeing the tree inside the timing.
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(d.compact.c_str(),
                                                                                                   d.compact.size());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.compact.size()));
}
BENCHMARK(BM_RapidJsonDocument)->Unit(benchmark::kMillisecond);

}  // namespace

// The common JSON answer of a large host listing (10,000 rows of the 13-field host template),
// side by side with RapidJSON's PrettyWriter on the same document.

#include "console/iBVCommand.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "records/AttributeLists.h"
#include "records/FormattedJsonWriter.h"

#include <benchmark/benchmark.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <sstream>

namespace {

// Builds one command full of synthetic host rows, then times the steps from those rows to JSON
// text, both together and apart. The benchmarks share a single Fixture, which holds the command, a
// finished answer document and the byte size of one whole answer. The whole-answer and
// document-building runs start again from the rows, while the two writer runs only read the
// finished document. Nothing may change the rows or that document between runs, or the timings
// would no longer describe the same data.
constexpr int kRows = 10000;

class HostListCommand : public iBVCommand {
public:
    // Fills the inherited rows once, so making the sample data stays out of the timed loops.
    explicit HostListCommand(cgictl::CGI* request) : iBVCommand(request) {
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) rows.push_back(hostRow(i));
    }
    const std::vector<iBVData>& rowsForBench() const { return rows; }

private:
    // Starts from the listing's field template and fills in texts that depend only on i, so every
    // run sees the same data.
    static iBVData hostRow(int i) {
        iBVData row = getHostListFields();
        const std::wstring n = std::to_wstring(i);
        row.param(L"TQHST_WKS_HOSTNAME").text = L"3f2a9c1e-" + n + L"-4b7d-9e21-0c5d8a6f" + n;
        // The accented letter takes two bytes in UTF-8 and the quotes need escaping in JSON, so
        // each row exercises both. The hex escape ends at the q; a following letter from a to f
        // would be read as part of it.
        row.param(L"TQHST_WKS_DN").text = L"WORKSTATION-" + n + L" (\x00c9quipe \"Nord\")";
        row.param(L"TQHST_WKS_STATUS_ID").text = std::to_wstring(i % 3);
        row.param(L"TQHST_WKS_STATUS_MASK").text = L"100000000110";
        // The last two parts are i split by 256: row 9999 gives 39 and 15, so 10.0.39.15.
        row.param(L"TQHST_WKS_IP_LONG").text =
            L"10.0." + std::to_wstring(i / 256 % 256) + L"." + std::to_wstring(i % 256);
        row.param(L"TQHST_WKS_WINDOMAIN").text = L"CORP";
        row.param(L"TQHST_WKS_VIRUS_COUNT").text = std::to_wstring(i % 5);
        row.param(L"TQHST_WKS_RTP_STATE").text = L"5";
        row.param(L"TQHST_WKS_LAST_UPDATE").text = std::to_wstring(1700000000 + i);
        row.param(L"TQHST_WKS_RTP_AV_BASES_TIME").text = std::to_wstring(1700003600 + i);
        row.param(L"TQHST_INACT_BASES_PRESENT").text = L"0";
        row.param(L"TQHST_WKS_FROM_UNASSIGNED").text = L"0";
        row.param(L"TQHST_WKS_STATUS").text = L"10";
        return row;
    }
};

struct Fixture {
    Fixture() {
        // Set before getAction is called below; the command was built earlier and holds only a
        // pointer to the request.
        request.paramMap["action"] = {"getHosts"};
        bvjson::Object object(document, document.GetAllocator());
        object.appendString(L"action", command.getAction());
        command.AddResponseData(object, false);
        std::ostringstream out;
        command.writeAnswer(out);
        // Taken from one untimed answer; the whole-answer benchmarks multiply it by their
        // iterations to get a byte rate.
        answerBytes = static_cast<int64_t>(out.str().size());
    }
    // Must stay declared before the command: members are built in this order, and the command is
    // given this one's address.
    cgictl::CGI request;
    HostListCommand command{&request};
    bvjson::Document document{rapidjson::kObjectType};
    int64_t answerBytes = 0;
};

// Built on the first call. The benchmarks call it ahead of their loops, which keeps that cost out
// of the timing.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The whole answer: rows to JSON values, formatted text, head, stream.
void BM_CommandWriteAnswer(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // A new stream each time, as a reused one would keep growing with every answer.
        std::ostringstream out;
        f.command.writeAnswer(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * f.answerBytes);
}
BENCHMARK(BM_CommandWriteAnswer)->Unit(benchmark::kMillisecond);

// Building the answer document alone (rows to JSON values).
void BM_BuildAnswerDocument(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // A new document per iteration, so allocating and releasing its memory counts in the time.
        bvjson::Document document(rapidjson::kObjectType);
        bvjson::Object object(document, document.GetAllocator());
        object.appendString(L"action", L"getHosts");
        f.command.AddResponseData(object, false);
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_BuildAnswerDocument)->Unit(benchmark::kMillisecond);

// The formatted writer alone over the finished answer document.
void BM_FormattedWriter(benchmark::State& state) {
    Fixture& f = fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = bvjson::formattedText(f.document);
        // Every pass formats the same document, so the size left by the last one holds for all of
        // them.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FormattedWriter)->Unit(benchmark::kMillisecond);

// RapidJSON's PrettyWriter (four blanks) on the same document, wide values encoded to UTF-8.
void BM_RapidJsonPrettyWriter(benchmark::State& state) {
    Fixture& f = fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        // Reads strings in the document's own encoding and writes UTF-8, so the conversion is part
        // of the measured time.
        rapidjson::PrettyWriter<rapidjson::StringBuffer, bvjson::Encoding, rapidjson::UTF8<>> writer(buffer);
        writer.SetIndent(' ', 4);
        f.document.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RapidJsonPrettyWriter)->Unit(benchmark::kMillisecond);

// The same answer made by RapidJSON alone, for the whole road: the rows' wide texts into a UTF-8
// document, PrettyWriter (four blanks) into a string stream after the head.
void BM_RapidJsonWholeAnswer(benchmark::State& state) {
    Fixture& f = fixture();
    const std::vector<iBVData>& rows = f.command.rowsForBench();
    for (auto _ : state) {
        rapidjson::Document document(rapidjson::kObjectType);
        auto& allocator = document.GetAllocator();
        document.AddMember("action", "getHosts", allocator);
        rapidjson::Value data(rapidjson::kArrayType);
        data.Reserve(static_cast<rapidjson::SizeType>(rows.size()), allocator);
        std::string name;
        std::string text;
        for (const iBVData& row : rows) {
            rapidjson::Value object(rapidjson::kObjectType);
            for (const auto& [fieldName, field] : row.fields()) {
                // Both strings are reused from field to field, which is why the values below are
                // made with the allocator: that form copies the text into the document.
                convertWideToUtf8(fieldName, name);
                convertWideToUtf8(field.text, text);
                object.AddMember(
                    rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                    rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
            }
            // Moves the row into the array and leaves object null; no deep copy is made.
            data.PushBack(object, allocator);
        }
        document.AddMember("data", data, allocator);
        std::ostringstream out;
        out << "Content-Type: application/json\r\n\r\n";
        rapidjson::OStreamWrapper stream(out);
        rapidjson::PrettyWriter<rapidjson::OStreamWrapper> writer(stream);
        writer.SetIndent(' ', 4);
        document.Accept(writer);
        benchmark::DoNotOptimize(out);
    }
    // Uses the byte count of the command's answer, not of this text, so the two whole-answer rates
    // differ only by time.
    state.SetBytesProcessed(state.iterations() * f.answerBytes);
}
BENCHMARK(BM_RapidJsonWholeAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

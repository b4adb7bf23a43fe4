// Rendering a report page: report data of 0, 1,000 and 10,000 rows (three columns, the stand-in's data format)
// with the shipped export and page stylesheets, the stylesheet's parse and compile included in every render.
// BM_StylesheetCompile measures that parse and compile alone, so the transformation's own share is the
// difference. With REPORT_BENCH_FOLDER set the data files are written there and kept, for xsltproc to
// transform the same files (run-report-bench.sh).

#include "console/ReportRendering.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A throw-away report folder holding data<rows>.xml for each size.
class ReportFolder {
public:
    ReportFolder() {
        if (const char* kept = std::getenv("REPORT_BENCH_FOLDER"); kept && *kept) {
            path_ = kept;
            keep_ = true;
            std::filesystem::create_directories(path_);
        } else {
            std::string pattern = (std::filesystem::temp_directory_path() / "report-bench-XXXXXX").string();
            path_ = mkdtemp(pattern.data());
        }
        for (int rows : {0, 1000, 10000}) write(rows);
    }
    ~ReportFolder() {
        if (!keep_) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    void write(int rows) {
        std::ofstream out(path_ + "/data" + std::to_string(rows) + ".xml", std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report id=\"" << rows
            << "\" type=\"1\" name=\"Protection status of hosts\">\n  <columns>\n"
               "    <column name=\"TQHST_WKS_DN\"/>\n    <column name=\"TQHST_WKS_HOSTNAME\"/>\n"
               "    <column name=\"TQHST_WKS_STATUS_ID\"/>\n  </columns>\n  <rows>\n";
        for (int i = 0; i < rows; ++i)
            out << "    <row><cell name=\"TQHST_WKS_DN\">WKS-" << i << "</cell><cell name=\"TQHST_WKS_HOSTNAME\">1a2b"
                << i << "-0000-4000-a000-000000100000</cell><cell name=\"TQHST_WKS_STATUS_ID\">" << i % 3
                << "</cell></row>\n";
        out << "  </rows>\n  <summary column=\"TQHST_WKS_STATUS_ID\">\n";
        for (int s = 0; s < 3; ++s) out << "    <count value=\"" << s << "\">" << (rows + 2 - s) / 3 << "</count>\n";
        out << "  </summary>\n</report>\n";
    }
    std::string path_;
    bool keep_ = false;
};

const ReportFolder& folder() {
    static const ReportFolder reports;
    return reports;
}

void BM_RenderExport(benchmark::State& state) {
    const std::string id = std::to_string(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(renderReportHTML(folder().path(), id, SHARE_DIR, true));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderExport)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RenderPage(benchmark::State& state) {
    const std::string id = std::to_string(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(renderReportHTML(folder().path(), id, SHARE_DIR, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderPage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StylesheetCompile(benchmark::State& state) {
    const std::string path = std::string(SHARE_DIR) + "/common_report.xsl";
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
        xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
        benchmark::DoNotOptimize(style);
        xsltFreeStylesheet(style);
    }
}
BENCHMARK(BM_StylesheetCompile)->Unit(benchmark::kMicrosecond);

}  // namespace

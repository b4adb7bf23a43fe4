/*
 * Lays a report out as a PDF in memory and, if asked, puts it on disk. reportPdf drives a Writer,
 * which keeps the current page and the height of the next line, moves down line by line and starts
 * a new page when the room runs out. libharu's errors do not interrupt the drawing: onError
 * records the first in a Failure, which is checked once the bytes have been read back.
 * writeReportPdf turns exceptions into a reason text and writes the bytes to a temporary file that
 * it then renames.
 */
#include "orvoaut/server/ReportPdf.h"

#include <fcntl.h>
#include <hpdf.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/com/Bstr.h"

namespace orvoaut {
namespace {

// Lengths are in points, 1/72 inch, the unit of PDF pages.
constexpr float kMargin = 40;
constexpr float kTitleSize = 16;
constexpr float kCellSize = 9;
constexpr float kLine = 13;

// The first libharu error of a document (libharu reports through this hook and goes on).
struct Failure {
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = 0;
};

void onError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
    auto* failure = static_cast<Failure*>(data);
    // Later errors are often mere results of the first, so the first is the one kept.
    if (failure->error == HPDF_OK) *failure = Failure{error, detail};
}

struct DocFree {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using Document = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree>;

struct IconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Text in Windows-1252, the base fonts' encoding; what it lacks becomes "?".
std::string winAnsi(const std::wstring& text) {
    const std::string utf8 = qcom::toUtf8(text);
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no Windows-1252 conversion");
    const std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose> closer(cd);
    std::string out;
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char buffer[256];
    // Each turn converts up to one buffer of output; iconv moves `in` and `inLeft` past what it
    // has used, so the next turn goes on from there.
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, to - buffer);
        // E2BIG means just that the buffer is full: its bytes are already in `out`, and the loop
        // goes on with an empty one.
        if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A character the encoding lacks (or a broken sequence): skip it whole.
        out += '?';
        // Steps over the first byte, then over the continuation bytes (binary 10xxxxxx), so that a
        // character of two bytes such as D0 96 gives one "?" and not two.
        ++in;
        --inLeft;
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) ++in, --inLeft;
    }
    // Control characters have no glyph.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

// The longest start of `text` that fits `width` at the page's current font.
std::string fitted(HPDF_Page page, const std::string& text, float width) {
    // Cutting byte by byte cannot split a character, since Windows-1252 uses one byte for each.
    std::string out = text;
    while (!out.empty() && HPDF_Page_TextWidth(page, out.c_str()) > width) out.pop_back();
    return out;
}

class Writer {
public:
    Writer(HPDF_Doc doc, size_t columns)
        : doc_(doc),
          regular_(HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding")),
          bold_(HPDF_GetFont(doc, "Helvetica-Bold", "WinAnsiEncoding")),
          columns_(columns == 0 ? 1 : columns) {}

    void title(const std::wstring& text) {
        newPage();
        // The font belongs to the page and must be set before fitted, which measures with it.
        HPDF_Page_SetFontAndSize(page_, bold_, kTitleSize);
        show(kMargin, fitted(page_, winAnsi(text), width()));
        y_ -= kLine;
    }

    void row(const std::vector<std::wstring>& cells, bool head) {
        // Starts a new page when the line would sit below 53 points. On A4 the first table line is
        // at about 772.9, so 56 lines fit under the title, the head included.
        if (y_ < kMargin + kLine) newPage();
        HPDF_Page_SetFontAndSize(page_, head ? bold_ : regular_, kCellSize);
        const float cell = width() / static_cast<float>(columns_);
        // Cells beyond the column count are dropped, and missing ones leave their place blank.
        // With three columns a cell is about 171.8 points wide and its text is cut to 167.8, which
        // leaves a gap before the next.
        for (size_t i = 0; i < cells.size() && i < columns_; ++i)
            show(kMargin + cell * static_cast<float>(i), fitted(page_, winAnsi(cells[i]), cell - 4));
        y_ -= kLine;
    }

private:
    void newPage() {
        page_ = HPDF_AddPage(doc_);
        HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        // PDF heights count from the bottom of the page, so y_ starts near the top and shrinks
        // with each line.
        y_ = HPDF_Page_GetHeight(page_) - kMargin - kTitleSize;
    }
    float width() const { return HPDF_Page_GetWidth(page_) - 2 * kMargin; }
    void show(float x, const std::string& text) {
        HPDF_Page_BeginText(page_);
        HPDF_Page_TextOut(page_, x, y_, text.c_str());
        HPDF_Page_EndText(page_);
    }

    HPDF_Doc doc_;
    HPDF_Font regular_;
    HPDF_Font bold_;
    size_t columns_;
    HPDF_Page page_ = nullptr;
    float y_ = 0;
};

}  // namespace

std::string reportPdf(const ReportTable& table) {
    // Declared before the document, so that it outlives it: libharu holds its address for the
    // error hook.
    Failure failure;
    const Document doc(HPDF_New(onError, &failure));
    if (!doc) throw std::runtime_error("libharu cannot make a document");
    HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
    Writer writer(doc.get(), table.columns.size());
    writer.title(table.title);
    writer.row(table.columns, true);
    for (const auto& row : table.rows) writer.row(row, false);
    HPDF_SaveToStream(doc.get());
    std::string bytes(HPDF_GetStreamSize(doc.get()), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    if (failure.error != HPDF_OK)
        throw std::runtime_error("libharu error " + std::to_string(failure.error) + "/" +
                                 std::to_string(failure.detail));
    bytes.resize(size);
    return bytes;
}

std::string writeReportPdf(const std::string& path, const ReportTable& table) {
    std::string bytes;
    // The bytes are made before any file is opened, so a failed report leaves the disk untouched.
    try {
        bytes = reportPdf(table);
    } catch (const std::exception& e) {
        return e.what();
    }
    std::string part = path + ".XXXXXX";
    // mkstemp replaces the X's inside `part`, which from here on holds the real name. The file
    // lies in the target's folder, so the rename stays within one file system.
    const int fd = mkstemp(part.data());
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped and retries
    // after a signal.
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // mkstemp makes the file for its owner only; a report is read like any other file of the folder.
    const bool readable = fchmod(fd, 0644) == 0;
    // Closed whatever happened before, so the descriptor does not leak; an error reported only at
    // closing also counts as a failed write.
    const bool closed = close(fd) == 0;
    if (written == bytes.size() && readable && closed && std::rename(part.c_str(), path.c_str()) == 0) return "";
    // Read before std::remove, which may change errno.
    const std::string reason = std::strerror(errno);
    std::remove(part.c_str());
    return "cannot write " + path + ": " + reason;
}

}  // namespace orvoaut

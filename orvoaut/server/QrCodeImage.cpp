/*
 * Turns a text into a QR code and the code into a grayscale PNG held in memory. qrCodePng has
 * libqrencode make the module matrix, pixelRows enlarges it into rows of pixels, and libpng sends
 * the encoded file piece by piece to appendBytes, which collects it in the result vector. A
 * failure at any of the checked steps gives no value instead of an exception.
 */
#include "orvoaut/server/QrCodeImage.h"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace orvoaut {
namespace {

constexpr int kQuietZone = 4;

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// A libpng write structure with its info, destroyed together.
class PngWriter {
public:
    PngWriter() : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)) {
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
    // A copy would destroy the same libpng structures a second time.
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    bool ready() const { return png_ && info_; }
    png_structp png() { return png_; }
    png_infop info() { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Gray rows of the code: one byte per pixel, 0 for a dark module.
std::vector<std::vector<png_byte>> pixelRows(const QRcode& code, int scale) {
    const int modules = code.width + 2 * kQuietZone;
    const int pixels = modules * scale;
    // The image starts all white, so the quiet zone needs no drawing and the loops below paint
    // just the dark modules.
    std::vector<std::vector<png_byte>> rows(size_t(pixels), std::vector<png_byte>(size_t(pixels), 0xFF));
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x) {
            // libqrencode keeps the colour in the lowest bit of each module's byte; the other bits
            // tell what kind of module it is.
            if (!(code.data[y * code.width + x] & 1)) continue;
            // Paints one module as a scale x scale square: at scale 7, module (0, 0) covers pixels
            // 28 to 34 both ways.
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    rows[size_t((y + kQuietZone) * scale + dy)][size_t((x + kQuietZone) * scale + dx)] = 0;
        }
    return rows;
}

}  // namespace

std::optional<std::vector<uint8_t>> qrCodePng(const std::string& text, int side, int level) {
    if (text.empty() || side < 1 || side > 4096 || level < 0 || level > 3) return std::nullopt;
    // The length is passed along, so a zero byte does not end the text; version 0 lets the library
    // pick the smallest code that fits.
    const std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(
        int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, static_cast<QRecLevel>(level)));
    if (!code) return std::nullopt;
    const int modules = code->width + 2 * kQuietZone;
    // Division rounded up: a code 21 modules wide has 29 with its quiet zone, so side 200 gives
    // 228 / 29 = 7 and an image of 203 pixels.
    const int scale = std::max(1, (side + modules - 1) / modules);
    std::vector<std::vector<png_byte>> rows = pixelRows(*code, scale);
    // libpng wants an array of row pointers; they point into `rows`, which must stay unchanged
    // until the image is written.
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());

    std::vector<uint8_t> out;
    PngWriter writer;
    if (!writer.ready()) return std::nullopt;
    // libpng reports its errors by longjmp; nothing with a destructor lives between here and the calls.
    if (setjmp(png_jmpbuf(writer.png()))) return std::nullopt;
    png_set_write_fn(writer.png(), &out, appendBytes, nullptr);
    const auto pixels = png_uint_32(modules * scale);
    png_set_IHDR(writer.png(), writer.info(), pixels, pixels, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(writer.png(), writer.info(), pointers.data());
    png_write_png(writer.png(), writer.info(), PNG_TRANSFORM_IDENTITY, nullptr);
    return out;
}

}  // namespace orvoaut

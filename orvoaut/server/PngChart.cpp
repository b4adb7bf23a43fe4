/*
 * Draws a bar chart into an RGB buffer in memory and writes it to disk as a PNG. The values become
 * either one stacked band or separate columns inside a border. The image is encoded into a side
 * file that is renamed to the final path once complete, and an empty string means success.
 */
#include "orvoaut/server/PngChart.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

namespace orvoaut {
namespace {

using Image = std::vector<unsigned char>;  // RGB rows

// The right and bottom edges are exclusive and nothing is clipped, so callers must keep the
// rectangle inside the image.
void fill(Image& image, int width, int x0, int y0, int x1, int y1, unsigned colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            unsigned char* p = &image[(size_t(y) * width + x) * 3];
            p[0] = (colour >> 16) & 0xFF;
            p[1] = (colour >> 8) & 0xFF;
            p[2] = colour & 0xFF;
        }
}

Image draw(int width, int height, const std::vector<double>& values, bool stacked) {
    Image image(size_t(width) * height * 3, 0xFF);
    // At least one pixel: a 400 by 200 chart gets 200 / 50 = 4, a 30 by 30 one gets 1.
    const int border = std::max(1, std::min(width, height) / 50);
    fill(image, width, 0, 0, width, border, kChartColours[0]);
    fill(image, width, 0, height - border, width, height, kChartColours[0]);
    fill(image, width, 0, 0, border, height, kChartColours[0]);
    fill(image, width, width - border, 0, width, height, kChartColours[0]);
    const int left = border, right = width - border, top = border, bottom = height - border;
    if (values.empty() || right <= left || bottom <= top) return image;
    const auto colour = [](size_t i) { return kChartColours[1 + i % 5]; };
    if (stacked) {
        const double total = std::accumulate(values.begin(), values.end(), 0.0);
        double at = 0;
        // A total of zero or less draws no segments, which also avoids dividing by zero. With
        // values 1 and 3 and a plot from 4 to 396, the segments are 4 to 102 and 102 to 396.
        for (size_t i = 0; i < values.size() && total > 0; ++i) {
            const int x0 = left + int((right - left) * at / total);
            at += std::max(0.0, values[i]);
            const int x1 = left + int((right - left) * at / total);
            fill(image, width, x0, top, std::min(x1, right), bottom, colour(i));
        }
        return image;
    }
    // The floor of 1.0 keeps the division below valid when all values are zero or negative.
    const double peak = std::max(1.0, *std::max_element(values.begin(), values.end()));
    // Four values across 392 pixels give slots of 98 with gaps of 12 on each side, so the first
    // bar runs from 16 to 90.
    const int slot = std::max(1, (right - left) / int(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        const int x0 = left + int(i) * slot + slot / 8;
        const int x1 = std::min(right, left + int(i + 1) * slot - slot / 8);
        const int h = int((bottom - top) * std::max(0.0, values[i]) / peak);
        if (x1 > x0) fill(image, width, x0, bottom - h, x1, bottom, colour(i));
    }
    return image;
}

struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string encode(FILE* file, int width, int height, const Image& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return "no PNG writer";
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(height);
    // libpng reports errors by jumping back here with a nonzero result; rows is built before this
    // point so that it is still destroyed normally.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "the PNG could not be encoded";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(&image[size_t(y) * width * 3]);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return "";
}

}  // namespace

std::string writeChartPng(const std::string& path, int width, int height, const std::vector<double>& values,
                          bool stacked) {
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return "the chart size is out of range";
    const Image image = draw(width, height, values, stacked);
    const std::string part = path + ".part";
    std::string failure;
    {
        std::unique_ptr<FILE, FileClose> file(std::fopen(part.c_str(), "wb"));
        if (!file) return std::string("cannot write ") + path + ": " + std::strerror(errno);
        failure = encode(file.get(), width, height, image);
        // Flushing here surfaces write errors, such as a full disk, before the rename.
        if (failure.empty() && std::fflush(file.get()) != 0) failure = std::strerror(errno);
    }
    // The inner block has closed the file by now. A failure before this leaves an existing chart
    // at path untouched.
    if (failure.empty() && std::rename(part.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
    if (!failure.empty()) std::remove(part.c_str());
    return failure;
}

}  // namespace orvoaut

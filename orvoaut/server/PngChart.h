#pragma once
// Charts of the stand-in's reports and dashboards as PNG files (libpng), internal.

#include <string>
#include <vector>

namespace orvoaut {

// The dashboard's six colours, 0xRRGGBB, in order: the background frame first, then the series.
inline constexpr unsigned kChartColours[6] = {0xBABABA, 0x3E4EDB, 0x35C3F2, 0xCB9A30, 0x45A031, 0x3040B1};

// Writes a width x height RGB chart of the values at `path`: bars (stacked false) or one stacked share
// strip (stacked true), series i in colour 1 + i % 5, on a white ground framed in colour 0. The file is
// written beside its name and renamed into place, so a failure leaves no half-written file. Returns an
// empty text on success, else the reason. Sizes must be 1..4096.
std::string writeChartPng(const std::string& path, int width, int height, const std::vector<double>& values,
                          bool stacked);

}  // namespace orvoaut

#pragma once
// The stand-in's QR code drawing (libqrencode, libpng): `text` (UTF-8) encoded in 8-bit mode as a
// black-on-white PNG. `side` is the image's least width and height in pixels: each module is drawn as
// the smallest whole number of pixels that reaches it (at least 1), with a quiet zone of 4 modules.
// `level` is the error-correction level, 0 (L) to 3 (H).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvoaut {

// The PNG bytes; none when the text is empty, does not fit a QR code at that level, or the side or
// level is out of range.
std::optional<std::vector<uint8_t>> qrCodePng(const std::string& text, int side, int level);

}  // namespace orvoaut

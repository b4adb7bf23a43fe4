/*
 * Converts between raw bytes and their text forms. One hexadecimal parser serves both the raising
 * and the quiet conversion, which differ only in how they report a problem, and its digit table
 * also drives URL decoding. Base64 moves 24 bits at a time between three bytes and four
 * characters, with the short last group handled separately. MD5 text is the OpenSSL digest passed
 * through the upper-case hexadecimal writer.
 */
#include "frame/Encoding.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "frame/TextConversion.h"
#include "trace/Log.h"

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value 0..15 of a hexadecimal digit, 255 for every other byte.
constexpr std::array<uint8_t, 256> makeHexTable() {
    // Built at compile time. 255 can mark a non-digit because real values end at 15.
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = 255;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<uint8_t>(10 + i);
        table['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kHexValue = makeHexTable();

// The cast keeps bytes from 0x80 up inside the table; a signed char would index before its start.
uint8_t hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// Position of c in the base64 alphabet, or -1.
int base64Value(char c) {
    // These ranges must mirror the order of kBase64Alphabet, or decoding no longer reverses
    // encoding. "=" is in none of them and gives -1, which ends a decode.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

enum class HexProblem { None, OddLength, BadPair };

// Parses `text`; on a bad pair `badAt` is the offset of that pair.
HexProblem parseHex(const std::string& text, std::vector<uint8_t>& out, std::size_t& badAt) {
    // Cleared before the length check, so that an odd length also leaves out empty.
    out.clear();
    if (text.size() % 2 != 0) {
        return HexProblem::OddLength;
    }
    // The prefix is two characters long, so the even-length check above holds with or without it.
    // Only a lower-case "x" counts: "0X12" fails as a bad pair at offset 0. "0x" alone gives no
    // bytes and no error.
    const std::size_t start = text.rfind("0x", 0) == 0 ? 2 : 0;
    out.reserve((text.size() - start) / 2);
    for (std::size_t i = start; i < text.size(); i += 2) {
        const uint8_t high = hexValue(text[i]);
        const uint8_t low = hexValue(text[i + 1]);
        if (high == 255 || low == 255) {
            out.clear();
            // The offset counts the prefix: for "0x12zz" it is 4, and hexToBytes quotes "zz" in
            // its error.
            badAt = i;
            return HexProblem::BadPair;
        }
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return HexProblem::None;
}

[[noreturn]] void raiseHexError(const std::string& message) {
    QLOG_TEXT(cctrace::Level::Error) << message;
    throw std::runtime_error(message);
}

}  // namespace

std::string urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // An escape needs three characters, so the loop stops when fewer than three remain and the
    // append below copies them as they are. Decoded bytes are not looked at again: "%2541" gives
    // "%41", not "A".
    while (i + 2 < text.size()) {
        if (text[i] == '%' && hexValue(text[i + 1]) != 255 && hexValue(text[i + 2]) != 255) {
            out += static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 3;
        } else {
            out += text[i];
            ++i;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string base64Encode(const unsigned char* bytes, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t group = length - i < 3 ? length - i : 3;
        // The bytes fill 24 bits from the top and missing ones stay zero. For the single byte 0x4D
        // bits is 0x4D0000; the top two groups are 19 and 16, giving "TQ" and then "==".
        uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16;
        if (group > 1) bits |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (group > 2) bits |= bytes[i + 2];
        out += kBase64Alphabet[(bits >> 18) & 0x3F];
        out += kBase64Alphabet[(bits >> 12) & 0x3F];
        out += group > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=';
        out += group > 2 ? kBase64Alphabet[bits & 0x3F] : '=';
    }
    return out;
}

std::string base64Decode(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = base64Value(c);
        if (value < 0) {
            break;
        }
        bits = bits << 6 | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are padding: "TQ" gives 0x4D0, and shifting
    // by 4 leaves 0x4D. Three carry 18 bits with 2 of padding. A single left-over character holds
    // only 6 bits, less than a byte, and is dropped.
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

bool tryHexToBytes(const std::string& text, std::vector<uint8_t>& out) {
    std::size_t badAt = 0;
    return parseHex(text, out, badAt) == HexProblem::None;
}

std::vector<uint8_t> hexToBytes(const std::string& text) {
    std::vector<uint8_t> out;
    std::size_t badAt = 0;
    // The first two cases need no break because raiseHexError never returns.
    switch (parseHex(text, out, badAt)) {
        case HexProblem::OddLength:
            raiseHexError("Can't convert hex string to byte sequence: string " + text +
                          " must contain even number of characters to be converted to byte sequence");
        case HexProblem::BadPair:
            raiseHexError("Can't convert hex string to byte sequence: cannot read value from " + text.substr(badAt) +
                          " from an input string.");
        case HexProblem::None:
            break;
    }
    return out;
}

std::vector<uint8_t> hexToBytes(const std::wstring& text) { return hexToBytes(toUtf8(text)); }

void hexDump(std::size_t length, const unsigned char* bytes) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t offset = 0; offset < length; offset += 16) {
        const std::size_t count = length - offset < 16 ? length - offset : 16;
        char head[24];
        // Even a 16-digit offset with two blanks and the terminator takes 19 characters, so it
        // fits head.
        std::snprintf(head, sizeof head, "%04zx  ", offset);
        std::string row = head;
        for (std::size_t i = 0; i < count; ++i) {
            row += digits[bytes[offset + i] >> 4];
            row += digits[bytes[offset + i] & 0x0F];
            row += i == 7 ? ':' : ' ';
        }
        // Each byte takes three columns, so a last row of 5 bytes gets 33 blanks and its
        // characters line up with those of the rows above.
        row.append(3 * (16 - count), ' ');
        row += ' ';
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char c = bytes[offset + i];
            row += c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
        }
        QLOG_DEBUG << "Hex Dump: {" << row << "}";
    }
}

std::string upperHex(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

void md5Hex(const unsigned char* bytes, std::size_t length, std::string& out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Cleared first, so a failed digest leaves out empty and not with its old text. For the same
    // reason bytes must not point into out.
    out.clear();
    if (EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    out = upperHex(digest, digestLength);
}

std::string md5HexOfString(const std::string& text) {
    std::string out;
    md5Hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return out;
}

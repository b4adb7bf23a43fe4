#pragma once
// URL decoding, base64, hexadecimal and MD5 text. Thread-safe; none keeps state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Replaces every "%" followed by two hexadecimal digits by that byte; everything else, "+" included,
// is copied unchanged.
std::string urlDecode(const std::string& text);

// Standard base64 (RFC 4648 alphabet, "=" padding), no line breaks.
std::string base64Encode(const unsigned char* bytes, std::size_t length);
// Decodes from the start and stops silently at the end, at the first "=" or at the first character
// outside the alphabet; a final group of 2 or 3 characters gives 1 or 2 bytes. May hold zero bytes.
std::string base64Decode(const std::string& text);

// Two hexadecimal digits (either case) per byte after an optional leading "0x". An odd length or an
// unreadable pair is logged at Error level and raised as std::runtime_error; both texts quote the input,
// so never pass a secret here (see tryHexToBytes).
std::vector<uint8_t> hexToBytes(const std::string& text);
std::vector<uint8_t> hexToBytes(const std::wstring& text);

// The same parse without logging or raising: false (out emptied) on an odd length or a bad pair.
bool tryHexToBytes(const std::string& text, std::vector<uint8_t>& out);

// Two upper-case hexadecimal digits per byte.
std::string upperHex(const unsigned char* bytes, std::size_t length);

// Writes the bytes as Debug lines "Hex Dump: {<offset>  <16 hex bytes> <characters>}".
void hexDump(std::size_t length, const unsigned char* bytes);

// MD5 (RFC 1321) as 32 upper-case hexadecimal digits; out is replaced.
void md5Hex(const unsigned char* bytes, std::size_t length, std::string& out);
std::string md5HexOfString(const std::string& text);

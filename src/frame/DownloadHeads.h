#pragma once
// The parts of the head lines of file answers that depend on the browser. Neither function raises.

#include <string>

// The file-name part of "Content-Disposition: attachment; <part>", by user agent:
// "Chrome": filename=<UTF-8 name>; "MSIE": filename="<URL-escaped name>"; "Safari": filename=<UTF-8 name>;
// any other: filename="<UTF-8 name>". Line breaks in the name become "_". When the name cannot be
// converted, filename=<fallback>.
std::string getContentDispositionFileName(const std::wstring& name, const std::string& fallback,
                                          const std::string& userAgent);

// The content type of an enrollment package: "application/x-apple-aspen-config" for "iPhone" or
// "Macintosh", "application/vnd.android.package-archive" for "Android", else "application/exe".
std::string getMDMPackageName(const std::string& userAgent);

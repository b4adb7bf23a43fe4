#pragma once

#include <string>

namespace cgictl {

struct CGI;
class IRequestSource;

// Turns the trimmed text of one request variable into parameters of `record`; true on success.
using HeaderExtractor = bool (*)(const std::string& text, CGI& record);

// Fetches the request variable `variableName`, trims white space and hands a non-blank text to
// `extractor`. False when the variable is absent, blank or could not be fetched; otherwise the
// extractor's result. An exception raised by the extractor passes out.
bool extractParameters(CGI& record, const IRequestSource& request, const char* variableName, HeaderExtractor extractor);

// "SID": the 32 letters or digits of the cookie named SID, wherever it stands in the cookie text.
// Always true; writes nothing when the cookie is absent or malformed.
bool extract_SID(const std::string& text, CGI& record);
// "HTTP_AUTHORIZATION": the text. Always true. The text is never traced.
bool extract_Authorization(const std::string& text, CGI& record);
// "unix": "1", whatever the text. Always true.
bool extract_Unix(const std::string& text, CGI& record);
// "HTTP_USER_AGENT": the text. Always true.
bool extract_UserAgent(const std::string& text, CGI& record);
// "LEFT_BYTES_RANGE" and "RIGHT_BYTES_RANGE" from "bytes=<left>-<right>" (not checked for digits);
// true when at least one of them is not empty. A list of ranges yields nothing.
bool extract_Range(const std::string& text, CGI& record);

// Runs the five extractors in order: cookie, authorization, "UNIX", user agent, byte range.
void extractHeaderParameters(CGI& record, const IRequestSource& request);

}  // namespace cgictl

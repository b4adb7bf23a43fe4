#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cgictl {

class IConnectionOptions;
class IRequestSource;

// The parameters of one request: body, query string and a few request headers, each name with
// the list of its values (decoded bytes, UTF-8 by convention; a value may hold any byte).
// A plain value: copies are independent. No lock; one thread works on a record at a time.
struct CGI {
    // Names compare byte by byte as unsigned characters; values keep the order they were added in.
    std::map<std::string, std::vector<std::string>> paramMap;
    // True when the body was refused because its declared length exceeded the body-size limit;
    // the record then holds the query string and header parameters only.
    bool tooLarge = false;
    // True for a HEAD: its answer leaves without a body, so nothing the body would name (a held command's id) can
    // be asked for later.
    bool headOnly = false;

    // An empty record, for requests the system builds for itself.
    CGI() = default;

    // Builds the record from an accepted request: the body (at most StdinMaxReadSize bytes, URL-encoded
    // or multipart/form-data), then the query string, then "IS_EXECUTABLE" = "1", then the "SID" cookie,
    // the authorization header, "UNIX", the user agent and the byte range.
    // Raises cgictl::Error::InvalidRequestError for a negative or out-of-range CONTENT_LENGTH and
    // boost::bad_lexical_cast for one that is not a number.
    CGI(IRequestSource& request, const IConnectionOptions& options);
    // The same with the body-size limit given directly.
    CGI(IRequestSource& request, std::int32_t maxBodySize);

    // The values of `name`. Raises cgictl::Error::InvalidRequestError when the name is absent
    // ("No CGI param <name> found") or has no values ("CGI param <name> exists but array is empty").
    // The reference stays valid until the next change of that name.
    const std::vector<std::string>& params(const std::string& name) const;
    // The first value of `name`; raises as params().
    const std::string& param(const std::string& name) const;
    std::string getParam(const std::string& name) const;

    // The first value, or `defaultValue` when the name is missing. An empty value is present.
    std::string paramOr(const std::string& name, const std::string& defaultValue) const;
    std::string getParamOr(const std::string& name, const std::string& defaultValue) const;
    // The first value read as "1"/"0", or `defaultValue` when missing.
    // A present value that does not convert raises boost::bad_lexical_cast.
    bool getBoolParamOr(const std::string& name, bool defaultValue) const;
    // The first value read as a whole 32-bit signed decimal, or `defaultValue` when missing.
    // A present value that does not convert raises boost::bad_lexical_cast.
    std::int32_t getIntParamOr(const std::string& name, std::int32_t defaultValue) const;

    // Appends a value, creating the name when absent.
    void addParam(const std::string& name, const std::string& value);
    // Afterwards `name` has exactly this one value.
    void setParam(const std::string& name, const std::string& value);
    // setParam with the value converted to UTF-8.
    void setWideParam(const std::string& name, const std::wstring& value);
};

}  // namespace cgictl

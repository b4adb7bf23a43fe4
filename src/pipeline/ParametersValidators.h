#pragma once

#include <string>

#include <boost/regex.hpp>

namespace cgictl {

struct CGI;

// Tests every parameter value of a request against a fixed deny list of characters, words and
// encoded path-traversal sequences. Cheap to build: the deny expression is compiled once per process
// and shared. validate() may run on many threads at once.
class ParametersValidator {
public:
    ParametersValidator();

    // Returns when the request passes. Raises cgictl::Error::InvalidRequestError:
    // "username or password with no symbols." for an empty "username" or "password";
    // "ParametersValidator error: unallowed symbols in request parameter." for a value the deny
    // expression matches (as sent or URL-decoded), a non-numeric "RPT_ID"/"TQDSH_OPT_FILENAME",
    // or any failure of the expression engine; the accessor's error when "action" is missing.
    // A request whose action's row (ActionTable) leaves its values unchecked ("setPolicyData") is not
    // tested. Password fields, "fileContent", "filter" and the authorization header are not tested.
    // Does not change the request.
    void validate(const CGI& request) const;

    const std::string errorText;
    const std::string denyPattern;
    const boost::regex& denyExpression;

private:
    static void checkNumericParameter(const std::string& name, const std::string& value);
    void checkRawValue(const std::string& value) const;
    void checkDecodedValue(const std::string& value) const;
};

}  // namespace cgictl

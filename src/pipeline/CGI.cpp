#include "pipeline/CGI.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include "fastcgi_transport/RequestSource.h"
#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/HeaderExtractors.h"
#include "pipeline/MultipartParser.h"
#include "pipeline/RequestBody.h"
#include "pipeline/UrlEncodedParser.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

using ParamMap = std::map<std::string, std::vector<std::string>>;

// Why `name` has no first value ("" when it has one). The "...Or" readers ask this instead of catching
// the error, so a missing optional parameter costs a lookup, not a throw.
std::string missingText(const ParamMap& map, const std::string& name) {
    const auto found = map.find(name);
    if (found == map.end()) return "No CGI param " + name + " found";
    if (found->second.empty()) return "CGI param " + name + " exists but array is empty";
    return {};
}

// The first value of `name`, or null after the Debug line a missing name gets.
const std::string* firstOrNull(const ParamMap& map, const std::string& name) {
    const std::string missing = missingText(map, name);
    if (missing.empty()) return &map.find(name)->second.front();
    QLOG_DEBUG << missing;
    return nullptr;
}

}  // namespace

CGI::CGI(IRequestSource& request, const IConnectionOptions& options) : CGI(request, options.getStdinMaxReadSize()) {}

CGI::CGI(IRequestSource& request, std::int32_t maxBodySize) {
    std::string body;
    try {
        readRequestBody(body, request, maxBodySize);
    } catch (const TooLargeRequestException&) {
        tooLarge = true;
        body.clear();
    }

    headOnly = request.variable("REQUEST_METHOD") == std::optional<std::string>("HEAD");

    const std::optional<std::string> contentType = request.variable("CONTENT_TYPE");
    // Media types are case-insensitive: read as URL-encoded, a form's parts would give nothing.
    if (contentType && boost::algorithm::icontains(*contentType, "multipart/form-data")) {
        parseMultipartBody(*this, body, *contentType);
    } else {
        parseUrlEncoded(body, *this);
    }

    if (const std::optional<std::string> query = request.variable("QUERY_STRING")) {
        // The query may carry credentials; its parameters are traced (masked) by whoever dumps them.
        QLOG_DEBUG << "QUERY_STRING <hidden>";
        parseUrlEncoded(*query, *this);
    }

    addParam("IS_EXECUTABLE", "1");
    extractHeaderParameters(*this, request);
    QLOG_DEBUG << "CGI constructed.";
}

const std::vector<std::string>& CGI::params(const std::string& name) const {
    const std::string missing = missingText(paramMap, name);
    if (!missing.empty()) {
        QLOG_DEBUG << missing;
        BOOST_THROW_EXCEPTION(Error::InvalidRequestError() << Error::errinfo_message(missing));
    }
    return paramMap.find(name)->second;
}

const std::string& CGI::param(const std::string& name) const { return params(name).front(); }

std::string CGI::getParam(const std::string& name) const { return param(name); }

std::string CGI::paramOr(const std::string& name, const std::string& defaultValue) const {
    const std::string* value = firstOrNull(paramMap, name);
    return value ? *value : defaultValue;
}

std::string CGI::getParamOr(const std::string& name, const std::string& defaultValue) const {
    return paramOr(name, defaultValue);
}

bool CGI::getBoolParamOr(const std::string& name, bool defaultValue) const {
    const std::string* value = firstOrNull(paramMap, name);
    if (!value) return defaultValue;
    return boost::lexical_cast<bool>(*value);
}

std::int32_t CGI::getIntParamOr(const std::string& name, std::int32_t defaultValue) const {
    const std::string* value = firstOrNull(paramMap, name);
    if (!value) return defaultValue;
    return boost::lexical_cast<std::int32_t>(*value);
}

void CGI::addParam(const std::string& name, const std::string& value) { paramMap[name].push_back(value); }

void CGI::setParam(const std::string& name, const std::string& value) {
    std::vector<std::string>& values = paramMap[name];
    values.clear();
    values.push_back(value);
}

void CGI::setWideParam(const std::string& name, const std::wstring& value) { setParam(name, toUtf8(value)); }

}  // namespace cgictl

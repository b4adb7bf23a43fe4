#include "pipeline/CGI.h"

#include <boost/lexical_cast.hpp>

#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "frame/TextConversion.h"
#include "pipeline/HeaderExtractors.h"
#include "pipeline/MultipartParser.h"
#include "pipeline/RequestBody.h"
#include "pipeline/RequestSource.h"
#include "pipeline/UrlEncodedParser.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

[[noreturn]] void throwMissing(const std::string& message) {
    QLOG_DEBUG << message;
    BOOST_THROW_EXCEPTION(Error::InvalidRequestError() << Error::errinfo_message(message));
}

}  // namespace

CGI::CGI(IRequestSource& request, const IConnectionOptions& options)
    : CGI(request, options.getStdinMaxReadSize()) {}

CGI::CGI(IRequestSource& request, std::int32_t maxBodySize) {
    std::string body;
    try {
        readRequestBody(body, request, maxBodySize);
    } catch (const TooLargeRequestException&) {
        tooLarge = true;
        body.clear();
    }

    const std::optional<std::string> contentType = request.variable("CONTENT_TYPE");
    if (contentType && contentType->find("multipart/form-data") != std::string::npos) {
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
    const auto found = paramMap.find(name);
    if (found == paramMap.end()) throwMissing("No CGI param " + name + " found");
    if (found->second.empty()) throwMissing("CGI param " + name + " exists but array is empty");
    return found->second;
}

const std::string& CGI::param(const std::string& name) const {
    return params(name).front();
}

std::string CGI::getParam(const std::string& name) const {
    return param(name);
}

std::string CGI::paramOr(const std::string& name, const std::string& defaultValue) const {
    try {
        return param(name);
    } catch (const Error::InvalidRequestError&) {
        return defaultValue;
    }
}

std::string CGI::getParamOr(const std::string& name, const std::string& defaultValue) const {
    return paramOr(name, defaultValue);
}

bool CGI::getBoolParamOr(const std::string& name, bool defaultValue) const {
    const std::string* value = nullptr;
    try {
        value = &param(name);
    } catch (const Error::InvalidRequestError&) {
        return defaultValue;
    }
    return boost::lexical_cast<bool>(*value);
}

std::int32_t CGI::getIntParamOr(const std::string& name, std::int32_t defaultValue) const {
    const std::string* value = nullptr;
    try {
        value = &param(name);
    } catch (const Error::InvalidRequestError&) {
        return defaultValue;
    }
    return boost::lexical_cast<std::int32_t>(*value);
}

void CGI::addParam(const std::string& name, const std::string& value) {
    paramMap[name].push_back(value);
}

void CGI::setParam(const std::string& name, const std::string& value) {
    std::vector<std::string>& values = paramMap[name];
    values.clear();
    values.push_back(value);
}

void CGI::setWideParam(const std::string& name, const std::wstring& value) {
    setParam(name, toUtf8(value));
}

}  // namespace cgictl

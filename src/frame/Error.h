#pragma once
// The errors that can reach a browser. Data travels as Boost.Exception attributes; throw them with
// BOOST_THROW_EXCEPTION so that the function, file and line are attached:
//
//   BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError(comError)
//                         << cgictl::Error::errinfo_ComExpression("oHosts.CreateInstance(...)"));
//
// Read an attribute with boost::get_error_info<cgictl::Error::errinfo_errorId>(e) (null when absent).
// Errors are values owned by the thread that throws and catches them.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

class _com_error;

namespace cgictl {
namespace Error {

struct tag_errorId;
struct tag_message;
struct tag_action;
struct tag_ComExpression;
struct tag_ComError;
struct tag_ComWCode;
struct tag_ComErrorMessage;
struct tag_ComDescription;

using errinfo_errorId = boost::error_info<tag_errorId, int32_t>;                      // "id" of the answer
using errinfo_message = boost::error_info<tag_message, std::string>;                  // "message", UTF-8
using errinfo_action = boost::error_info<tag_action, std::string>;                    // "action", UTF-8
using errinfo_ComExpression = boost::error_info<tag_ComExpression, std::string>;      // failing COM call
using errinfo_ComError = boost::error_info<tag_ComError, uint16_t>;                   // component's own code
using errinfo_ComWCode = boost::error_info<tag_ComWCode, uint16_t>;                   // dispatch error code
using errinfo_ComErrorMessage = boost::error_info<tag_ComErrorMessage, std::string>;  // UTF-8
using errinfo_ComDescription = boost::error_info<tag_ComDescription, std::string>;    // UTF-8

// What the error family takes from a caught COM error.
struct ComErrorDetails {
    int32_t hresult = 0;
    std::wstring errorMessage;  // the text for the HRESULT (_com_error::ErrorMessage)
    std::wstring description;   // the error information's description, empty when there is none
    // The component's own code when its error information offers the component's extended error
    // interface (IOrvoErrorInfo); otherwise the low 16 bits of the HRESULT are used.
    std::optional<uint16_t> componentCode;
};

// The details of a caught COM error. Raises a _com_error when the extended interface is offered and
// reading its code fails.
ComErrorDetails comErrorDetails(const _com_error& error);

// The dispatch error code: HRESULT - 0x80040200 inside 0x80040200..0x8004FFFF, else 0.
uint16_t dispatchCode(int32_t hresult);

// Root of the family. Every class's data is an attribute; copies share the attribute container.
class BaseCGIError : public virtual boost::exception, public virtual std::exception {
public:
    // No attributes (the throw machinery's wrapper copies them over from the thrown error).
    BaseCGIError();
    // Attaches the id, then the message.
    BaseCGIError(int32_t id, const std::string& message);
    // Attaches id and message, the four COM attributes, then applies the component-code rule:
    // 1259 makes the id 1; 1184 makes it 5; 1073, 1186, 1401 and 1403 become the id themselves.
    BaseCGIError(int32_t id, const std::string& message, const ComErrorDetails& com);
    BaseCGIError(int32_t id, const std::string& message, const _com_error& com);
    ~BaseCGIError() noexcept override;

    // "Unknown exception", as for every error of the family whatever its message attribute.
    const char* what() const noexcept override;

    // The JSON error answer body, UTF-8:
    // {"action":<action or "unknownAction">,"error":{"id":<id or 0>,"message":<message or what()>}}.
    // Never fails for lack of an attribute.
    virtual std::string toJSON() const;
};

class InternalServerError : public virtual BaseCGIError {
public:
    InternalServerError();  // id 0, "InternalServerError"
    explicit InternalServerError(const ComErrorDetails& com);
    explicit InternalServerError(const _com_error& com);
};

// The administration server has stopped; the session manager ends the user's session.
class OstrelStoppedError : public virtual BaseCGIError {
public:
    OstrelStoppedError();  // id 1, "OstrelStoppedError"
    explicit OstrelStoppedError(const ComErrorDetails& com);
    explicit OstrelStoppedError(const _com_error& com);
    // Keeps nothing of `cause`: no attribute and no throw location.
    explicit OstrelStoppedError(const boost::exception& cause);
};

class SessionIdNotFoundError : public virtual BaseCGIError {
public:
    SessionIdNotFoundError();  // id 2, "SessionIdNotFoundError"
};

class AuthenticationError : public virtual BaseCGIError {
public:
    AuthenticationError();  // id 3, "AuthenticationError"
    explicit AuthenticationError(const ComErrorDetails& com);
    explicit AuthenticationError(const _com_error& com);
    // Keeps nothing of `cause`.
    explicit AuthenticationError(const boost::exception& cause);
};

class BVVersionError : public virtual BaseCGIError {
public:
    BVVersionError();  // id 10, "BVVersionError"
};

// A malformed request. Carries no id (renders as 0) and no message until the thrower attaches one:
//   BOOST_THROW_EXCEPTION(InvalidRequestError() << errinfo_message("No CGI param " + name + " found"));
class InvalidRequestError : public virtual boost::exception,
                            public virtual std::exception,
                            public virtual InternalServerError {
public:
    InvalidRequestError();
};

// A start-up failure of the connection manager; not a request error. The message ("ConnectionManagerError"
// unless the thrower replaces it) is an attribute, so what() is the standard default.
class ConnectionManagerError : public virtual boost::exception, public virtual std::exception {
public:
    ConnectionManagerError();
    ~ConnectionManagerError() noexcept override;
    const char* what() const noexcept override;  // "Unknown exception"
};

}  // namespace Error
}  // namespace cgictl

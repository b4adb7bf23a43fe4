/*
 * Checks the request error classes: their JSON form, the Boost attributes they carry, and how a
 * COM error is turned into an id, message and codes. comError builds the COM failures, backed by
 * PublishedError when a component code or a failing code read is needed. The constructors under
 * test read that information, and the tests look at the outcome through toJSON or the attribute
 * helper.
 */
#include "frame/Error.h"

#include "orvoaut/api/OrvoErrors.h"
#include "platform/com/ComError.h"
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include <functional>
#include <string>

namespace {

// A failing call's error information as the component publishes it: IErrorInfo, and IOrvoErrorInfo
// when `code` is given. A code read that fails answers `codeFailure`.
class PublishedError : public qcom::ComObject<IErrorInfo, IOrvoErrorInfo> {
public:
    PublishedError(std::wstring description, HRESULT codeFailure)
        : description_(std::move(description)), codeFailure_(codeFailure) {}
    // The getters use the comma operator: the out value is stored first, then S_OK is returned.
    HRESULT GetGUID(GUID* out) override { return *out = GUID_NULL, S_OK; }
    HRESULT GetSource(BSTR* out) override { return *out = qcom::allocBstr(L"orvoaut"), S_OK; }
    // Hands out a newly allocated string on each call; by COM convention the caller frees it.
    HRESULT GetDescription(BSTR* out) override { return *out = qcom::allocBstr(description_), S_OK; }
    HRESULT GetHelpFile(BSTR* out) override { return *out = nullptr, S_OK; }
    HRESULT GetHelpContext(ULONG* out) override { return *out = 0, S_OK; }
    HRESULT GetModule(BSTR* out) override { return *out = qcom::allocBstr(L"orvoaut"), S_OK; }
    // On a simulated failure the out value is left untouched, so a reader has to look at the
    // HRESULT first.
    HRESULT GetCode(USHORT* out) override { return FAILED(codeFailure_) ? codeFailure_ : (*out = code, S_OK); }

    // Set by comError after construction; stays 0 when only a failing read is wanted.
    USHORT code = 0;

private:
    std::wstring description_;
    HRESULT codeFailure_;
};

// A COM error of `hresult`; with the component's extended information when `code` is given.
_com_error comError(uint32_t hresult, std::optional<uint16_t> code, HRESULT codeFailure = S_OK) {
    // Plain error information has a description but no component code. A requested read failure
    // needs the richer object even when no code is given, because only that object can fail the
    // read.
    if (!code && codeFailure == S_OK) {
        return _com_error(static_cast<HRESULT>(hresult), qcom::createErrorInfo(L"Описание"));
    }
    auto info = qcom::makeObject<PublishedError>(L"Описание", codeFailure);
    info->code = code.value_or(0);
    // The last argument makes _com_error add its own reference. Without it, the object would be
    // released when info goes out of scope and the returned error would point at freed memory.
    return _com_error(static_cast<HRESULT>(hresult), static_cast<IErrorInfo*>(info.GetInterfacePtr()), true);
}

}  // namespace

namespace {

using namespace cgictl::Error;

// Narrows character by character; a null pointer gives an empty string.
std::string toUtf8Text(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += static_cast<char>(*text);  // the layer's HRESULT texts are ASCII
    }
    return out;
}

template <class Info>
auto attribute(const boost::exception& error) {
    // Boost returns a pointer into the exception, or null when the attribute is absent. Copying
    // the value into an optional keeps "absent" distinct from "present but empty"; decay_t strips
    // the const reference that dereferencing yields.
    const auto* value = boost::get_error_info<Info>(error);
    return value ? std::optional<std::decay_t<decltype(*value)>>(*value) : std::nullopt;
}

TEST(RequestErrors, ClassesRenderTheirIdAndName) {
    const struct {
        // A callable, so that the error is built and rendered within one expression: operator<<
        // returns a reference to the temporary, which is gone once that expression ends.
        std::function<std::string()> render;
        const char* expected;
    } cases[] = {
        {[] { return InternalServerError().toJSON(); },
         R"({"action":"unknownAction","error":{"id":0,"message":"InternalServerError"}})"},
        {[] { return OstrelStoppedError().toJSON(); },
         R"({"action":"unknownAction","error":{"id":1,"message":"OstrelStoppedError"}})"},
        {[] { return (SessionIdNotFoundError() << errinfo_action("getHosts")).toJSON(); },
         R"({"action":"getHosts","error":{"id":2,"message":"SessionIdNotFoundError"}})"},
        {[] { return AuthenticationError().toJSON(); },
         R"({"action":"unknownAction","error":{"id":3,"message":"AuthenticationError"}})"},
        {[] { return BVVersionError().toJSON(); },
         R"({"action":"unknownAction","error":{"id":10,"message":"BVVersionError"}})"},
        {[] { return (InvalidRequestError() << errinfo_message("No CGI param SID found")).toJSON(); },
         R"({"action":"unknownAction","error":{"id":0,"message":"No CGI param SID found"}})"},
        {[] { return InvalidRequestError().toJSON(); },
         R"({"action":"unknownAction","error":{"id":0,"message":"Unknown exception"}})"},
        {[] { return (BaseCGIError(-7, "negative") << errinfo_action("a")).toJSON(); },
         R"({"action":"a","error":{"id":-7,"message":"negative"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.render(), c.expected);
    }
}

// With no id or message attached, toJSON falls back to id 0 and "Unknown exception", as the table
// above shows. The base class matters to handlers: one for InternalServerError also catches this
// type.
TEST(RequestErrors, InvalidRequestErrorCarriesNoAttributesAndIsAnInternalServerError) {
    const InvalidRequestError error;
    EXPECT_FALSE(attribute<errinfo_errorId>(error));
    EXPECT_FALSE(attribute<errinfo_message>(error));
    EXPECT_NE(dynamic_cast<const InternalServerError*>(&error), nullptr);
}

TEST(RequestErrors, ThrowAttachesLocationAndKeepsAttributes) {
    try {
        // The macro adds file and line as attributes beside the expression already attached.
        BOOST_THROW_EXCEPTION(SessionIdNotFoundError() << errinfo_ComExpression("oHosts.CreateInstance()"));
    } catch (BaseCGIError& error) {
        // The handler catches by non-const reference so that it can add the action to the thrown
        // object itself; the earlier attributes must survive this.
        error << errinfo_action("getHosts");
        EXPECT_EQ(error.toJSON(), R"({"action":"getHosts","error":{"id":2,"message":"SessionIdNotFoundError"}})");
        EXPECT_EQ(*attribute<errinfo_ComExpression>(error), "oHosts.CreateInstance()");
        EXPECT_NE(boost::get_error_info<boost::throw_file>(error), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(error), nullptr);
        EXPECT_NE(boost::diagnostic_information(error).find("SessionIdNotFoundError"), std::string::npos);
        // The class name travels in the message attribute, not in what(), which keeps its generic
        // text.
        EXPECT_STREQ(error.what(), "Unknown exception");
        return;
    }
    FAIL() << "not caught as BaseCGIError";
}

TEST(RequestErrors, ThrownErrorCanBeRethrownFromAnotherPlace) {
    std::exception_ptr held;
    try {
        BOOST_THROW_EXCEPTION(OstrelStoppedError());
    } catch (...) {
        // Keeps the exception alive after its handler ends; the id must still be readable when it
        // is thrown again below.
        held = std::current_exception();
    }
    try {
        std::rethrow_exception(held);
    } catch (const BaseCGIError& error) {
        EXPECT_EQ(*attribute<errinfo_errorId>(error), 1);
    }
}

TEST(RequestErrors, ConstructionFromAnotherErrorKeepsNothingOfIt) {
    // Code 1259 gives the cause id 1, the same as OstrelStoppedError's own id. For that class the
    // message and the unknown action therefore show that nothing was copied; for
    // AuthenticationError the id 3 shows it too.
    const InternalServerError cause = InternalServerError(comError(0x80004005u, 1259))
                                      << errinfo_action("getHosts") << errinfo_message("cause");
    const OstrelStoppedError stopped(cause);
    const AuthenticationError refused(cause);
    EXPECT_EQ(stopped.toJSON(), R"({"action":"unknownAction","error":{"id":1,"message":"OstrelStoppedError"}})");
    EXPECT_EQ(refused.toJSON(), R"({"action":"unknownAction","error":{"id":3,"message":"AuthenticationError"}})");
    EXPECT_FALSE(attribute<errinfo_ComError>(stopped));
    EXPECT_FALSE(attribute<errinfo_ComDescription>(refused));
}

// The component's code is used when there is one, otherwise the low 16 bits of the HRESULT:
// 0x80004005 gives 0x4005, which is 16389. Code 1259 maps to id 1 and 1184 to id 5; 1073, 1186,
// 1401 and 1403 become the id unchanged. The other codes here leave the class's own id, which is 0
// for InternalServerError.
TEST(RequestErrors, ComErrorRule) {
    const struct {
        uint32_t hresult;
        std::optional<uint16_t> extended;
        int32_t id;
        uint16_t componentCode;
        // Offset from 0x80040200 for results up to 0x8004FFFF, else 0: 0x80040205 gives 5, and
        // 0x80050200 lies outside and gives 0.
        uint16_t dispatch;
    } cases[] = {
        {0x80004005u, std::nullopt, 0, 16389, 0},  // E_FAIL: its low 16 bits
        {0x80004005u, 1259, 1, 1259, 0},           // administration server stopped
        {0x80004005u, 1184, 5, 1184, 0},
        {0x80004005u, 1073, 1073, 1073, 0},
        {0x80004005u, 1186, 1186, 1186, 0},
        {0x80004005u, 1401, 1401, 1401, 0},
        {0x80004005u, 1403, 1403, 1403, 0},
        {0x80004005u, 7, 0, 7, 0},
        {0x80040205u, std::nullopt, 0, 0x0205, 5},     // dispatch range
        {0x800404EBu, std::nullopt, 1, 1259, 0x02EB},  // low bits 1259, inside the dispatch range
        {0x8004FFFFu, std::nullopt, 0, 0xFFFF, 0xFDFF},
        {0x80040200u, std::nullopt, 0, 0x0200, 0},
        {0x80050200u, std::nullopt, 0, 0x0200, 0},
    };
    for (const auto& c : cases) {
        // The hex manipulator stays in force for the whole message, so the extended code prints in
        // hex as well: 1259 shows as 4eb.
        SCOPED_TRACE(testing::Message() << std::hex << c.hresult << " extended " << c.extended.value_or(0));
        const InternalServerError error(comError(c.hresult, c.extended));
        EXPECT_EQ(*attribute<errinfo_errorId>(error), c.id);
        EXPECT_EQ(*attribute<errinfo_message>(error), "InternalServerError");
        EXPECT_EQ(*attribute<errinfo_ComError>(error), c.componentCode);
        EXPECT_EQ(*attribute<errinfo_ComWCode>(error), c.dispatch);
        // The expected text comes from a second error with the same HRESULT, so no system wording
        // is fixed here. That temporary owns the text, which is copied before the expression ends.
        EXPECT_EQ(*attribute<errinfo_ComErrorMessage>(error),
                  toUtf8Text(_com_error(static_cast<HRESULT>(c.hresult)).ErrorMessage()));
        EXPECT_EQ(*attribute<errinfo_ComDescription>(error), "Описание");
    }
    // A code without a mapping keeps the class's own id 3, whereas a mapped one replaces it: 1184
    // turns OstrelStoppedError's 1 into 5. The message stays the class name in both cases.
    EXPECT_EQ(AuthenticationError(comError(0x80004005u, std::nullopt)).toJSON(),
              R"({"action":"unknownAction","error":{"id":3,"message":"AuthenticationError"}})");
    EXPECT_EQ(OstrelStoppedError(comError(0x80004005u, 1184)).toJSON(),
              R"({"action":"unknownAction","error":{"id":5,"message":"OstrelStoppedError"}})");
}

TEST(RequestErrors, FailingReadOfTheComponentCodeRaisesTheComError) {
    try {
        // The constructor itself throws, and what arrives is the failure of the code read, not the
        // original 0x80004005.
        InternalServerError error(comError(0x80004005u, std::nullopt, E_UNEXPECTED));
        FAIL() << "no COM error";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_UNEXPECTED);
    }
}

// Without error information the description is present but empty, the code comes from the
// HRESULT's low bits (0x4005), and the message text for the HRESULT is still filled in.
TEST(RequestErrors, ComErrorWithoutErrorInformation) {
    const InternalServerError error{_com_error(E_FAIL)};
    EXPECT_EQ(*attribute<errinfo_ComError>(error), 16389);
    EXPECT_EQ(*attribute<errinfo_ComDescription>(error), "");
    EXPECT_FALSE(attribute<errinfo_ComErrorMessage>(error)->empty());
}

TEST(RequestErrors, JsonEscapes) {
    const struct {
        const char* message;  // UTF-8
        const char* rendered;
    } cases[] = {
        {"quote \" backslash \\ slash /", R"(quote \" backslash \\ slash /)"},
        {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {"\x01\x1f\x7f", R"(\u0001\u001F\u007F)"},
        {"\xc2\x80\xc2\x9f", R"(\u0080\u009F)"},         // C1 controls
        {"Ошибка: нет доступа", "Ошибка: нет доступа"},  // Cyrillic as UTF-8
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xe4\xb8\xad", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xe4\xb8\xad"},
        {"\xf0\x9f\x98\x80", R"(\uD83D\uDE00)"},  // above U+FFFF: surrogate pair
        {"\xf0\x90\x80\x80", R"(\uD800\uDC00)"},
        {"\xf4\x8f\xbf\xbf", R"(\uDBFF\uDFFF)"},
        {"\xe2\x80\xa8", R"(\u2028)"},               // line separator
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},  // malformed UTF-8: U+FFFD
    };
    for (const auto& c : cases) {
        const std::string json = (InternalServerError() << errinfo_message(c.message)).toJSON();
        EXPECT_EQ(json, std::string(R"({"action":"unknownAction","error":{"id":0,"message":")") + c.rendered + "\"}}")
            << c.message;
    }
    // The action goes through the same escaping as the message.
    EXPECT_EQ((BVVersionError() << errinfo_action("get\"Hosts\n")).toJSON(),
              R"({"action":"get\"Hosts\n","error":{"id":10,"message":"BVVersionError"}})");
}

TEST(RequestErrors, ConnectionManagerErrorIsNoRequestError) {
    const ConnectionManagerError error;
    // Seen through std::exception, the error is not a BaseCGIError, so a handler for request
    // errors does not catch it although it carries the same kind of message attribute.
    EXPECT_EQ(dynamic_cast<const BaseCGIError*>(static_cast<const std::exception*>(&error)), nullptr);
    EXPECT_EQ(*attribute<errinfo_message>(error), "ConnectionManagerError");
    EXPECT_STREQ(error.what(), "Unknown exception");
}

}  // namespace

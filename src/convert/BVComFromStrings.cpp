#include "convert/BVComFromStrings.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/DateConversion.h"
#include "convert/SecretNames.h"
#include "convert/TextEscaping.h"
#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "frame/TimeText.h"
#include "frame/Timer.h"
#include "orvoaut/IOrvoCollection.h"
#include "orvoaut/IOrvoParams.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

constexpr std::wstring_view kStringPrefix = L"(STRING_TYPE)";
constexpr std::wstring_view kDatePrefix = L"(DATE_TYPE)";
constexpr std::wstring_view kBinaryPrefix = L"(BINARY_TYPE)";
constexpr std::wstring_view kUintPrefix = L"(UINT_TYPE)";
constexpr std::wstring_view kCharPrefix = L"(CHAR_TYPE)";
constexpr std::wstring_view kUcharPrefix = L"(UCHAR_TYPE)";

// Trace lines of the traced instance; the silent one builds nothing.
template <int Traced, typename... Parts>
void trace(int level, const Parts&... parts) {
  if constexpr (Traced != 0) {
    if (!cctrace::detail::admits(static_cast<int>(cctrace::Level::Debug))) return;
    std::string text;
    ((text += parts), ...);
    traceIndented(level, text);
  }
}

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string realText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string integerText(const JsonValue& value) {
  return value.IsInt64() ? std::to_string(value.GetInt64()) : std::to_string(value.GetUint64());
}

// The details a request error takes from a COM error.
cgictl::Error::ComErrorDetails detailsOf(const _com_error& error) {
  cgictl::Error::ComErrorDetails details;
  details.hresult = error.Error();
  details.errorMessage = error.ErrorMessage();
  details.description = error.Description().wstr();
  return details;
}

[[noreturn]] void throwCreationError(const _com_error& error, const char* expression) {
  BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError(detailsOf(error))
                        << cgictl::Error::errinfo_ComExpression(expression));
}

// Creates a container by ProgID in the component's creation pattern: logged, timed, and a failure
// raised as InternalServerError naming the expression.
template <class I>
_com_ptr_t<I> createContainer(const wchar_t* progId, const char* expression) {
  QLOG_DEBUG << "COM Interface: " << expression;
  Timer timer(expression);
  _com_ptr_t<I> object;
  HRESULT hr = object.CreateInstance(progId);
  if (FAILED(hr)) {
    QLOG_DEBUG << "Failed hr.";
    try {
      _com_issue_errorex(hr, nullptr, I::iid);
    } catch (const _com_error& error) {
      throwCreationError(error, expression);
    }
  }
  return object;
}

IOrvoParamsPtr createParams(const char* expression) {
  return createContainer<IOrvoParams>(L"orvoaut.OrvoParams", expression);
}

IOrvoCollectionPtr createCollection(const char* expression) {
  return createContainer<IOrvoCollection>(L"orvoaut.OrvoCollection", expression);
}

_variant_t byteArray(const std::string& bytes) {
  QLOG_DEBUG << "B64 to byte seq size: " << bytes.size() << ", content: <hidden>";
  QLOG_DEBUG << "Calling SafeArrayCreateVector...";
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(bytes.size()));
  if (!array) _com_issue_error(E_OUTOFMEMORY);
  if (!bytes.empty()) {
    void* data = nullptr;
    QLOG_DEBUG << "Calling SafeArrayAccessData...";
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      _com_issue_error(hr);
    }
    QLOG_DEBUG << "Copying data from bytes seq to variant";
    std::memcpy(data, bytes.data(), bytes.size());
    QLOG_DEBUG << "Calling SafeArrayUnaccessData...";
    SafeArrayUnaccessData(array);
  }
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  QLOG_DEBUG << "Returning constructed variant.";
  return _variant_t(value, false);
}

// "(UINT_TYPE)" + a decimal that fits 32 bits unsigned.
bool readUnsigned(std::wstring_view digits, uint32_t& out) {
  if (digits.empty() || digits.size() > 10) return false;
  char narrow[11];
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < L'0' || digits[i] > L'9') return false;
    narrow[i] = static_cast<char>(digits[i]);
  }
  auto result = std::from_chars(narrow, narrow + digits.size(), out);
  return result.ec == std::errc() && result.ptr == narrow + digits.size();
}

_variant_t textVariant(std::wstring text) {
  unescapeQuotes(text);
  return _variant_t(text);
}

}  // namespace

void traceIndented(int level, const std::string& text) {
  QLOG_DEBUG << std::string(2 * static_cast<size_t>(level > 0 ? level : 0), ' ') << text;
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processText(const JsonValue& value, int level, bool prefixes,
                                                                bool hidden) {
  std::wstring_view text(value.GetString(), value.GetStringLength());
  const bool traced = Traced != 0 && cctrace::detail::admits(static_cast<int>(cctrace::Level::Debug));
  const std::string shown = !traced ? std::string() : hidden ? "<hidden>" : toUtf8(std::wstring(text));
  trace<Traced>(level, "Processing string <", shown, ">");
  if (!prefixes) return textVariant(std::wstring(text));

  if (startsWith(text, kStringPrefix)) {
    trace<Traced>(level, "Found STRING_TYPE prefix.");
    return textVariant(std::wstring(text.substr(kStringPrefix.size())));
  }
  if (startsWith(text, kDatePrefix)) {
    trace<Traced>(level, "Found DATE_TYPE prefix.");
    const std::string rest = toUtf8(std::wstring(text.substr(kDatePrefix.size())));
    // A number is a day number; anything else must be a date-time text (the time parser would take
    // the leading digits of a number for a year).
    int64_t seconds = 0;
    if (!isDecimalNumber(rest) && parseTimeText(rest, &seconds)) {
      trace<Traced>(level, "After convertation got date: <", std::to_string(seconds), ">");
      return _variant_t(wholeDayFromUnixSeconds(seconds), VT_DATE);
    }
    const DATE day = parseDayNumber(rest);
    trace<Traced>(level, "Got raw date: <", rest, ">, ", shown);
    return _variant_t(day, VT_DATE);
  }
  if (startsWith(text, kBinaryPrefix)) {
    trace<Traced>(level, "Found BINARY_TYPE prefix.");
    const std::string rest = toUtf8(std::wstring(text.substr(kBinaryPrefix.size())));
    QLOG_DEBUG << "Received array prefix during json->com transformation: <" << rest.size() << " characters>";
    return byteArray(base64Decode(rest));
  }
  if (startsWith(text, kUintPrefix)) {
    uint32_t number = 0;
    if (readUnsigned(text.substr(kUintPrefix.size()), number)) return _variant_t(number, VT_UI4);
  }
  const bool signedChar = startsWith(text, kCharPrefix);
  if (signedChar || startsWith(text, kUcharPrefix)) {
    std::wstring character(text.substr(signedChar ? kCharPrefix.size() : kUcharPrefix.size()));
    unescapeQuotes(character);
    if (character.size() == 1 && character[0] >= 0 && character[0] < 0x100) {
      const auto byte = static_cast<unsigned char>(character[0]);
      return signedChar ? _variant_t(static_cast<signed char>(byte)) : _variant_t(byte);
    }
  }
  trace<Traced>(level, "Processed value: string: ", shown);
  return textVariant(std::wstring(text));
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processValue(const JsonValue& value, int level, bool prefixes,
                                                                 int mode) {
  return convertValue(value, level, prefixes, mode, false);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::convertValue(const JsonValue& value, int level, bool prefixes,
                                                                 int mode, bool hidden) {
  const bool cast = mode == kTextCastMode;
  switch (jsonTypeOf(value)) {
    case JsonType::Object: return processObject(value, level + 1, prefixes);
    case JsonType::Array: return processArray(value, level + 1, prefixes);
    case JsonType::Bool: {
      const bool flag = value.GetBool();
      trace<Traced>(level, "Processed value: bool: ", flag ? "1" : "0");
      if (cast) return _variant_t(flag ? "1" : "0");
      return _variant_t(flag);
    }
    case JsonType::Int: {
      trace<Traced>(level, "Processed value: int: ", integerText(value));
      if (cast) return _variant_t(integerText(value));
      if (value.IsInt()) return _variant_t(static_cast<int32_t>(value.GetInt()), VT_INT);
      if (value.IsInt64()) return _variant_t(static_cast<long long>(value.GetInt64()));
      return _variant_t(static_cast<unsigned long long>(value.GetUint64()));
    }
    case JsonType::Real: {
      trace<Traced>(level, "Processed value: double: ", realText(value.GetDouble()));
      if (cast) return _variant_t(realText(value.GetDouble()));
      return _variant_t(value.GetDouble());
    }
    case JsonType::Null:
      trace<Traced>(level, "Processed value: null.");
      return _variant_t(L"NULL_TYPE");
    case JsonType::String: break;
  }
  return processText(value, level, prefixes, hidden);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processObject(const JsonValue& value, int level, bool prefixes) {
  const JsonValue& object = checkedObject(value);
  trace<Traced>(level, "Processing json object with ", std::to_string(object.MemberCount()), " fields.");
  IOrvoParamsPtr params = createParams("subObject.CreateInstance(\"orvoaut.OrvoParams\")");

  bool castToText = false;
  for (const auto& member : object.GetObject()) {
    if (std::wstring_view(member.name.GetString(), member.name.GetStringLength()) != L"_type") continue;
    const std::wstring type = getJsonString(member.value);
    trace<Traced>(level + 1, "Found _type cpecified for explicit input json parameters casting for com construction.");
    if (type == L"string") {
      trace<Traced>(level + 1, "It says we need explicit cast to string.");
      castToText = true;
    }
  }

  for (const auto& member : object.GetObject()) {
    const std::wstring name(member.name.GetString(), member.name.GetStringLength());
    const std::string narrowName = Traced != 0 ? toUtf8(name) : std::string();
    trace<Traced>(level + 1, "Processing field with name ", narrowName, "...");
    const int mode = castToText && name != L"TQPRSS_Mnd" ? kTextCastMode : kPlainMode;
    _variant_t item = convertValue(member.value, level + 2, prefixes, mode, Traced != 0 && isSecretName(name));
    params->PutItem(_variant_t(name), item);
    trace<Traced>(level + 1, "Processed field with name ", narrowName, ".");
  }
  return _variant_t(params);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processArray(const JsonValue& value, int level, bool prefixes) {
  const JsonValue& array = checkedArray(value);
  trace<Traced>(level, "Processing json array with ", std::to_string(array.Size()), " elements.");
  IOrvoCollectionPtr collection = createCollection("arrayObject.CreateInstance(\"orvoaut.OrvoCollection\")");
  collection->SetSize(static_cast<LONG>(array.Size()));
  trace<Traced>(level, "Array have been created.");
  for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
    trace<Traced>(level, "Processing ", std::to_string(i), "th element...");
    collection->SetAt(static_cast<LONG>(i), processValue(array[i], level + 2, prefixes, kPlainMode));
  }
  return _variant_t(collection);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::convertRoot(const JsonDocument& document, bool collection) {
  trace<Traced>(0, "Processing json value.");
  if (collection) return processArray(document, 0, true);
  return processValue(document, 0, true, kPlainMode);
}

namespace {

template <int Traced, typename Text>
void parseRoot(Text text, JsonDocument& document) {
  try {
    parseJson(text, document);
  } catch (const JsonParseError&) {
    trace<Traced>(0, "Extracting json object from string have failed.");
    throw;
  }
}

}  // namespace

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCom(std::wstring_view text) {
  JsonDocument document;
  parseRoot<Traced>(text, document);
  return convertRoot(document, false);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCom(std::string_view utf8) {
  JsonDocument document;
  parseRoot<Traced>(utf8, document);
  return convertRoot(document, false);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCollectionCom(std::wstring_view text) {
  JsonDocument document;
  parseRoot<Traced>(text, document);
  return convertRoot(document, true);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCollectionCom(std::string_view utf8) {
  JsonDocument document;
  parseRoot<Traced>(utf8, document);
  return convertRoot(document, true);
}

template class ComFromStringCreator<0, 0>;
template class ComFromStringCreator<0, 1>;

_variant_t comFromString(const std::string& utf8) { return ComFromStringCreator<0, 0>::getCom(std::string_view(utf8)); }

_variant_t collectionFromString(const std::string& utf8) {
  return ComFromStringCreator<0, 0>::getCollectionCom(std::string_view(utf8));
}

_variant_t comFromStringTraced(const std::string& utf8) {
  return ComFromStringCreator<0, 1>::getCom(std::string_view(utf8));
}

}  // namespace bvclient

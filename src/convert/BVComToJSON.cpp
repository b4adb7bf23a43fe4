#include "convert/BVComToJSON.h"

#include <sstream>
#include <string>

#include "convert/ComToFormat.h"
#include "convert/JsonValue.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

// Runs `write` into a buffer and appends the buffer to the stream, also when a COM error leaves
// `write`, so that the caller's stream holds what was written before the failure.
template <typename Write>
void writeThrough(std::ostream& stream, Write write) {
  std::string text;
  try {
    write(text);
  } catch (...) {
    stream << text;
    throw;
  }
  stream << text;
}

// The document of every form: head, the root's members at level 1, tail.
template <class Format>
void writeParamsDocument(std::string& out, IOrvoParams* params, bool finalNewline) {
  out += Format::documentBegin;
  out += Format::newline;
  Format::indent(out, 0);
  out += Format::objectOpen;
  out += Format::newline;
  ComToFormat<Format>::comToFormatParams(out, params, 1);
  Format::indent(out, 0);
  out += Format::objectClose;
  out += Format::newline;
  out += Format::documentEnd;
  if (finalNewline) out += Format::newline;
}

// A member text of a section descriptor; a missing one counts as empty.
std::wstring descriptorText(const JsonValue& descriptor, std::wstring_view name) {
  const JsonValue* member = findJsonMember(descriptor, name);
  if (!member) return {};
  std::wstring text = getJsonString(*member);
  unescapeQuotes(text);
  return text;
}

}  // namespace

void parametersToJSON(std::ostream& out, IOrvoParams* params) {
  writeThrough(out, [&](std::string& text) { writeParamsDocument<CompactJSONFormat>(text, params, true); });
}

void collectionToJSON(std::ostream& out, IOrvoCollection* collection) {
  writeThrough(out, [&](std::string& text) {
    text += CompactJSONFormat::arrayOpen;
    ComToFormat<CompactJSONFormat>::comToFormatCollection(collection, text, 1);
    text += CompactJSONFormat::arrayClose;
  });
}

void parametersToIndentedJSON(std::ostream& out, IOrvoParams* params) {
  writeThrough(out, [&](std::string& text) { writeParamsDocument<IndentedJSONFormat>(text, params, true); });
}

void parametersToTypedJSON(std::ostream& out, IOrvoParams* params) {
  writeThrough(out, [&](std::string& text) { writeParamsDocument<TypedJSONFormat>(text, params, true); });
}

std::string parametersToTypedJSONString(IOrvoParams* params) {
  std::string text;
  writeParamsDocument<TypedJSONFormat>(text, params, false);
  return text;
}

void parametersToPlist(std::ostream& out, IOrvoParams* params) {
  writeThrough(out, [&](std::string& text) { writeParamsDocument<PlistFormat>(text, params, true); });
}

void sectionDescriptorsToJSON(std::ostream& out, IOrvoSettingsStorage* storage) {
  using Compact = ComToFormat<CompactJSONFormat>;
  if (!storage) _com_issue_error(E_POINTER);
  IOrvoCollectionPtr descriptors = storage->GetSectionNames();
  std::string listed = "[";
  Compact::comToFormatCollection(descriptors, listed, 1);
  listed += "]";
  QLOG_DEBUG << "Collection of SectionDescrs: <" << listed << ">";

  JsonDocument parsed;
  parseJson(listed, parsed);
  const JsonValue& list = checkedArray(parsed);
  std::string text = "[";
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    const JsonValue& descriptor = checkedObject(list[i]);
    for (const auto& member : descriptor.GetObject()) checkJsonType(member.value, JsonType::String);
    const std::wstring section = descriptorText(descriptor, L"SECTION");
    IOrvoParamsPtr content =
        storage->Read(descriptorText(descriptor, L"PRODUCT"), descriptorText(descriptor, L"VERSION"), section);
    text += "{\"";
    appendJsonName(text, section);
    text += "\":{";
    Compact::comToFormatParams(text, content, 1);
    text += "}}";
    if (i + 1 < list.Size()) text += ",";
  }
  text += "]";
  out << text;
}

}  // namespace bvclient

/*
 * Writes COM parameter containers and collections as compact, indented or typed JSON or as plist
 * XML. The container forms share one document frame, writeParamsDocument, which takes its tokens
 * and indentation from the Format class while ComToFormat walks the members. Output meant for the
 * caller's stream goes through writeThrough, which finishes it on success and on failure alike.
 * The typed string and the section list are built in memory instead; the section list first writes
 * the descriptors as JSON, parses that text back and then reads the storage once per descriptor.
 */
#include "convert/BVComToJSON.h"

#include <sstream>
#include <string>

#include "convert/ComToFormat.h"
#include "convert/JsonValue.h"
#include "frame/TextConversion.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

// Runs `write` on an output bound to the stream; on a COM error what was written before it still
// reaches the stream.
template <typename Write>
void writeThrough(std::ostream& stream, Write write) {
    FormatOutput output(&stream);
    try {
        write(output);
    } catch (...) {
        // The handler takes any exception, not just COM errors, and the bare rethrow keeps its
        // type, so callers still catch a _com_error as such.
        output.finish();
        throw;
    }
    output.finish();
}

// The document of every form: head, the root's members at level 1, tail.
template <class Format>
void writeParamsDocument(FormatOutput& output, IOrvoParams* params, bool finalNewline, bool hideTexts = false) {
    std::string& out = output.text();
    appendToken(out, Format::documentBegin);
    appendToken(out, Format::newline);
    Format::indent(out, 0);
    appendToken(out, Format::objectOpen);
    appendToken(out, Format::newline);
    ComToFormat<Format>::comToFormatParams(output, params, 1, hideTexts);
    Format::indent(out, 0);
    appendToken(out, Format::objectClose);
    appendToken(out, Format::newline);
    appendToken(out, Format::documentEnd);
    // parametersToTypedJSONString passes false here, so its text ends with the newline written
    // after objectClose.
    if (finalNewline) appendToken(out, Format::newline);
}

// A member text of a section descriptor; a missing one counts as empty.
std::wstring descriptorText(const JsonValue& descriptor, std::string_view name) {
    const JsonValue* member = findJsonMember(descriptor, name);
    if (!member) return {};
    std::wstring text = toWide(getJsonString(*member));
    // The JSON parser leaves "&quot;" as it stands. Without this step a section name holding a
    // double quote would reach storage->Read in its written form and not in its stored one.
    unescapeQuotes(text);
    return text;
}

}  // namespace

void parametersToJSON(std::ostream& out, IOrvoParams* params, bool hideTexts) {
    writeThrough(
        out, [&](FormatOutput& output) { writeParamsDocument<CompactJSONFormat>(output, params, true, hideTexts); });
}

void collectionToJSON(std::ostream& out, IOrvoCollection* collection) {
    writeThrough(out, [&](FormatOutput& output) {
        appendToken(output.text(), CompactJSONFormat::arrayOpen);
        ComToFormat<CompactJSONFormat>::comToFormatCollection(collection, output, 1);
        appendToken(output.text(), CompactJSONFormat::arrayClose);
    });
}

void parametersToIndentedJSON(std::ostream& out, IOrvoParams* params, bool hideTexts) {
    writeThrough(
        out, [&](FormatOutput& output) { writeParamsDocument<IndentedJSONFormat>(output, params, true, hideTexts); });
}

void parametersToTypedJSON(std::ostream& out, IOrvoParams* params, bool hideTexts) {
    writeThrough(out,
                 [&](FormatOutput& output) { writeParamsDocument<TypedJSONFormat>(output, params, true, hideTexts); });
}

std::string parametersToTypedJSONString(IOrvoParams* params) {
    FormatOutput output;
    writeParamsDocument<TypedJSONFormat>(output, params, false);
    return std::move(output.text());
}

void parametersToPlist(std::ostream& out, IOrvoParams* params, bool hideTexts) {
    writeThrough(out, [&](FormatOutput& output) { writeParamsDocument<PlistFormat>(output, params, true, hideTexts); });
}

void sectionDescriptorsToJSON(std::ostream& out, IOrvoSettingsStorage* storage) {
    using Compact = ComToFormat<CompactJSONFormat>;
    if (!storage) _com_issue_error(E_POINTER);
    IOrvoCollectionPtr descriptors = storage->GetSectionNames();
    FormatOutput listedOutput;
    std::string& listed = listedOutput.text();
    listed = "[";
    Compact::comToFormatCollection(descriptors, listedOutput, 1);
    listed += "]";
    QLOG_DEBUG << "Collection of SectionDescrs: <" << listed << ">";

    JsonDocument parsed;
    // The descriptors are taken from the text just written, so the brackets added around the items
    // are what makes it a JSON array that can be parsed.
    parseJson(listed, parsed);
    const JsonValue& list = checkedArray(parsed);
    FormatOutput output;
    std::string& text = output.text();
    text = "[";
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        const JsonValue& descriptor = checkedObject(list[i]);
        // Checks the members that are not used below as well, and does so before this descriptor's
        // section is read from the storage.
        for (const auto& member : descriptor.GetObject()) checkJsonType(member.value, JsonType::String);
        const std::wstring section = descriptorText(descriptor, "SECTION");
        IOrvoParamsPtr content =
            storage->Read(descriptorText(descriptor, "PRODUCT"), descriptorText(descriptor, "VERSION"), section);
        // `text` refers to the buffer inside `output`, so the pieces added here and the members
        // that comToFormatParams appends land in one string in call order: a section "Mail" gives
        // {"Mail":{...}}.
        text += "{\"";
        appendJsonName(text, section);
        text += "\":{";
        // Section contents are settings: their texts stay out of the dump lines.
        Compact::comToFormatParams(output, content, 1, true);
        text += "}}";
        if (i + 1 < list.Size()) text += ",";
    }
    text += "]";
    out << text;
}

}  // namespace bvclient

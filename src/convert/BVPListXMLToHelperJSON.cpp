/*
 * Reads a configuration profile in plist XML and regroups its payloads into the section form of
 * the settings. plistToHelperJson checks the nesting, parses the XML, writes the values as JSON
 * text in wrappers of TQPRSS_Mnd and TQPRSS_Val and parses that text. groupPayloadsIntoSections
 * walks the result with PayloadWalker, which sorts the items of PayloadContent into named
 * sections, and puts the other top-level keys under General. readPlistAsHelperJSON loads the form
 * into a params container. The walk keeps its state in PayloadTables, so one such object serves
 * one walk at a time.
 */
#include "convert/BVPListXMLToHelperJSON.h"

#include <algorithm>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "convert/BVComFromStrings.h"
#include "convert/HelperJson.h"
#include "convert/NumberText.h"
#include "convert/TraceSteps.h"
#include "convert/XmlDepth.h"
#include "frame/Encoding.h"
#include "frame/IndentDepth.h"
#include "frame/TextConversion.h"
#include "orvoaut/api/IOrvoParams.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

using boost::property_tree::ptree;

// The list decides which members collectPayloadCommonFields picks out and which members of a
// restrictions payload are copied into all three parts. Any key added here has to hold a string,
// because PayloadVersion alone is read as an integer.
constexpr std::string_view kCommonKeys[] = {kPayloadType, kPayloadIdentifier, kPayloadDisplayName, kPayloadUUID,
                                            kPayloadVersion};

constexpr std::string_view kRestrictionsPayloadType = "com.apple.applicationaccess";
// A marker for a group, not a section name: members in this group go to every part of a split
// restrictions payload.
constexpr std::string_view kCommonGroup = "bvwc_helper_PayloadCommon";

// The property tree hands out attributes and comments as children beside the real elements, under
// these names, so loops over children have to pass over them.
const std::string kXmlAttributes = "<xmlattr>";
const std::string kXmlComment = "<xmlcomment>";

// --- Depth check ------------------------------------------------------------------------------------------

[[noreturn]] void raiseXmlError(const std::string& message) {
    QLOG_TEXT(cctrace::Level::Error) << "XML parser error: " << message;
    throw std::runtime_error(message);
}

// Works on the raw text and has to run before read_xml, so that a document nested too deeply is
// refused before the recursive steps over its elements begin.
void checkDepth(const std::string& xmlText) {
    const size_t at = firstTooDeep(xmlText, kMaxPlistDepth);
    if (at == std::string::npos) return;
    const auto line = std::count(xmlText.begin(), xmlText.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    // Follows the "file(line): message" form of the property tree's parser errors, so both kinds
    // of failure read alike in the log and to the caller.
    raiseXmlError("<unspecified file>(" + std::to_string(line) + "): elements nested deeper than " +
                  std::to_string(kMaxPlistDepth));
}

// --- Helper text ------------------------------------------------------------------------------------------

// A string body with the standard JSON escapes, so that the value reads back as the plist text.
void appendJsonBody(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // `start` is the first byte not yet copied. For a"b the quote flushes "a", moves `start` to 2
    // and adds the escape; the append after the loop brings the "b".
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Compared as unsigned, because with a signed char the bytes of UTF-8 sequences would be
        // negative, fall below 0x20 and be escaped one by one.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + start, text.size() - start);
}

// Only `text` is escaped. `prefix` goes out as it is and must therefore hold nothing that JSON
// needs escaped, as with "(DATE_TYPE)".
void appendQuoted(std::string& out, std::string_view prefix, std::string_view text) {
    out += '"';
    out += prefix;
    appendJsonBody(out, text);
    out += '"';
}

// Two blanks per depth unit down to kMaxIndentDepth, no more below: the text is only read back, and blanks
// growing with the depth made a deeply nested upload cost its depth times its size in text to write and to read.
void line(std::string& out, int depth) {
    out += '\n';
    out.append(2 * indentLevel(static_cast<size_t>(depth)), ' ');
}

// Writes no braces: the caller has opened one and adds the value and the closing brace. TQPRSS_Val
// has to come second, because replaceWrappedText and the unwrapping walk find the value by that
// position.
void wrapperHead(std::string& out, int depth) {
    line(out, depth);
    out += "\"TQPRSS_Mnd\": false,";
    line(out, depth);
    out += "\"TQPRSS_Val\": ";
}

// The number of an element's text read as the property tree reads it (blanks around it allowed), in the
// classic locale; otherwise the tree's data-conversion error.
template <typename Number>
Number numberOf(const ptree& node) {
    std::istringstream input(node.data());
    input.imbue(std::locale::classic());
    Number value{};
    input >> value;
    // Skipping blanks on a stream already at its end would set the fail bit and refuse a plain
    // "12", hence the test. " 12 " is accepted, "12x" leaves a character over and raises, and an
    // empty text fails at the extraction above.
    if (!input.eof()) input >> std::ws;
    if (input.fail() || input.get() != std::char_traits<char>::eof()) {
        throw boost::property_tree::ptree_bad_data(
            std::string("conversion of data to type \"") + typeid(Number).name() + "\" failed", node.data());
    }
    return value;
}

bool isMarkup(const std::string& name) { return name == kXmlComment || name == kXmlAttributes; }

// The member or item value of a wrapper: a dictionary is its own wrapper.
void writeWrapped(const ptree& node, const std::string& name, std::string& out, int depth, int valueDepth) {
    // The dict branch of plistNodeToHelperJson writes a wrapper head of its own, so one written
    // here as well would wrap the dictionary twice. The two depths differ only in the blanks they
    // give.
    if (name == "dict") {
        plistNodeToHelperJson(node, name, out, depth);
        return;
    }
    wrapperHead(out, depth);
    plistNodeToHelperJson(node, name, out, valueDepth);
}

// Members of a <dict>: each <key> with the next child that is no comment. A key followed by another key
// or by nothing is dropped; a value without a key writes nothing.
void writeMembers(const ptree& dict, std::string& out, int depth) {
    bool first = true;
    for (auto child = dict.begin(); child != dict.end(); ++child) {
        if (child->first != "key") continue;
        auto value = std::next(child);
        while (value != dict.end() && value->first == kXmlComment) ++value;
        // The iterator stays on the dropped key, so the next turn looks at the following node:
        // <key>a</key><key>b</key><true/> writes b alone.
        if (value == dict.end() || value->first == "key") continue;
        // The comma is decided after the checks above, so a dropped key leaves no stray comma in
        // the text.
        if (!first) out += ',';
        first = false;
        line(out, depth + 4);
        appendQuoted(out, {}, child->second.data());
        out += " : ";
        line(out, depth + 4);
        out += '{';
        writeWrapped(value->second, value->first, out, depth + 8, depth + 12);
        line(out, depth + 4);
        out += '}';
        child = value;
    }
}

void writeItems(const ptree& array, std::string& out, int depth) {
    bool first = true;
    for (const auto& [name, item] : array) {
        // Skipped before the comma is written; otherwise a comment between two items would leave
        // an empty place in the JSON array.
        if (isMarkup(name)) continue;
        if (!first) {
            line(out, depth + 2);
            out += ',';
        }
        first = false;
        line(out, depth + 2);
        out += '{';
        writeWrapped(item, name, out, depth + 4, depth + 8);
        line(out, depth + 2);
        out += '}';
    }
}

// The one <dict> of the one <plist> element at the top of the tree.
const ptree& rootDictionary(const ptree& tree) {
    // Returns a reference into the tree, so the tree must outlive what is done with it. Comments
    // and attributes do not count; none or a second real element raises.
    auto onlyElement = [](const ptree& node, const char* what) -> const ptree::value_type& {
        const ptree::value_type* found = nullptr;
        for (const auto& child : node) {
            if (isMarkup(child.first)) continue;
            if (found) throw std::runtime_error(std::string("property list holds more than one ") + what);
            found = &child;
        }
        if (!found) throw std::runtime_error(std::string("property list holds no ") + what);
        return *found;
    };
    const auto& plist = onlyElement(tree, "root element");
    if (plist.first != "plist") throw std::runtime_error("property list root is <" + plist.first + ">, not <plist>");
    const auto& dict = onlyElement(plist.second, "value in <plist>");
    if (dict.first != "dict") throw std::runtime_error("property list value is <" + dict.first + ">, not <dict>");
    return dict.second;
}

// --- Payload tables -----------------------------------------------------------------------------------------

struct SectionRow {
    const char* section;
    const char* type;
};

// profilePayloadTables reads the rows in both directions. The restrictions type has no row,
// because walkArray splits such payloads before any lookup by type.
constexpr SectionRow kSectionRows[] = {
    {"General", "Configuration"},
    {"ProfileRemoval", "com.apple.profileRemovalPassword"},
    {"Fonts", "com.apple.font"},
    {"APN", "com.apple.apn.managed"},
    {"AirPrint", "com.apple.airprint"},
    {"AirPlay", "com.apple.airplay"},
    {"FileVault", "com.apple.MCX.FileVault2"},
    {"WiFi", "com.apple.wifi.managed"},
    {"WebClips", "com.apple.webClip.managed"},
    {"Mail", "com.apple.mail.managed"},
    {"Exchange", "com.apple.eas.account"},
    {"LDAP", "com.apple.ldap.account"},
    {"VPN", "com.apple.vpn.managed"},
    {"CustomPayloads", "com.apple.ManagedClient.preferences"},
    {"AppLock", "com.apple.app.lock"},
    {"Calendar", "com.apple.caldav.account"},
    {"Contacts", "com.apple.carddav.account"},
    {"CalendarSubscription", "com.apple.subscribedcalendar.account"},
    {"Certificate", "com.apple.security.pkcs1"},
    {"Certificate", "com.apple.security.pkcs12"},
    {"Passcode", "com.apple.mobiledevice.passwordpolicy"},
    {"WebFilter", "com.apple.webcontent-filter"},
    {"GlobalHttpProxy", "com.apple.proxy.http.global"},
    {"SCEP", "com.apple.security.scep"},
    {"Single Sign-On", "com.apple.sso"},
};

// A restriction key found neither here, nor among the media keys, nor among the common keys goes
// to the Functionality part, so a key unknown to these tables is kept and not lost.
constexpr const char* kApplicationKeys[] = {
    "allowYouTube",
    "allowiTunes",
    "allowPodcasts",
    "allowGameCenter",
    "allowMultiplayerGaming",
    "allowAddingGameCenterFriends",
    "allowSafari",
    "safariAllowAutoFill",
    "safariForceFraudWarning",
    "safariAllowJavaScript",
    "safariAllowPopups",
    "safariAcceptCookies",
};
constexpr const char* kMediaContentKeys[] = {
    "allowBookstoreErotica", "allowExplicitContent", "ratingApps", "ratingMovies", "ratingRegion", "ratingTVShows",
};

// --- Walk helpers -------------------------------------------------------------------------------------------

// The "Processed value" line of a scalar.
template <int Traced>
void traceScalar(const JsonValue& value, int depth) {
    if (jsonTypeOf(value) != JsonType::Null) TRACE_STEP(depth, "Processed value: ", scalarTraceText(value));
}

// Replaces the value of a wrapper: its second member goes and a new "TQPRSS_Val" is appended.
void replaceWrappedText(JsonValue& wrapper, const std::string& text, JsonAllocator& allocator) {
    wrappedValue(wrapper);  // checks the shape
    // Relies on the value being the second member. In a wrapper of two members the new one,
    // appended at the end, is second again, which is the shape that isWrapper in the profile
    // writer looks for.
    wrapper.EraseMember(wrapper.MemberBegin() + 1);
    wrapper.AddMember(staticText(kValueName), jsonText(text, allocator), allocator);
}

// Looks up without inserting, which the const map requires. The reference stays good as long as
// `fields` keeps the entry, or for the whole run when it is the shared empty text.
const std::string& field(const PayloadCommonFields& fields, std::string_view key) {
    static const std::string kEmpty;
    const auto found = fields.find(std::string(key));
    return found == fields.end() ? kEmpty : found->second;
}

std::string base64Of(std::string_view bytes) {
    return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// One section of the regrouped list: {name: {"TQPRSS_Mnd": false, "TQPRSS_Val": [items],
// "TQPRSS_ValConcatArray": true}}.
JsonValue sectionEntry(const std::string& name, std::vector<std::pair<std::string, JsonValue>>& payloads,
                       JsonAllocator& allocator) {
    JsonValue items(rapidjson::kArrayType);
    for (auto& [itemName, body] : payloads) {
        JsonValue item = makeWrapper(body, allocator);
        // With this third member the item is no longer a wrapper to the unwrapping walk, which
        // wants exactly two; the profile writer opens items and sections through wrappedValue.
        item.AddMember("TQPRSS_ValConcatItemName", jsonText(itemName, allocator), allocator);
        items.PushBack(item, allocator);
    }
    JsonValue section = makeWrapper(items, allocator);
    section.AddMember("TQPRSS_ValConcatArray", true, allocator);
    JsonValue entry(rapidjson::kObjectType);
    // Each entry has exactly one member; groupPayloadsIntoSections depends on that when it takes
    // just the first.
    entry.AddMember(jsonText(name, allocator), section, allocator);
    return entry;
}

}  // namespace

// --- Plist reader -------------------------------------------------------------------------------------------

std::string normalizeBase64(std::string_view text) {
    // Removes the line breaks and indentation that XML allows inside <data>: "QUJD", a line feed,
    // a tab and "RA==" give "QUJDRA==". Quotes and backslashes go too, so the result can stand in
    // a JSON string without escaping.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=') {
            out += c;
        }
    }
    return out;
}

// Recurses through writeMembers and writeItems. For a dict it writes the wrapper head and the
// value, so the caller must have opened a brace; for other elements it writes the value alone. An
// unknown element raises and so refuses the whole document.
void plistNodeToHelperJson(const ptree& node, const std::string& name, std::string& out, int depth) {
    const std::string& text = node.data();
    if (name == "dict") {
        wrapperHead(out, depth);
        out += '{';
        writeMembers(node, out, depth);
        line(out, depth);
        out += '}';
    } else if (name == "array") {
        line(out, depth);
        out += '[';
        writeItems(node, out, depth);
        line(out, depth);
        out += ']';
    } else if (name == "key") {
        // Reached for a <key> standing as an item of an <array>; writeMembers never passes one on
        // as a value.
        line(out, depth);
        appendQuoted(out, {}, text);
    } else if (name == "string") {
        QLOG_DEBUG << "string dump: <hidden>, " << text.size() << " bytes";
        out += ' ';
        appendQuoted(out, {}, text);
    } else if (name == "integer") {
        out += ' ';
        // Read as 32 bits: 2147483647 is accepted, while 2147483648 sets the stream's fail bit and
        // numberOf raises.
        appendInteger(out, numberOf<int32_t>(node));
    } else if (name == "real") {
        char number[32];
        // 17 significant digits bring a double back exactly; 0.1 is written as
        // 0.10000000000000001. The longest result, such as -1.7976931348623157e+308, has 24
        // characters and fits the buffer.
        std::snprintf(number, sizeof number, "%.17g", numberOf<double>(node));
        out += ' ';
        out += number;
    } else if (name == "date") {
        out += ' ';
        appendQuoted(out, "(DATE_TYPE)", text);
    } else if (name == "data") {
        const std::string base64 = normalizeBase64(text);
        QLOG_DEBUG << "Found base64 data: <" << text.size() << " characters>, normalized: <" << base64.size()
                   << " characters>.";
        // The type name makes the container reader build a byte array from the text, provided it
        // is called with prefixes enabled, as readPlistAsHelperJSON does.
        out += " \"(BINARY_TYPE)";
        out += base64;
        out += '"';
    } else if (name == "true" || name == "false") {
        out += ' ';
        out += name;
    } else {
        throw std::runtime_error("property list holds the unknown element <" + name + ">");
    }
}

JsonDocument plistToHelperJson(const std::string& xmlText) {
    QLOG_DEBUG << "Reading xml...";
    checkDepth(xmlText);
    ptree tree;
    try {
        std::istringstream input(xmlText);
        // Flags of 0 neither trim white space nor drop comments: string texts keep their blanks,
        // and comments arrive as nodes that the writers skip.
        boost::property_tree::read_xml(input, tree, 0);
    } catch (const boost::property_tree::xml_parser_error& error) {
        raiseXmlError(error.what());
    }
    QLOG_DEBUG << "Done. Parsing tree...";
    std::string helper = "{";
    // The root dictionary writes its wrapper head inside the brace opened above, so the whole
    // profile is itself one wrapper.
    plistNodeToHelperJson(rootDictionary(tree), "dict", helper, 4);
    helper += "\n}";
    QLOG_DEBUG << "Done. Creating json output...";
    JsonDocument document;
    try {
        parseJson(helper, document);
    } catch (const JsonParseError& error) {
        // The JSON text is internal, so a parse failure is reported as one of the property list.
        // Errors raised while the text is written, such as a bad number, pass out as they are.
        throw std::runtime_error(std::string("property list gives no helper value: ") + error.what());
    }
    return document;
}

// --- Payload tables and regrouping -----------------------------------------------------------------------

PayloadTables profilePayloadTables() {
    PayloadTables tables;
    // For a section with several rows the last type stays: "Certificate" gives
    // com.apple.security.pkcs12, while the next loop leads both certificate types back to
    // "Certificate".
    for (const auto& row : kSectionRows) tables.nameTypeMap[row.section] = row.type;
    for (const auto& row : kSectionRows) tables.nameTypeMap[row.type] = row.section;
    for (const char* key : kApplicationKeys) tables.restrictionGroups[key] = kApplicationsSection;
    for (const char* key : kMediaContentKeys) tables.restrictionGroups[key] = kMediaContentSection;
    for (const auto key : kCommonKeys) tables.restrictionGroups[std::string(key)] = kCommonGroup;
    return tables;
}

void ensurePayloadCommonKeys(PayloadCommonFields& fields) {
    // Adds only what is missing. walkArray hands in fields that are already filled when it
    // collects from the parts of a split payload, and those values must survive.
    for (const auto key : kCommonKeys) fields.try_emplace(std::string(key));
}

std::string payloadItemName(const PayloadCommonFields& fields) {
    std::string utf16;
    auto unit = [&utf16](char32_t u) {
        // Low byte first, so the name is encoded as UTF-16LE: "A" gives the bytes 41 00 and the
        // Base64 text "QQA=".
        utf16 += static_cast<char>(u & 0xFF);
        utf16 += static_cast<char>(u >> 8);
    };
    for (const wchar_t c : toWide(field(fields, kPayloadDisplayName))) {
        const auto code = static_cast<char32_t>(c);
        if (code < 0x10000) {
            unit(code);
        } else {
            // Splits a code point above 0xFFFF into a surrogate pair: U+1F600 leaves 0xF600 after
            // the subtraction, which gives 0xD83D and 0xDE00. A 16-bit unit goes through the
            // branch above unchanged.
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return field(fields, kPayloadType) + "." + base64Of(utf16);
}

template <int Traced>
JsonValue PayloadWalker<Traced>::walkValue(PayloadTables& tables, const JsonValue& value, int depth,
                                           JsonAllocator& allocator) {
    // The result is a full copy in `allocator` and the input stays untouched; only the payload
    // list comes out in another shape. `depth` serves the trace lines alone.
    switch (jsonTypeOf(value)) {
        case JsonType::Object:
            return walkObject(tables, value, depth + 1, allocator);
        case JsonType::Array:
            return walkArray(tables, value, depth + 1, allocator);
        default:
            traceScalar<Traced>(value, depth);
            return JsonValue(value, allocator);
    }
}

template <int Traced>
JsonValue PayloadWalker<Traced>::walkObject(PayloadTables& tables, const JsonValue& object, int depth,
                                            JsonAllocator& allocator) {
    TRACE_STEP(depth, "Processing json object with ", std::to_string(object.MemberCount()), " fields.");
    JsonValue result(rapidjson::kObjectType);
    for (const auto& member : object.GetObject()) {
        const std::string_view name = memberName(member);
        TRACE_STEP(depth + 2, "Processing field with name ", name, "...");
        result.AddMember(JsonValue(member.name, allocator), walkValue(tables, member.value, depth + 4, allocator),
                         allocator);
        TRACE_STEP(depth + 2, "Processed field with name ", name, ".");
    }
    return result;
}

template <int Traced>
JsonValue PayloadWalker<Traced>::walkArray(PayloadTables& tables, const JsonValue& array, int depth,
                                           JsonAllocator& allocator) {
    ++tables.arraysSeen;
    TRACE_STEP(depth, "Processing json array with ", std::to_string(array.Size()), " elements.");
    TRACE_STEP(depth, "Array have been created.");
    JsonValue result(rapidjson::kArrayType);
    // The payload list is recognised by its address, not by name or count. The walk must therefore
    // run over the very tree from which payloadList was taken; in a copy no array would match and
    // nothing would be regrouped.
    if (&array != tables.payloadList) {
        for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
            TRACE_STEP(depth, "Processing ", std::to_string(i), "th element...");
            result.PushBack(walkValue(tables, array[i], depth + 2, allocator), allocator);
            TRACE_STEP(depth, "Processed ", std::to_string(i), "th element.");
        }
        return result;
    }

    TRACE_STEP(depth, "It is first array on my way.");
    PayloadSections sections;
    for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
        TRACE_STEP(depth, "Processing ", std::to_string(i), "th element...");
        const JsonValue& body = wrappedValue(array[i]);
        // A new set for each payload, so a key missing in one does not take over the value of the
        // payload before it.
        PayloadCommonFields fields;
        collectPayloadCommonFields(body, fields, depth);
        if (field(fields, kPayloadType) != kRestrictionsPayloadType) {
            // The input is const, while the next call rewrites the body's identity and moves it
            // into its section, so it works on a copy.
            JsonValue copy(body, allocator);
            addPayloadToSection(copy, sections, tables, fields, depth, {}, allocator);
        } else {
            TRACE_STEP(depth, "Found com.apple.applicationaccess payload body. Split it into 3 parts.");
            JsonValue parts[3] = {JsonValue(rapidjson::kObjectType), JsonValue(rapidjson::kObjectType),
                                  JsonValue(rapidjson::kObjectType)};
            JsonValue& applications = parts[0];
            JsonValue& media = parts[1];
            JsonValue& functionality = parts[2];
            for (const auto& member : body.GetObject()) {
                const std::string name(memberName(member));
                TRACE_STEP(depth, "Analyzing ", name, "...");
                // The lookup inserts an empty group for an unknown key, which then falls to the
                // last branch; this is why the tables are not const here. allowSafari goes to
                // Applications, ratingApps to the media part, PayloadType to all three and
                // allowCamera to Functionality.
                const std::string& group = tables.restrictionGroups[name];
                auto add = [&](JsonValue& part) {
                    part.AddMember(JsonValue(member.name, allocator), JsonValue(member.value, allocator), allocator);
                };
                if (group == kApplicationsSection) {
                    add(applications);
                } else if (group == kMediaContentSection) {
                    add(media);
                } else if (group == kCommonGroup) {
                    add(applications);
                    add(media);
                    add(functionality);
                } else {
                    add(functionality);
                }
            }
            const std::string_view partNames[3] = {kApplicationsSection, kMediaContentSection, kFunctionalitySection};
            for (int p = 0; p < 3; ++p) {
                if (parts[p].ObjectEmpty()) continue;
                collectPayloadCommonFields(parts[p], fields, depth);
                // Has to follow the collecting call, which would put the payload's own display
                // name back. The parts share one PayloadType, so their names are what gives them
                // different item names and identifiers.
                fields[std::string(kPayloadDisplayName)] = partNames[p];
                // The section is named outright, because a lookup by type could not tell the three
                // parts apart.
                addPayloadToSection(parts[p], sections, tables, fields, depth, std::string(partNames[p]), allocator);
            }
        }
        TRACE_STEP(depth, "Processed ", std::to_string(i), "-th element.");
    }
    // The payload list is replaced by one entry per section, so PayloadContent in the walked copy
    // holds sections and no longer payloads.
    for (auto& [name, payloads] : sections) {
        TRACE_STEP(depth, "Pushed ", std::to_string(payloads.size()), " payloads bodies with type ", name);
        result.PushBack(sectionEntry(name, payloads, allocator), allocator);
    }
    return result;
}

template <int Traced>
void PayloadWalker<Traced>::collectPayloadCommonFields(const JsonValue& body, PayloadCommonFields& fields, int depth) {
    ensurePayloadCommonKeys(fields);
    for (const auto& member : checkedObject(body).GetObject()) {
        const std::string_view name = memberName(member);
        // Other members are passed over before their shape is checked; only the common keys must
        // be wrappers of the right type.
        if (std::find(std::begin(kCommonKeys), std::end(kCommonKeys), name) == std::end(kCommonKeys)) continue;
        TRACE_STEP(depth, "Processed field with name <", name, ">");
        const JsonValue& value = wrappedValue(member.value);
        traceScalar<Traced>(value, depth);
        std::string text;
        if (name == kPayloadVersion) {
            appendInteger(text, getJsonInt64(value));
        } else {
            text = getJsonString(value);
        }
        TRACE_STEP(depth, "It's value is: <", text, ">");
        // Overwrites what was there, so the last of several members with one name counts.
        fields[std::string(name)] = std::move(text);
    }
}

template <int Traced>
void PayloadWalker<Traced>::addPayloadToSection(JsonValue& body, PayloadSections& sections, const PayloadTables& tables,
                                                const PayloadCommonFields& fields, int depth, std::string sectionName,
                                                JsonAllocator& allocator) {
    // Runs before the move below, which leaves `body` null for the caller. The identity and the
    // item name are built from the same fields and so agree.
    rewritePayloadIdentity(body, fields, depth, allocator);
    if (sectionName.empty()) sectionName = sectionNameForType(tables, field(fields, kPayloadType));
    sections[sectionName].emplace_back(payloadItemName(fields), std::move(body));
}

template <int Traced>
void PayloadWalker<Traced>::rewritePayloadIdentity(JsonValue& body, const PayloadCommonFields& fields, int depth,
                                                   JsonAllocator& allocator) {
    const std::string& displayName = field(fields, kPayloadDisplayName);
    checkJsonType(body, JsonType::Object);
    // Only the wrappers inside the members change, not the body's own member list, so the loop
    // stays valid. A payload without one of these keys does not get it added.
    for (auto& member : body.GetObject()) {
        const std::string_view name = memberName(member);
        if (name == kPayloadIdentifier) {
            TRACE_STEP(depth, "Have found PayloadIdentifier.");
            // Encodes the display name's bytes as they are, unlike payloadItemName: type
            // com.apple.wifi.managed and name "A" give "tq.umdmp.com.apple.wifi.managed.QQ==".
            // Type and name alone decide the identifier, so importing the same payload again gives
            // the one by which mergeHelperJSONs pairs it with the stored item.
            const std::string newId = "tq.umdmp." + field(fields, kPayloadType) + "." + base64Of(displayName);
            TRACE_STEP(depth, "newPayloadIdentifier will be ", newId);
            replaceWrappedText(member.value, newId, allocator);
        } else if (name == kPayloadDisplayName) {
            TRACE_STEP(depth, "Have found PayloadDisplayName");
            replaceWrappedText(member.value, displayName, allocator);
            TRACE_STEP(depth, "It will be <", displayName, "> now.");
        }
    }
}

template <int Traced>
std::string PayloadWalker<Traced>::sectionNameForType(const PayloadTables& tables, const std::string& type) {
    // com.apple.wifi.managed gives "WiFi"; a type without a row becomes the section name itself,
    // so such a payload is kept in a section of its own.
    const auto found = tables.nameTypeMap.find(type);
    return found == tables.nameTypeMap.end() ? type : found->second;
}

// The member bodies are defined here, so both variants have to be instantiated here: the profile
// writer uses the silent one, the regrouping below the traced one.
template struct PayloadWalker<0>;
template struct PayloadWalker<1>;

JsonValue groupPayloadsIntoSections(PayloadTables& tables, const JsonValue& helper, JsonAllocator& allocator) {
    const JsonValue* content = nullptr;
    for (const auto& member : checkedObject(wrappedValue(helper)).GetObject()) {
        // There is no early exit, so the last PayloadContent counts if the name is repeated. The
        // loop over the walked copy also keeps the last one, so it reads back the list that was
        // regrouped.
        if (memberName(member) == kPayloadContent) content = &member.value;
    }
    if (!content) throw std::runtime_error("the profile has no PayloadContent");

    // The walk's state is the tables' until the walk ends, however it ends.
    struct WalkState {
        PayloadTables& tables;
        ~WalkState() {
            tables.arraysSeen = 0;
            // The pointer leads into `helper`, which may be gone before the tables are used again,
            // so it must not stay set when the walk throws.
            tables.payloadList = nullptr;
        }
    } state{tables};
    // Checked before the walk starts: a PayloadContent that is no wrapped array raises without any
    // copying.
    tables.payloadList = &checkedArray(wrappedValue(*content));
    JsonValue walked = PayloadWalker<1>::walkValue(tables, helper, 0, allocator);

    JsonValue others(rapidjson::kObjectType);
    JsonValue* regrouped = nullptr;
    for (auto& member : wrappedValue(walked).GetObject()) {
        if (memberName(member) == kPayloadContent) {
            regrouped = &wrappedValue(member.value);
        } else {
            // Moves name and value out of `walked`, leaving nulls behind, so these members must
            // not be read again.
            others.AddMember(member.name, member.value, allocator);
        }
    }
    JsonValue sections(rapidjson::kObjectType);
    // `regrouped` is set by now: PayloadContent was found in `helper`, and the walk copies the
    // members under their own names.
    for (auto& entry : regrouped->GetArray()) {
        auto& section = *entry.MemberBegin();
        QLOG_DEBUG << "VALUE_NAME: " << memberName(section);
        sections.AddMember(section.name, section.value, allocator);
    }
    JsonValue generalItems(rapidjson::kArrayType);
    // The remaining top-level keys become the single item of General, from which the profile
    // writer restores them to the top of the profile.
    generalItems.PushBack(makeWrapper(others, allocator), allocator);
    JsonValue general = makeWrapper(generalItems, allocator);
    general.AddMember("TQPRSS_ValConcatArray", true, allocator);
    sections.AddMember("General", general, allocator);

    JsonValue ios(rapidjson::kObjectType);
    // The nesting is a wrapper, "iOS", a second wrapper, and then the sections. parametersToXML
    // expects the sections directly in its outermost wrapper, so it takes the value under "iOS",
    // not this whole form.
    ios.AddMember("iOS", makeWrapper(sections, allocator), allocator);
    return makeWrapper(ios, allocator);
}

JsonDocument plistToSectionForm(const std::string& xmlText) {
    const JsonDocument helper = plistToHelperJson(xmlText);
    QLOG_DEBUG << "Object after first step of xml processing. Represents initial content of xml with small changes: \n"
               << "<hidden, " << writeJson(helper).size() << " bytes>";
    PayloadTables tables = profilePayloadTables();
    JsonDocument form;
    // Built in the allocator of `form`, so the result stays valid after `helper` is destroyed at
    // the end of the function.
    JsonValue regrouped = groupPayloadsIntoSections(tables, helper, form.GetAllocator());
    static_cast<JsonValue&>(form) = regrouped;
    QLOG_DEBUG << "Object after second and final step of generated on previous step json processing: \n"
               << "<hidden, " << writeJson(form).size() << " bytes>";
    return form;
}

_variant_t readPlistAsHelperJSON(const std::string& xmlText) {
    const JsonDocument form = plistToSectionForm(xmlText);
    traceIndented(0, "Processing json value.");
    // Every text hidden from the reader's trace: the profile's settings are its secrets.
    const _variant_t converted = ComFromStringCreator<0, 1>::processObject(form, 1, true, true);
    return _variant_t(IOrvoParamsPtr(converted));
}

}  // namespace bvclient

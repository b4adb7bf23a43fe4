#include "console/ReportRendering.h"

#include "appfolder/SessionFileProblem.h"
#include "appfolder/TraceablePath.h"
#include "trace/Log.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

const char kCreateXmlFailed[] = "Unable to create XML parser object";
const char kCreateXslFailed[] = "Unable to create XSL parser object";
const char kLoadFailed[] = "Unable to load XML document into the parser";
const char kTransformFailed[] = "Unable to transformNode XML document into the parser";
const char kUnknownFailure[] = "Unknown error when create html from xml data";

// Stylesheets are ours and flat: a deeper recursion is a fault, not a report.
constexpr int kMaxTemplateDepth = 200;

// The rendering's own failures, told apart from anything else that goes wrong inside.
struct RenderFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ParserFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct StylesheetFree {
    void operator()(xsltStylesheet* style) const { xsltFreeStylesheet(style); }
};
struct TransformFree {
    void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};
struct SecurityFree {
    void operator()(xsltSecurityPrefs* prefs) const { xsltFreeSecurityPrefs(prefs); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// libxml2 and libxslt report through process-wide handlers; theirs would write to standard error.
void quietLibraryErrors(void*, const char*, ...) {}

void initLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, quietLibraryErrors);
        xsltSetGenericErrorFunc(nullptr, quietLibraryErrors);
    });
}

// No entity of the document is ever fetched from outside it.
xmlParserInput* refuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// The transformation tells document order by a number in each element, which the library gives in a walk of the
// whole tree; on a large report that walk misses the cache at every node. The parser gives the same numbers here,
// as it makes each element, while the element is still in the cache. The elements of an entity's text are parsed
// apart, by a parser of their own, and stay without, as the walk leaves them.
struct DocumentOrder {
    const xmlParserCtxt* parser = nullptr;
    startElementNsSAX2Func makeElement = nullptr;
    std::ptrdiff_t count = 0;
};

void numberedElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                     int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                     const xmlChar** attributes) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* order = static_cast<DocumentOrder*>(parser->_private);
    xmlNode* before = parser->node;
    (order ? order->makeElement : xmlSAX2StartElementNs)(context, localname, prefix, uri, namespaceCount, namespaces,
                                                         attributeCount, defaultedCount, attributes);
    if (order && parser == order->parser && parser->node != before && parser->node)
        parser->node->content = reinterpret_cast<xmlChar*>(-++order->count);
}

bool readWhole(const std::string& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    return static_cast<bool>(file.read(bytes.data(), size));
}

// The report data is what the transformation walks; the stylesheet is only compiled.
enum class Role { Stylesheet, Data };

// Parses the file at `path`; the file itself is read here, so the parser opens nothing.
Doc loadDocument(const std::string& path, const char* createFailure, Role role) {
    std::string bytes;
    if (!readWhole(path, bytes)) {
        // The data lies in the session's folder; the stylesheet is the program's own.
        if (role == Role::Data) cgictl::journalUnreadableSessionFile("can't read the report data", path);
        throw RenderFailure(kLoadFailed);
    }
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw RenderFailure(kLoadFailed);
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(
        xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (!parser || !parser->sax) throw RenderFailure(createFailure);
    parser->sax->resolveEntity = refuseEntity;
    // Without XML_PARSE_NOENT, XML_PARSE_DTDLOAD and XML_PARSE_HUGE: external entities stay unexpanded, no DTD
    // is read and the parser's nesting and size limits hold. The documents are only read: short texts may live
    // inside their nodes (XML_PARSE_COMPACT), which spares an allocation each.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;
    DocumentOrder order{parser.get(), parser->sax->startElementNs};
    if (role == Role::Data) {
        // As the platform's DOM loads a document by default: white space between elements, outside the reach
        // of xml:space="preserve", is layout and makes no node.
        options |= XML_PARSE_NOBLANKS;
        if (order.makeElement) {
            parser->_private = &order;
            parser->sax->startElementNs = numberedElement;
        }
    }
    xmlCtxtUseOptions(parser.get(), options);
    const int result = xmlParseDocument(parser.get());
    Doc doc(parser->myDoc);
    parser->myDoc = nullptr;
    if (result != 0 || !parser->wellFormed || !doc) throw RenderFailure(kLoadFailed);
    return doc;
}

bool isXslElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->prefix &&
           xmlStrEqual(node->ns->prefix, BAD_CAST "xsl") && xmlStrEqual(node->name, BAD_CAST name);
}

// The first "xsl:param" element below `node`, in document order, whose first attribute is "chart_filename".
xmlNode* findChartParam(xmlNode* node) {
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (isXslElement(child, "param") && child->properties) {
            std::unique_ptr<xmlChar, decltype(xmlFree)> value(
                xmlNodeGetContent(reinterpret_cast<xmlNode*>(child->properties)), xmlFree);
            if (value && xmlStrEqual(value.get(), BAD_CAST "chart_filename")) return child;
        }
        if (xmlNode* found = findChartParam(child)) return found;
    }
    return nullptr;
}

void setChartParam(xmlDoc* stylesheet, const std::string& rptId) {
    xmlNode* root = xmlDocGetRootElement(stylesheet);
    if (!root) throw std::logic_error("no document element");
    xmlNode* param = findChartParam(root);
    if (!param) return;
    const std::string seconds = std::to_string(static_cast<int32_t>(std::time(nullptr)));
    const std::string url = "/cgi-bin/tbvwc?action=getReportIMG&RPT_ID=" + rptId + "&cb=" + seconds;
    QLOG_DEBUG << "Get ReportHTML  IMAGE COMMAND:" << seconds;
    xmlNodeSetContent(param, nullptr);
    xmlAddChild(param, xmlNewDocText(stylesheet, BAD_CAST url.c_str()));
}

// Another stylesheet would be read from a path of the stylesheet's choosing.
bool importsOthers(const xmlDoc* stylesheet) {
    const xmlNode* root = xmlDocGetRootElement(stylesheet);
    for (const xmlNode* child = root ? root->children : nullptr; child; child = child->next)
        if (isXslElement(child, "import") || isXslElement(child, "include")) return true;
    return false;
}

std::unique_ptr<xsltSecurityPrefs, SecurityFree> forbidFiles() {
    std::unique_ptr<xsltSecurityPrefs, SecurityFree> prefs(xsltNewSecurityPrefs());
    if (!prefs) throw std::bad_alloc();
    for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                      XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
    return prefs;
}

int appendToString(void* context, const char* bytes, int length) {
    static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
    return length;
}

// The page as the stylesheet's output method writes it. Written out through a callback in chunks: the library's
// own string output grows its buffer in small steps, which is quadratic on large reports.
std::string serialized(xmlDoc* result, xsltStylesheet* style) {
    std::string page;
    xmlCharEncodingHandler* encoder = nullptr;
    const xmlChar* encoding = nullptr;
    XSLT_GET_IMPORT_PTR(encoding, style, encoding);
    if (encoding) encoder = xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
    xmlOutputBuffer* output = xmlOutputBufferCreateIO(appendToString, nullptr, &page, encoder);
    if (!output) throw std::bad_alloc();
    const int written = xsltSaveResultTo(output, result, style);
    if (xmlOutputBufferClose(output) < 0 || written < 0) throw RenderFailure(kTransformFailed);
    return page;
}

// A transformation context for `data`, whose elements already carry their numbers. The library would number
// them again as it makes the context, so the tree is out of its sight meanwhile.
xsltTransformContext* newContextOfNumbered(xsltStylesheet* style, xmlDoc* data) {
    xmlNode* const first = data->children;
    xmlNode* const last = data->last;
    data->children = data->last = nullptr;
    xsltTransformContext* context = xsltNewTransformContext(style, data);
    data->children = first;
    data->last = last;
    return context;
}

std::string transform(Doc data, Doc stylesheetDoc) {
    std::unique_ptr<xsltStylesheet, StylesheetFree> style(xsltParseStylesheetDoc(stylesheetDoc.get()));
    if (!style) throw RenderFailure(kTransformFailed);
    stylesheetDoc.release();  // the compiled stylesheet owns it now

    std::unique_ptr<xsltTransformContext, TransformFree> context(newContextOfNumbered(style.get(), data.get()));
    if (!context) throw std::bad_alloc();
    const auto prefs = forbidFiles();
    if (xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) throw std::bad_alloc();
    context->maxTemplateDepth = kMaxTemplateDepth;
    xsltSetTransformErrorFunc(context.get(), nullptr, quietLibraryErrors);

    Doc result(xsltApplyStylesheetUser(style.get(), data.get(), nullptr, nullptr, nullptr, context.get()));
    if (!result || context->state != XSLT_STATE_OK) throw RenderFailure(kTransformFailed);
    return serialized(result.get(), style.get());
}

bool canRead(const std::string& path) { return std::ifstream(path, std::ios::binary).is_open(); }

}  // namespace

std::string renderReportHTML(const std::string& rptPath, const std::string& rptId, const std::string& dataPath,
                             bool isExport) {
    QLOG_INFO << "COMMAND GetReportHTML DATA_PATH(xml files):" << dataPath;
    const std::string stylesheetPath = dataPath + (isExport ? "/common_report.xsl" : "/common.xsl");
    QLOG_INFO << "COMMAND GetReportHTML" << stylesheetPath;
    const std::string dataFile = rptPath + "/data" + rptId + ".xml";
    QLOG_INFO << "COMMAND file:" << cgictl::traceablePath(dataFile);
    try {
        initLibraries();
        Doc data = loadDocument(dataFile, kCreateXmlFailed, Role::Data);
        Doc stylesheet = loadDocument(stylesheetPath, kCreateXslFailed, Role::Stylesheet);
        if (importsOthers(stylesheet.get())) throw RenderFailure(kLoadFailed);
        if (canRead(rptPath + "/chart" + rptId + ".png")) setChartParam(stylesheet.get(), rptId);
        return transform(std::move(data), std::move(stylesheet));
    } catch (const RenderFailure& failure) {
        throw std::runtime_error(failure.what());
    } catch (...) {
        throw std::runtime_error(kUnknownFailure);
    }
}

/*
 * Moves a policy between the server and a configuration file. Import takes the uploaded text and
 * answers with an HTML page whose script calls a function of the top window, without an argument
 * on success and with an error object on failure. Export lets the gateway write to the output
 * directly. In both directions a non-empty profile name selects the gateway call for a policy
 * profile.
 */
#include "console/CommandPlistXML.h"

#include "appfolder/TraceablePath.h"
#include "console/BVClient.h"
#include "console/RequestIds.h"
#include "frame/Error.h"
#include "frame/JsonEscape.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

#include <sstream>
#include <stdexcept>

namespace {

// Contains the blank line that ends the HTTP head and stops inside an open string literal, so the
// callback name must follow at once; callbackPage closes the string.
const char kPageHead[] =
    "Content-Type:text/html;\r\n\r\n<!DOCTYPE html><html><head><meta charset=\"UTF-8\"/><title></title></head><body>"
    "<script type=\"text/javascript\">if (typeof(window.top[\"";

// The callback goes into a script unescaped: only a plain name can stand there.
void checkCallbackName(const std::string& callback) {
    // Digits and dots are accepted except in first place: "app.done1" passes, while "1done" and
    // ".done" do not. Quotes, brackets and spaces are refused everywhere.
    const auto nameCharacter = [](char c, bool first) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        return letter || (!first && ((c >= '0' && c <= '9') || c == '.'));
    };
    // Empty names and names above 64 characters fail before the loop, which itself ends at the
    // first refused character.
    bool plain = !callback.empty() && callback.size() <= 64;
    for (size_t i = 0; plain && i < callback.size(); ++i) plain = nameCharacter(callback[i], i == 0);
    if (!plain) {
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                              << cgictl::Error::errinfo_message("The callback is no plain script name."));
    }
}

std::string callbackPage(const std::string& callback, const std::string& tail) {
    // For "done" and the success tail the script tests typeof(window.top["done"]) and then runs
    // window.top["done"](); without such a function in the top window nothing is called.
    return kPageHead + callback + "\"])==\"function\"){window.top[\"" + callback + tail;
}

}  // namespace

std::string makeImportErrorJson(const std::string& message) {
    std::string json = "{\"error\":{\"id\":3000,\"message\":";
    // appendJsonString supplies the quotes around the message, which is why the literals before
    // and after it have none.
    appendJsonString(json, toWide(message));
    json += "}}";
    return json;
}

void CommandImportPolicyFromPlistXML::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    // An absent parameter and an empty file end the same way, in the exception below and without a
    // page.
    const std::string content = params->getParamOr("fileContent", "");
    if (content.empty()) {
        QLOG_DEBUG << "File content is empty.";
        throw std::runtime_error(
            "Empty file content received during import of policy profile. Probably file is empty or was rejected "
            "since of too large size.");
    }
    QLOG_DEBUG << "Got non-empty file content.";
    const std::string profileName = params->getParamOr("TBV_POLICY_PROF_NAME", "");
    const std::string callback = params->getParam("callback");
    // Has to stand before the try block: the error page also contains the callback, so a refused
    // name must end the request without any page.
    checkCallbackName(callback);
    QLOG_DEBUG << "Received callback: <" << callback << ">";

    std::string page;
    try {
        // Whatever the gateway writes during the import is dropped; the browser gets only the
        // page.
        std::ostringstream unused;
        if (profileName.empty()) {
            QLOG_DEBUG << "Profile empty, calling ImportPolicyFromPlistXML...";
            client.decorator.ImportPolicyFromPlistXML(unused, content, id);
        } else {
            QLOG_DEBUG << "Got non-empty policy profile name: <" << profileName << ">";
            client.decorator.ImportPolicyFromPlistXMLToPolicyProfile(unused, profileName, content, id);
        }
        page = callbackPage(callback, "\"]();}</script></body></html>");
        QLOG_DEBUG << "Done. Returning xml.";
    } catch (...) {
        // Whatever failed, the browser's frame gets its page: the upload reports the error itself.
        QLOG_ERROR << "Import error. Probably format of config is invalid.";
        // The text is fixed, so the cause of the failure does not reach the browser.
        const std::string error =
            makeImportErrorJson("Error during configuration file import: format is probably invalid.");
        page = callbackPage(callback, "\"](" + error + ");}</script></body></html>");
    }
    // The page is written once, after the try block, so the output never holds parts of both the
    // success and the error page.
    out << page;
}

void CommandExportPolicyToPlistXML::execute(BVClient& client, std::ostream& out) {
    const int32_t id = readNonNegativeId(*params);
    const std::string folder = params->getParam("PackageFolder");
    const std::string profileName = params->getParamOr("TBV_POLICY_PROF_NAME", "");
    QLOG_DEBUG << "ExportPolicyToPlistXML: Received file path: <" << cgictl::traceablePath(folder) << ">";
    // Unlike the import, nothing is caught here: a gateway failure passes to the caller.
    if (profileName.empty()) {
        client.decorator.ExportPolicyToPlistXML(out, folder, id);
    } else {
        QLOG_DEBUG << "Got non-empty policy profile name: <" << profileName << ">";
        client.decorator.ExportPolicyToPlistXMLFromPolicyProfile(out, profileName, folder, id);
    }
}

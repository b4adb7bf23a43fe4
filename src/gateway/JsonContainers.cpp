/*
 * Turns JSON text of a request into a COM container, or fails with an InvalidRequestError whose
 * message starts with the caller's `what`. Both entry points run the same two steps:
 * convertRequestJson parses and converts the text, then rootAs checks that the root offers the
 * wanted interface.
 */
#include "gateway/JsonContainers.h"

#include <stdexcept>

#include "convert/BVComFromStrings.h"
#include "convert/JsonValue.h"
#include "frame/Error.h"
#include "gateway/ComStep.h"

namespace gateway {
namespace {

[[noreturn]] void refuseJson(const char* what, const std::string& why) {
    BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                          << cgictl::Error::errinfo_message(std::string(what) + ": " + why));
}

// The text's root converted; the reader's refusals of the text become the request's error.
template <class Convert>
_variant_t convertRequestJson(const std::string& utf8, const char* what, Convert&& convert) {
    // Only these three exception types count as the request's fault; others, such as a _com_error
    // raised while the containers are built, pass through unchanged.
    try {
        return convert(utf8);
    } catch (const bvclient::JsonParseError& e) {
        refuseJson(what, std::string("not JSON: ") + e.what());
    } catch (const std::invalid_argument& e) {
        refuseJson(what, e.what());
    } catch (const std::out_of_range& e) {
        refuseJson(what, e.what());
    }
}

// The root asked for the pointer's interface; any other kind of root is refused.
template <class Ptr>
Ptr rootAs(const _variant_t& root, const char* what, const char* kind) {
    Ptr out;
    // Assigning the variant asks the object for Ptr's interface. A scalar root such as 5 never
    // gets that far; out stays empty in both cases of a wrong root, so the one test below covers
    // them.
    if (root.vt == VT_DISPATCH && root.pdispVal) out = root;
    if (!out) refuseJson(what, std::string("the JSON root is not ") + kind);
    return out;
}

}  // namespace

IOrvoParamsPtr paramsFromRequestJson(const std::string& utf8, const char* what, EmptyJson empty) {
    // Just a text of length 0 takes this way. A blank such as " " goes to the reader, as does an
    // empty text under EmptyJson::Refused.
    if (utf8.empty() && empty == EmptyJson::EmptyContainer) {
        IOrvoParamsPtr params;
        GW_CREATE_INSTANCE(params, "orvoaut.OrvoParams");
        return params;
    }
    const _variant_t root = convertRequestJson(utf8, what, [](const std::string& t) {
        return bvclient::ComFromStringCreator<0, 0>::getCom(std::string_view(t));
    });
    return rootAs<IOrvoParamsPtr>(root, what, "an object");
}

IOrvoCollectionPtr collectionFromRequestJson(const std::string& utf8, const char* what, EmptyJson empty) {
    if (utf8.empty() && empty == EmptyJson::EmptyContainer) {
        IOrvoCollectionPtr collection;
        GW_CREATE_INSTANCE(collection, "orvoaut.OrvoCollection");
        return collection;
    }
    const _variant_t root = convertRequestJson(utf8, what, [](const std::string& t) {
        return bvclient::ComFromStringCreator<0, 0>::getCom(std::string_view(t));
    });
    // An object root such as {} ends here: it is a dispatch object, but not a collection.
    return rootAs<IOrvoCollectionPtr>(root, what, "an array");
}

}  // namespace gateway

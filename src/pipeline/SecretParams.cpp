#include "pipeline/SecretParams.h"

#include <boost/algorithm/string/predicate.hpp>

namespace cgictl {

bool isSecretParameter(const std::string& name) {
    // Policy and profile settings and configuration profiles may hold Wi-Fi, VPN and mail passwords
    // and certificates.
    return boost::algorithm::icontains(name, "password") || name == "HTTP_AUTHORIZATION" || name == "SID" ||
           name == "PROFILE_DATA" || name == "settings" || name == "fileContent";
}

std::string traceableValue(const std::string& name, const std::string& value) {
    return isSecretParameter(name) ? std::string("<hidden>") : value;
}

}  // namespace cgictl

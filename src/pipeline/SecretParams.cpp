#include "pipeline/SecretParams.h"

#include <boost/algorithm/string/predicate.hpp>

namespace cgictl {

bool isSecretParameter(const std::string& name) {
    return boost::algorithm::icontains(name, "password") || name == "HTTP_AUTHORIZATION" || name == "SID";
}

std::string traceableValue(const std::string& name, const std::string& value) {
    return isSecretParameter(name) ? std::string("<hidden>") : value;
}

}  // namespace cgictl

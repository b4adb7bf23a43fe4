/*
 * Keeps an optional user name per thread and answers GetUserNameW from it, falling back to the
 * process's effective user. Impersonation here changes only that name, not the thread's system
 * credentials.
 */
#include "platform/sspi/ThreadIdentity.h"

#include "platform/com/Bstr.h"

#include <pwd.h>
#include <unistd.h>

#include <boost/optional.hpp>

#include <string>
#include <vector>

namespace sspi {

namespace {

thread_local boost::optional<std::wstring> t_impersonated;

std::wstring processUserName() {
    const uid_t uid = geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        // The name points into buffer, so it is converted before buffer goes.
        return qcom::fromUtf8(found->pw_name);
    }
    return L"uid" + std::to_wstring(uid);
}

}  // namespace

void impersonateUser(const std::wstring& user) { t_impersonated = user; }

void revertToSelf() { t_impersonated = boost::none; }

bool isThreadImpersonated() { return t_impersonated.has_value(); }

std::wstring GetUserNameW() {
    if (t_impersonated) {
        return *t_impersonated;
    }
    return processUserName();
}

}  // namespace sspi

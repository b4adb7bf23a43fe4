#pragma once
// The identity of the calling thread: the client it impersonates, or the process's own account.
// Each thread has its own; nothing is shared between threads, so all functions are thread-safe.

#include <string>

namespace sspi {

// Makes the calling thread impersonate `user` (an account name without realm), replacing any
// earlier impersonation of this thread.
void impersonateUser(const std::wstring& user);

// Returns the calling thread to the process's own identity (SetThreadToken with no token).
void revertToSelf();

// Whether the calling thread impersonates a client (OpenThreadToken finds a thread token).
bool isThreadImpersonated();

// The account the calling thread acts as: the impersonated client, else the process's effective
// user ("uid<N>" when the user database has no name for it).
std::wstring GetUserNameW();

// Returns the thread to its own identity when the scope ends, so that no client's identity
// outlives the request that established it. Not copyable.
class ThreadIdentityScope {
public:
    ThreadIdentityScope() = default;
    ~ThreadIdentityScope() { revertToSelf(); }
    ThreadIdentityScope(const ThreadIdentityScope&) = delete;
    ThreadIdentityScope& operator=(const ThreadIdentityScope&) = delete;
};

}  // namespace sspi

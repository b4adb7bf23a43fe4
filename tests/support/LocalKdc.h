#pragma once
// A throw-away MIT Kerberos KDC on loopback for one test program: a new realm and database in a
// temporary folder, the user "alice" with a ticket in a cache of its own, and the service
// HTTP/localhost with its keytab. The process environment (KRB5_CONFIG, KRB5CCNAME,
// KRB5_KTNAME) points at it while it lives; stopping it removes the folder.

#include <string>

namespace quillon_test {

class LocalKdc {
public:
    // Starts the KDC and gets alice a ticket. available() is false (with the reason in
    // skipReason()) when the KDC programs are not installed; any other failure throws.
    // Call before other threads start (it changes the environment).
    LocalKdc();
    // Stops the KDC and removes its folder.
    ~LocalKdc();
    LocalKdc(const LocalKdc&) = delete;
    LocalKdc& operator=(const LocalKdc&) = delete;

    bool available() const { return m_available; }
    const std::string& skipReason() const { return m_skipReason; }
    const std::string& folder() const { return m_folder; }
    // "FILE:<folder>/http.keytab".
    std::string keytab() const;
    std::string user() const { return "alice"; }
    std::string realm() const { return "QUILLON.TEST"; }

private:
    std::string m_folder;
    bool m_available = false;
    std::string m_skipReason;
};

}  // namespace quillon_test

#pragma once
// The browser's side of a Negotiate exchange: SPNEGO through GSSAPI to HTTP@localhost with the
// ticket in the default cache (KRB5CCNAME), asking for mutual authentication.

#include <memory>
#include <string>

namespace quillon_test {

class KerberosClient {
public:
    KerberosClient();
    ~KerberosClient();
    KerberosClient(const KerberosClient&) = delete;
    KerberosClient& operator=(const KerberosClient&) = delete;

    // The first token (raw bytes). Throws std::runtime_error when GSSAPI refuses.
    std::string firstToken();
    // Takes the server's token; true when the client's context is then complete (the server
    // proved itself). Throws std::runtime_error when GSSAPI refuses the token.
    bool acceptServerToken(const std::string& token);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A fresh first token in base64, ready for "Authorization: Negotiate <token>".
std::string negotiateToken();

}  // namespace quillon_test

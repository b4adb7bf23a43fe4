#pragma once
// Stand-in of the console client for the session-command tests. It takes the place of
// console/BVClient.h when the commands are compiled for these tests, and runs the actions the
// session commands call against the scripted administration server of FakeServer.h.

#include <iosfwd>

namespace cgictl {
struct CGI;
}

class BVClient {
public:
    BVClient();
    ~BVClient();
    BVClient(const BVClient&) = delete;
    BVClient& operator=(const BVClient&) = delete;

    void executeCommand(cgictl::CGI& request, std::ostream& out);

    int serial() const { return m_serial; }
    bool loggedIn() const { return m_loggedIn; }

private:
    int m_serial;
    bool m_loggedIn = false;
};

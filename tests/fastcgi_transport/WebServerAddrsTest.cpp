/*
 * Runs a table of address lists and peers through isWebServerAddrOk, covering separators, blanks
 * and addresses that contain one another.
 */
#include <gtest/gtest.h>

#include "fastcgi_transport/WebServerAddrs.h"

namespace {

struct Case {
    // Null stands for no list and admits the peer, while an empty list admits nobody in these
    // cases.
    const char* list;
    const char* peer;
    bool admitted;
};

TEST(WebServerAddrsTest, PeerIsAdmittedWhenAnyEntryOfTheListNamesIt) {
    const Case cases[] = {
        {nullptr, "10.1.2.3", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"", "127.0.0.1", false},
        // Every entry counts, not only the first place the text occurs.
        {"10.0.0.12,10.0.0.1", "10.0.0.1", true},
        {"10.0.0.12,10.0.0.1", "10.0.0.12", true},
        {"10.0.0.12", "10.0.0.1", false},
        {"110.0.0.1", "10.0.0.1", false},
        {" 10.0.0.1 ;127.0.0.1\t", "127.0.0.1", true},
        {"a:10.0.0.1:b", "10.0.0.1", true},
        {"10.0.0.1/8", "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        // The message replaces a null list with a text, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(cgictl::isWebServerAddrOk(c.list, c.peer), c.admitted)
            << (c.list ? c.list : "(no list)") << " / " << c.peer;
    }
}

}  // namespace

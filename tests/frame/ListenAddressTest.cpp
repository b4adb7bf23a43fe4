/*
 * Runs a table of listen texts through parseListenAddress and compares the status and the port,
 * and for accepted texts the address too. An empty host counts as the local one, and a missing or
 * unusable port has a status of its own, apart from a refused host.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include "frame/ListenAddress.h"

namespace {

using cgictl::ListenAddress;
using Status = cgictl::ListenAddress::Status;

struct Case {
    const char* text;
    Status status;
    uint16_t port;
};

TEST(ListenAddressTest, OnlyTheLocalHostWithAPortIsListenedOn) {
    // Both ends of the port range are covered: 65535 is accepted, while 0 and 65536 count as no
    // port.
    const Case cases[] = {
        {"localhost:9000", Status::Ok, 9000},
        {":9000", Status::Ok, 9000},
        {"localhost:65535", Status::Ok, 65535},
        {"otherhost:9000", Status::HostRefused, 0},
        {"0.0.0.0:9000", Status::HostRefused, 0},
        {"localhost.example:9000", Status::HostRefused, 0},
        {"localhost", Status::NoPort, 0},
        {"localhost:", Status::NoPort, 0},
        {"localhost:0", Status::NoPort, 0},
        {"localhost:65536", Status::NoPort, 0},
        {"localhost:99999", Status::NoPort, 0},
        {"localhost:90a", Status::NoPort, 0},
        {"localhost: 90", Status::NoPort, 0},
        {"", Status::NoPort, 0},
        {"\\\\.\\pipe\\quillon", Status::NoPort, 0},
    };
    for (const Case& c : cases) {
        const ListenAddress address = cgictl::parseListenAddress(c.text);
        EXPECT_EQ(address.status, c.status) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        if (c.status == Status::Ok) {
            // INADDR_LOOPBACK is in host byte order, so the parsed address has to be as well.
            EXPECT_EQ(address.address, static_cast<uint32_t>(INADDR_LOOPBACK)) << c.text;
        }
    }
}

}  // namespace

/*
 * Supplies the fixture that package tests derive from, together with helpers that predict names,
 * link ids and contents. A test fills PackageServer, calls publish(), and the manager draws
 * FakeClient objects from the pool; all of them answer from that one server under its mutex.
 * Results are then read back through the store, the folder or a download. The folder reaches the
 * manager as the PackageFolder parameter of the requests, not through its constructor. Publishing
 * may finish after publish() has returned, so tests wait with published() before relying on a
 * package.
 */
#pragma once
// A package manager over a temporary package folder, with console clients that play the administration
// server's side of publishing: package names, logins and package bytes.

#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "packages/PackageManager.h"
#include "pipeline/CGI.h"
#include "pipeline/QLClientPool.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/Requests.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace packages_test {

// The administration server as the clients see it. Thread-safe.
struct PackageServer {
    // FakeClient holds this for a whole command, except while it waits for held data. A test that
    // touches the fields while clients may run needs it too, but must let go before calling
    // release(), which locks it again.
    std::mutex mutex;
    std::condition_variable changed;
    // execId -> "<date>.<name>", and the package's size.
    std::map<std::string, std::string> names;
    // Looked up with operator[], so an id without an entry gets size 0 and yields an empty
    // package.
    std::map<std::string, std::size_t> sizes;
    bool refuseLogin = false;
    bool holdData = false;            // package bytes wait until released
    std::vector<std::string> logins;  // "user/password/isNegotiate/thread's identity" per login

    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        // Changed under the mutex, so a client cannot check the flag, miss the notification and
        // then sleep on.
        holdData = false;
        changed.notify_all();
    }
};

// The byte at `position` of package `execId`.
inline char packageByte(const std::string& execId, std::size_t position) {
    // For id "5" the first byte is 0 + 7 + 53 = 60 and the next one 91. The id must not be empty,
    // because back() needs a character. Ids of equal length with the same last character, such as
    // "12" and "32", give the same bytes, so choose others to tell packages apart.
    return static_cast<char>((position * 31 + execId.size() * 7 + execId.back()) & 0xFF);
}

inline std::string packageBytes(const std::string& execId, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = packageByte(execId, i);
    return bytes;
}

// Keeps only a reference to the server, which therefore has to outlive every client the pool
// makes. An action it does not know writes nothing and counts as a success.
class FakeClient : public cgictl::IConsoleClient {
public:
    explicit FakeClient(PackageServer& server) : m_server(server) {}

    void executeCommand(cgictl::CGI& request, std::ostream& out) override {
        const std::string action = request.param("action");
        std::unique_lock<std::mutex> lock(m_server.mutex);
        if (action == "createPublishedPackageName") {
            const std::string id = request.param("TQPKG_EXECID");
            const auto found = m_server.names.find(id);
            if (found == m_server.names.end()) BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
            // With id "5" and the stored text "D.setup" the answer is "5.D.setup", the last three
            // parts of the package's file name.
            out << id << "." << found->second;
        } else if (action == "userLogin") {
            // Recorded before the refusal below, so refused logins appear in the list too. The
            // last part shows which identity the calling thread had at that moment.
            m_server.logins.push_back(request.param("username") + "/" + request.param("password") + "/" +
                                      request.param("isNegotiate") + "/" + toUtf8(sspi::GetUserNameW()));
            if (m_server.refuseLogin) BOOST_THROW_EXCEPTION(cgictl::Error::AuthenticationError());
        } else if (action == "getPackageData") {
            EXPECT_EQ(request.param("httpHeaders"), "0");
            // Waiting gives up the mutex, so names and logins are still served while package bytes
            // are held back.
            m_server.changed.wait(lock, [&] { return !m_server.holdData; });
            const std::string id = request.param("TQPKG_EXECID");
            out << packageBytes(id, m_server.sizes[id]);
        }
    }

private:
    PackageServer& m_server;
};

// The six-part file name of a package.
inline std::string packageFileName(const std::string& size, const std::string& vServerId, const std::string& execId,
                                   const std::string& date, const std::string& name) {
    // The hash covers everything after the size but not the size itself. For server 0, id 5, date
    // D and name N it is taken over "0.5.D.N", the same text linkIdOf hashes, so a file name
    // begins with its package's link id.
    const std::string rest = vServerId + "." + execId + "." + date + "." + name;
    return md5HexOfString(rest) + "." + size + "." + rest;
}

inline std::string linkIdOf(const std::string& vServerId, const std::string& execId, const std::string& date,
                            const std::string& name) {
    return md5HexOfString(vServerId + "." + execId + "." + date + "." + name);
}

class PackageTest : public ::testing::Test {
protected:
    // The manager is made on first use, so that a test can fill the folder first (a restart).
    cgictl::PackageManager& manager(unsigned threads = 2) {
        // The thread count matters only on the call that creates the manager; later calls ignore
        // it until restart().
        if (!m_manager) m_manager = std::make_unique<cgictl::PackageManager>(threads);
        return *m_manager;
    }
    // Only the manager goes away. Folder, server and pool stay, so the next manager() call starts
    // over the files already there.
    void restart() { m_manager.reset(); }

    // A request of a session of virtual server `vServerId`.
    cgictl::CGI request(const std::string& vServerId = "0") {
        cgictl::CGI r;
        r.setParam("PackageFolder", folder.path().string());
        r.setParam("vServerId", vServerId);
        r.setParam("username", "admin");
        r.setParam("password", "secret");
        r.setParam("vServerName", "");
        r.setParam("ServerAddress", "adm");
        r.setParam("ServerPort", "13291");
        r.setParam("HTTP_USER_AGENT", "Mozilla/5.0 Chrome/120");
        return r;
    }

    void putFile(const std::string& name, const std::string& bytes = "x") {
        std::ofstream(folder.file(name), std::ios::binary) << bytes;
    }

    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives no particular order; sorting lets tests compare against a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string publish(const std::vector<std::string>& ids, const std::string& vServerId = "0") {
        cgictl::CGI r = request(vServerId);
        r.setParam("action", "publishPackage");
        // addParam repeats the name once per id, so a single request can publish several packages.
        for (const std::string& id : ids) r.addParam("TQPKG_EXECID", id);
        std::ostringstream out;
        manager().publish(r, out, pool, session);
        return out.str();
    }

    // The status of a stored package, -1 when the store lacks it.
    int statusOf(const std::string& linkId) {
        std::int32_t status = -1;
        std::int32_t downloads = 0;
        // The condition is evaluated first, so the status read after it is the one findPackage
        // filled in.
        return manager().findPackage(linkId, status, downloads) ? status : -1;
    }

    bool published(const std::string& linkId) {
        return quillon_test::eventually([&] { return statusOf(linkId) == cgictl::FREE; });
    }

    cgictl::CGI listing(const std::string& vServerId = "0") {
        cgictl::CGI r = request(vServerId);
        // getInfo puts its results into the request it is given, which is why the request is
        // returned.
        manager().getInfo(r);
        return r;
    }

    std::string download(const std::string& linkId, const std::string& vServerId = "0") {
        cgictl::CGI r = request(vServerId);
        r.setParam("TQPKG_LINK_ID", linkId);
        std::ostringstream out;
        manager().getPackage(r, out);
        return out.str();
    }

    // The drop's answer, "busy" when it reported a package busy.
    std::string drop(const std::vector<std::string>& linkIds, const std::string& vServerId = "0") {
        cgictl::CGI r = request(vServerId);
        r.setParam("action", "dropPublishedPackage");
        for (const std::string& id : linkIds) r.addParam("TQPKG_LINK_ID", id);
        std::ostringstream out;
        // A false result means busy, and anything written to the stream is then dropped.
        return manager().dropPackage(r, out) ? out.str() : "busy";
    }

    // The order of these members matters. They are destroyed from last to first, so the manager
    // goes while the session, the pool, the server its clients refer to and the folder still
    // exist. The pool must also come before the session, which is taken from it.
    quillon_test::TempDirectory folder;
    PackageServer server;
    boost::shared_ptr<cgictl::ConsoleClientPool> pool = cgictl::createQLClientPool<cgictl::IConsoleClient>(
        0, 4, [this] { return boost::make_shared<FakeClient>(server); });
    boost::shared_ptr<cgictl::ConsoleClientControl> session = pool->getControl();
    std::unique_ptr<cgictl::PackageManager> m_manager;
};

}  // namespace packages_test

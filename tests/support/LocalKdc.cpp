/*
 * Runs a temporary KDC through shell scripts and points this process's environment at it. The
 * constructor makes the folder, starts the KDC, and imports the variables only after a successful
 * start. The destructor stops only a KDC that became available.
 */
#include "tests/support/LocalKdc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon_test {

namespace {

// Gives the exit code, or -1 when the command did not exit normally, which the constructor treats
// as a failed start.
int runScript(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the "export NAME='value'" lines the start script writes.
void exportEnvironment(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string prefix = "export ";
        const std::string::size_type equals = line.find('=');
        if (line.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos) {
            continue;
        }
        // Split at the first '=', so any later one stays in the value. The line export A='b=c'
        // sets A to b=c once the quotes are stripped.
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        setenv(line.substr(prefix.size(), equals - prefix.size()).c_str(), value.c_str(), 1);
    }
}

}  // namespace

LocalKdc::LocalKdc() {
    const std::string pattern = "/tmp/quillon-kdc-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("cannot make the KDC folder");
    }
    m_folder = folder.data();
    const int rc = runScript(std::string(QUILLON_SCRIPTS_DIR) + "/kdc-start.sh '" + m_folder + "' --kinit --watch " +
                             std::to_string(getpid()) + " >/dev/null");
    // Exit code 2 means a skip, not a failure: the folder is removed here because the destructor
    // does nothing while m_available is false.
    if (rc == 2) {
        m_skipReason = "MIT Kerberos KDC packages (krb5-kdc, krb5-admin-server, krb5-user) are not installed";
        runScript("rm -rf '" + m_folder + "'");
        return;
    }
    if (rc != 0) {
        // The destructor does not run when a constructor throws, so a partly started KDC is
        // stopped here.
        runScript(std::string(QUILLON_SCRIPTS_DIR) + "/kdc-stop.sh '" + m_folder + "'");
        throw std::runtime_error("the test KDC did not start");
    }
    exportEnvironment(m_folder + "/env");
    m_available = true;
}

LocalKdc::~LocalKdc() {
    if (m_available) {
        runScript(std::string(QUILLON_SCRIPTS_DIR) + "/kdc-stop.sh '" + m_folder + "'");
    }
}

std::string LocalKdc::keytab() const { return "FILE:" + m_folder + "/http.keytab"; }

}  // namespace quillon_test

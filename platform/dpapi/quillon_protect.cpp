// quillon-protect: turns a secret into the hexadecimal text that the settings file stores (SSPUserData).
//
//   quillon-protect [--key-file PATH] [--create-key]
//
// Reads the secret from standard input (one line; echo is off on a terminal) and prints the text.
// --create-key makes the key file first when it is missing. The key file defaults to quillon.key beside
// the settings file ($QUILLON_SETTINGS, default /etc/quillon/quillon.conf).

#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cctool/Utf8.h"
#include "platform/dpapi/DataProtection.h"

namespace {

int usage() {
    std::cerr << "usage: quillon-protect [--key-file PATH] [--create-key]\n"
                 "Reads the secret from standard input and prints the hexadecimal text to store.\n";
    return 2;
}

// Terminal echo off for the life of the object, when standard input is a terminal.
class EchoOff {
public:
    EchoOff() {
        active_ = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            termios quiet = saved_;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
            std::cerr << "Secret: " << std::flush;
        }
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            std::cerr << '\n';
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// UTF-8 to UTF-16LE, the form the program reads back. False on malformed UTF-8.
bool utf8ToUtf16le(const std::string& text, std::vector<uint8_t>& out) {
    auto put = [&out](uint32_t unit) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const cctool::Utf8Sequence sequence = cctool::decodeUtf8(text, i);
        if (!sequence.wellFormed) {
            return false;
        }
        uint32_t code = sequence.code;
        if (code > 0xFFFF) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
        i += sequence.size;
    }
    return true;
}

// Why a key file that exists was refused (EPERM), for the message: another user's file, or one others may read.
std::string refusalReason(const std::string& keyFile) {
    struct stat info {};
    if (::lstat(keyFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return " (it must be a regular file)";
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        const passwd* owner = ::getpwuid(info.st_uid);
        const std::string name = owner != nullptr ? owner->pw_name : std::to_string(info.st_uid);
        return " (it belongs to " + name + ": run quillon-protect as that user, e.g. runuser -u " + name +
               " -- quillon-protect)";
    }
    if ((info.st_mode & 077) != 0) {
        return " (nobody but its owner may read or write it: chmod 600)";
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string keyFile = platform::dpapi::keyFilePath();
    bool createKey = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--key-file" && i + 1 < argc) {
            keyFile = argv[++i];
        } else if (argument.rfind("--key-file=", 0) == 0) {
            keyFile = argument.substr(11);
        } else if (argument == "--create-key") {
            createKey = true;
        } else {
            return usage();
        }
    }
    if (createKey && ::access(keyFile.c_str(), F_OK) != 0) {
        if (!platform::dpapi::createKeyFile(keyFile)) {
            std::cerr << "quillon-protect: can't create the key file " << keyFile << ": " << std::strerror(errno)
                      << '\n';
            return 1;
        }
        std::cerr << "quillon-protect: created the key file " << keyFile << '\n';
    }

    std::string secret;
    {
        EchoOff echoOff;
        std::getline(std::cin, secret);
    }
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    std::vector<uint8_t> plain;
    const bool wellFormed = utf8ToUtf16le(secret, plain);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!wellFormed) {
        std::cerr << "quillon-protect: the secret is not UTF-8 text\n";
        return 1;
    }
    std::vector<uint8_t> blob;
    const bool protectedOk = platform::dpapi::protectData(plain, blob, keyFile);
    const int error = errno;
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!protectedOk) {
        std::cerr << "quillon-protect: can't use the key file " << keyFile << ": " << std::strerror(error)
                  << (error == EPERM ? refusalReason(keyFile) : std::string()) << '\n';
        return 1;
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : blob) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    std::cout << hex << '\n';
    return 0;
}

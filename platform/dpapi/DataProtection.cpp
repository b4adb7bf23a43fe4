/*
 * Encrypts and decrypts byte vectors with AES-256-GCM under a key that is read afresh from its
 * file on each call. protectData lays out magic, nonce, ciphertext and tag in one buffer, and
 * unprotectData finds the parts again by the same offsets, so the two must change together. Both
 * get the key through readKey, which accepts the text form and file mode that createKeyFile
 * writes. Failures travel as a false return with errno set, and a result is swapped into the
 * caller's vector only after the whole cipher sequence has succeeded.
 */
#include "platform/dpapi/DataProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/registry/RegistryKey.h"

namespace platform::dpapi {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// There is no terminating NUL, so sizeof gives 4, the length used for the blob offsets and the
// authenticated data.
constexpr unsigned char kMagic[4] = {'Q', 'D', 'P', '1'};
// readKey refuses a file that fills this buffer, since it could be longer still, so 255 bytes is
// the most it accepts.
constexpr std::size_t kKeyFileMax = 256;

// The key, wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Closes the descriptor on every return path. errno is kept across close, because fail(...) sets
// it while this object is still alive and the code must outlast the destructor.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fail(int code) {
    errno = code;
    return false;
}

// The key file holds 64 hexadecimal digits, optionally followed by blanks and a line end. It must be a
// regular file of the current user (or root) that nobody else may read or write.
bool readKey(const std::string& keyFile, Key& key) {
    FileDescriptor file;
    file.fd = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link;
        // this is reported as EPERM, like the other refused kinds of file.
        return fail(errno == ELOOP ? EPERM : errno);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return fail(errno);
    }
    // The checks use the open descriptor, so they describe the very file that is read below. Mode
    // 0600 & 077 is 0 and passes; 0640 & 077 is 040 and is refused.
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || (info.st_uid != ::geteuid() && info.st_uid != 0)) {
        return fail(EPERM);
    }
    std::array<char, kKeyFileMax> text{};
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(file.fd, text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            OPENSSL_cleanse(text.data(), text.size());
            return fail(errno);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    bool valid = length >= 2 * kKeySize && length < text.size();
    for (std::size_t i = 0; valid && i < kKeySize; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        // The digits '3' and 'f' give 3 * 16 + 15 = 63. A bad digit stores 0 and ends the loop
        // through valid.
        key.bytes[i] = static_cast<unsigned char>(valid ? high * 16 + low : 0);
    }
    for (std::size_t i = 2 * kKeySize; valid && i < length; ++i) {
        valid = std::strchr(" \t\r\n", text[i]) != nullptr;
    }
    OPENSSL_cleanse(text.data(), text.size());
    return valid ? true : fail(EINVAL);
}

}  // namespace

// Swaps only the file name: /etc/quillon/quillon.conf gives /etc/quillon/quillon.key. A settings
// path without a directory gives the relative path quillon.key.
std::string keyFilePath() {
    const std::filesystem::path settings(platform::registry::settingsFilePath());
    return (settings.parent_path() / "quillon.key").string();
}

bool unprotectData(const std::vector<uint8_t>& blob, std::vector<uint8_t>& out, const std::string& keyFile) {
    out.clear();
    // The smallest accepted blob is 4 + 12 + 16 = 32 bytes, which also keeps the subtraction for
    // cipherLength from wrapping.
    if (blob.size() < sizeof(kMagic) + kNonceSize + kTagSize || std::memcmp(blob.data(), kMagic, sizeof(kMagic)) != 0) {
        return fail(EINVAL);
    }
    Key key;
    if (!readKey(keyFile, key)) {
        return false;
    }
    const unsigned char* nonce = blob.data() + sizeof(kMagic);
    const unsigned char* cipherText = nonce + kNonceSize;
    // A 40-byte blob leaves 40 - 32 = 8 bytes of ciphertext, so its tag starts at offset 24.
    const std::size_t cipherLength = blob.size() - sizeof(kMagic) - kNonceSize - kTagSize;
    const unsigned char* tag = cipherText + cipherLength;

    CipherContext context(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> plain(cipherLength + 16);
    int length = 0;
    int finalLength = 0;
    // The order matters: the nonce length is set before the nonce itself, the magic goes in with a
    // null output as authenticated data, and the expected tag must be set before the final call,
    // which compares it.
    const bool ok =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, kMagic, sizeof(kMagic)) == 1 &&
        EVP_DecryptUpdate(context.get(), plain.data(), &length, cipherText, static_cast<int>(cipherLength)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &finalLength) == 1;
    // Decrypted bytes already sit in plain before the tag is checked, so they are wiped rather
    // than handed out.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(EBADMSG);
    }
    plain.resize(static_cast<std::size_t>(length + finalLength));
    out.swap(plain);
    return true;
}

bool protectData(const std::vector<uint8_t>& data, std::vector<uint8_t>& blob, const std::string& keyFile) {
    blob.clear();
    Key key;
    if (!readKey(keyFile, key)) {
        return false;
    }
    // Holds 16 spare bytes for the cipher calls; for 8 bytes of data it starts at 56 bytes and is
    // cut to 40 at the end.
    std::vector<uint8_t> result(sizeof(kMagic) + kNonceSize + data.size() + 16 + kTagSize);
    std::memcpy(result.data(), kMagic, sizeof(kMagic));
    unsigned char* nonce = result.data() + sizeof(kMagic);
    unsigned char* cipherText = nonce + kNonceSize;
    // GCM must not see the same nonce twice under one key, so each blob draws and carries its own.
    if (RAND_bytes(nonce, kNonceSize) != 1) {
        return fail(EIO);
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The magic is authenticated exactly as unprotectData does it. The tag exists only after the
    // final call and is written straight behind the ciphertext.
    const bool ok =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, kMagic, sizeof(kMagic)) == 1 &&
        EVP_EncryptUpdate(context.get(), cipherText, &length, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + length + finalLength) == 1;
    if (!ok) {
        return fail(EIO);
    }
    result.resize(sizeof(kMagic) + kNonceSize + static_cast<std::size_t>(length + finalLength) + kTagSize);
    blob.swap(result);
    return true;
}

bool createKeyFile(const std::string& keyFile) {
    Key key;
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
        return fail(EIO);
    }
    FileDescriptor file;
    // O_EXCL turns an existing file into EEXIST, and mode 0600 is what readKey demands later.
    file.fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd < 0) {
        return fail(errno);
    }
    static const char digits[] = "0123456789abcdef";
    std::array<char, 2 * kKeySize + 1> text{};
    for (std::size_t i = 0; i < kKeySize; ++i) {
        text[2 * i] = digits[key.bytes[i] >> 4];
        text[2 * i + 1] = digits[key.bytes[i] & 0x0F];
    }
    text[2 * kKeySize] = '\n';
    const ssize_t written = ::write(file.fd, text.data(), text.size());
    OPENSSL_cleanse(text.data(), text.size());
    // An incomplete file is removed; left in place, it would make readKey fail and a later
    // createKeyFile stop at EEXIST.
    if (written != static_cast<ssize_t>(text.size()) || ::fsync(file.fd) != 0) {
        const int code = written < 0 ? errno : EIO;
        ::unlink(keyFile.c_str());
        return fail(code);
    }
    return true;
}

}  // namespace platform::dpapi

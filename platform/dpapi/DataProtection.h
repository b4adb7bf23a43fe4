#pragma once
// Stands for the system's data protection (CryptProtectData / CryptUnprotectData): AES-256-GCM under a
// 32-byte key kept in a key file beside the settings file (quillon.key), readable by its owner only.
// Blob: "QDP1", 12-byte nonce, ciphertext, 16-byte tag; the magic is authenticated too.
// Thread-safe: nothing is shared between calls.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::dpapi {

// dirname(settings file) + "/quillon.key".
std::string keyFilePath();

// Decrypts `blob` with the key of `keyFile`. On failure returns false, leaves `out` empty and sets errno:
// ENOENT / EACCES (key file missing or unreadable), EPERM (key file open to group or others, or owned by
// another user), EINVAL (key file or blob malformed), EBADMSG (wrong key or altered blob).
bool unprotectData(const std::vector<uint8_t>& blob, std::vector<uint8_t>& out,
                   const std::string& keyFile = keyFilePath());

// Encrypts `data` under the key of `keyFile` with a fresh nonce. Same failures as unprotectData.
bool protectData(const std::vector<uint8_t>& data, std::vector<uint8_t>& blob,
                 const std::string& keyFile = keyFilePath());

// Creates `keyFile` (mode 0600, exclusively: an existing file is never replaced) with a new random key.
// False with errno set on failure (EEXIST when it exists).
bool createKeyFile(const std::string& keyFile = keyFilePath());

}  // namespace platform::dpapi

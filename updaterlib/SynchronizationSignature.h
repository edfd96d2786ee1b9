#pragma once

// The publisher's Ed25519 signature over the catalogue. The public key is written as the raw
// 32-byte key in base64 (44 characters, one line); a signature is the raw 64 bytes.

#include <string>
#include <string_view>

namespace updaterlib {

class SynchronizationSignature {
public:
    static constexpr size_t kPublicKeySize = 32;
    static constexpr size_t kSignatureSize = 64;

    // The raw key from its base64 line (surrounding blanks allowed); false with a reason when
    // the text is no such key.
    static bool DecodePublicKey(std::string_view base64, std::string& rawKey, std::string& error);
    // True only when `signature` is the Ed25519 signature of exactly `data` by `rawKey`.
    static bool Verify(const std::string& rawKey, std::string_view data, std::string_view signature);
};

}  // namespace updaterlib

/*
 * Decodes a publisher's Ed25519 public key from its one-line base64 text and checks signatures
 * with it through OpenSSL. DecodePublicKey produces the 32-byte raw key that Verify expects.
 */
#include "updaterlib/SynchronizationSignature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace updaterlib {
namespace {

// These deleters let unique_ptr free the OpenSSL objects on every early return in Verify.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Strips spaces, tabs, CR and LF from both ends; an all-blank input becomes empty and then fails
// the length check.
std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool SynchronizationSignature::DecodePublicKey(std::string_view base64, std::string& rawKey,
                                               std::string& error) {
    const std::string_view text = Trimmed(base64);
    // 32 bytes are 44 base64 characters, the last one "=" padding.
    if (text.size() != 44 || text.back() != '=' || text[42] == '=') {
        error = "a publisher key is 44 base64 characters (a raw 32-byte Ed25519 key)";
        return false;
    }
    // EVP_DecodeBlock writes 3 bytes per 4 characters, so 44 characters give 33 bytes, which fit
    // in this 44-byte buffer.
    std::vector<unsigned char> decoded(text.size());
    // Invalid base64 characters make this return -1, which the length check below rejects.
    const int length = EVP_DecodeBlock(decoded.data(),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // The decoder counts the padding as a zero byte.
    if (length != static_cast<int>(kPublicKeySize) + 1) {
        error = "the publisher key is not valid base64";
        return false;
    }
    // Keeps the first 32 bytes and drops the zero byte decoded from the padding.
    rawKey.assign(reinterpret_cast<const char*>(decoded.data()), kPublicKeySize);
    return true;
}

bool SynchronizationSignature::Verify(const std::string& rawKey, std::string_view data,
                                      std::string_view signature) {
    // Wrong sizes fail before any OpenSSL object is made.
    if (rawKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
        rawKey.size()));
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // The digest is null because Ed25519 needs the whole message in one EVP_DigestVerify call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means a valid signature; a mismatch (0) and an error (negative) both give false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

}  // namespace updaterlib

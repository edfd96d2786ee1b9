#pragma once

// The publisher's Ed25519 private key: made by `keygen`, read by the server and by `export` to
// sign catalogues. On disk it is a PKCS#8 PEM file ("BEGIN PRIVATE KEY", as `openssl genpkey
// -algorithm ed25519` writes), mode 0600.

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace update_server {

class SigningKey {
public:
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // A fresh key; null with a reason when the library cannot make one.
    static std::unique_ptr<SigningKey> Generate(std::string& error);
    // Reads a PEM file; null with a reason when it is missing or holds no Ed25519 key.
    static std::unique_ptr<SigningKey> Load(const std::string& path, std::string& error);

    // Writes the PEM file with mode 0600; an existing file is never replaced (it may be the
    // only copy of a key whose public half is in the users' settings).
    bool Save(const std::string& path, std::string& error) const;
    // The raw 32-byte public key in base64: the line for "[Updater] PublicKey".
    std::string PublicKeyBase64() const;
    // The detached signature of `data`: 64 raw bytes (empty only on a library failure).
    std::string Sign(std::string_view data) const;

private:
    struct KeyFree {
        void operator()(evp_pkey_st* key) const;
    };
    explicit SigningKey(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, KeyFree> key_;
};

}  // namespace update_server

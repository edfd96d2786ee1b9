#include "tools/update_server/SigningKey.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace update_server {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

void SigningKey::KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::unique_ptr<SigningKey> SigningKey::Generate(std::string& error) {
    const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        error = "the cryptography library could not make an Ed25519 key";
        return nullptr;
    }
    return std::unique_ptr<SigningKey>(new SigningKey(key));  // private constructor
}

std::unique_ptr<SigningKey> SigningKey::Load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "the signing key '" + path + "' cannot be read";
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        error = "'" + path + "' holds no Ed25519 private key in PEM form";
        return nullptr;
    }
    return std::unique_ptr<SigningKey>(new SigningKey(key));
}

bool SigningKey::Save(const std::string& path, std::string& error) const {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "the key cannot be encoded";
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "'" + path + "' cannot be created: " + std::strerror(errno);
        return false;
    }
    // The umask may only take bits away; the key is the owner's alone either way.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (long written = 0; ok && written < size;) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(size - written));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = "'" + path + "' cannot be written: " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::string SigningKey::PublicKeyBase64() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1 || length != sizeof raw) return {};
    unsigned char text[4 * ((sizeof raw + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(text, raw, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(written));
}

std::string SigningKey::Sign(std::string_view data) const {
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return {};
    std::string signature(64, '\0');
    size_t length = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        return {};
    }
    signature.resize(length);
    return signature;
}

}  // namespace update_server

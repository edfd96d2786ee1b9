#include "tools/update_server/SigningKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quorvalib/files/TestTempFolder.h"
#include "tools/update_server/RepositoryFixture_test.h"
#include "updaterlib/SynchronizationSignature.h"

namespace update_server {
namespace {

using testing::ReadFile;
using testing::WriteFile;
using updaterlib::SynchronizationSignature;

TEST(SigningKey, KeygenSaveLoadSignAndVerifyRoundTrip) {
    TestTempFolder folder;
    const std::string path = folder / "publisher.pem";
    std::string error;
    const auto made = SigningKey::Generate(error);
    ASSERT_TRUE(made) << error;
    ASSERT_TRUE(made->Save(path, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

    const auto loaded = SigningKey::Load(path, error);
    ASSERT_TRUE(loaded) << error;
    const std::string line = made->PublicKeyBase64();
    EXPECT_EQ(line.size(), 44u);
    EXPECT_EQ(loaded->PublicKeyBase64(), line);

    std::string publicKey;
    ASSERT_TRUE(SynchronizationSignature::DecodePublicKey(line, publicKey, error)) << error;
    const std::string catalogue = "<updates version=\"1\"><packages/></updates>\n";
    const std::string signature = loaded->Sign(catalogue);
    EXPECT_EQ(signature.size(), SynchronizationSignature::kSignatureSize);
    EXPECT_EQ(signature, made->Sign(catalogue));  // Ed25519 signatures are deterministic
    EXPECT_TRUE(SynchronizationSignature::Verify(publicKey, catalogue, signature));
    EXPECT_FALSE(SynchronizationSignature::Verify(publicKey, catalogue + " ", signature));

    const auto other = SigningKey::Generate(error);
    ASSERT_TRUE(other);
    EXPECT_NE(other->PublicKeyBase64(), line);
    EXPECT_FALSE(SynchronizationSignature::Verify(publicKey, catalogue, other->Sign(catalogue)));
}

TEST(SigningKey, AnExistingKeyFileIsNeverReplaced) {
    TestTempFolder folder;
    const std::string path = folder / "publisher.pem";
    std::string error;
    const auto first = SigningKey::Generate(error);
    ASSERT_TRUE(first && first->Save(path, error)) << error;
    const std::string before = ReadFile(path);
    const auto second = SigningKey::Generate(error);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->Save(path, error));
    EXPECT_NE(error.find("cannot be created"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(path), before);
}

TEST(SigningKey, FilesThatHoldNoEd25519KeyAreRefused) {
    TestTempFolder folder;
    WriteFile(folder / "text.pem", "not a key\n");
    WriteFile(folder / "truncated.pem", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2Vw\n");
    for (const char* name : {"missing.pem", "text.pem", "truncated.pem"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(SigningKey::Load(folder / name, error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace update_server

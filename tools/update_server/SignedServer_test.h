#pragma once

// Test helper: an update server of the small test repository with a fresh signing key (not
// started), and the public key to verify its signatures with.

#include <gtest/gtest.h>

#include <string>

#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/SigningKey.h"
#include "tools/update_server/UpdateServer.h"
#include "updaterlib/SynchronizationSignature.h"

namespace update_server::testing {

class SignedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto key = SigningKey::Generate(error);
        ASSERT_TRUE(key) << error;
        ASSERT_TRUE(updaterlib::SynchronizationSignature::DecodePublicKey(key->PublicKeyBase64(),
                                                                          publicKey_, error));
        server_.SetSigningKey(std::move(key));
    }

    bool Verifies(const std::string& body, const std::string& signature) const {
        return updaterlib::SynchronizationSignature::Verify(publicKey_, body, signature);
    }

    std::string publicKey_;
    RepositoryFixture repo_;
    UpdateServer server_{repo_.Root()};
};

}  // namespace update_server::testing

// Copies to the device while its card fills up in the middle of the writes in flight: the
// failure belongs to the file whose write failed, no copy that lost bytes is reported done,
// and the connection goes on. The card is a small tmpfs below the device root; mounting needs
// the right to (root or a user namespace), else the tests skip with the reason. (A server that
// dies in the middle of a copy: RapiConnector_test.)

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/device_link/RemoteDeviceFixture_test.h"

namespace {

namespace fs = std::filesystem;
using device::DWORD;

constexpr size_t kMiB = 1 << 20;
constexpr size_t kCardMiB = 4;

std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return bytes;
}

class RapiCopyFaultsTest : public RemoteDeviceTest {
protected:
    void TearDown() override {
        RemoteDeviceTest::TearDown();
        if (mounted_) ::umount2(device.Host("Storage Card").c_str(), MNT_DETACH);
    }

    // "\Storage Card" becomes a tmpfs of kCardMiB; false with the reason when it cannot.
    bool MountSmallCard(std::string& why) {
        const fs::path card = device.Host("Storage Card");
        fs::create_directories(card);
        const std::string size = "size=" + std::to_string(kCardMiB) + "m";
        if (::mount("tovcard", card.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
            why = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }

    std::string Local(const std::string& name, const std::string& bytes) {
        const fs::path path = device.Scratch() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    bool mounted_ = false;
};

TEST_F(RapiCopyFaultsTest, ACardThatFillsUpFailsThatCopyAndTheConnectionGoesOn) {
    std::string why;
    if (!MountSmallCard(why)) GTEST_SKIP() << why;
    StartServer();
    auto connector = Connected();

    const std::string small = Pattern(kMiB + 100, 1);
    ASSERT_EQ(connector->CopyToDevice(Local("small", small), u"\\Storage Card\\small.dat"),
              RapiConnector::kDone);
    // Three times the card: the card fills while several writes are in flight.
    const std::string big = Pattern(3 * kCardMiB * kMiB, 2);
    EXPECT_EQ(connector->CopyToDevice(Local("big", big), u"\\Storage Card\\big.dat"),
              RapiConnector::kWriteFailed);
    EXPECT_EQ(ReadHost("Storage Card/small.dat"), small);
    const std::string landed = ReadHost("Storage Card/big.dat");
    EXPECT_LT(landed.size(), kCardMiB * kMiB);
    // What landed is the start of the file, in order: no write of the window went astray.
    EXPECT_EQ(landed, big.substr(0, landed.size()));

    // The requests after the failed writes are read from their start: with room made, the
    // same connection copies again.
    fs::remove(device.Host("Storage Card/big.dat"));
    const std::string fits = Pattern(2 * kMiB + 7, 3);
    EXPECT_EQ(connector->CopyToDevice(Local("fits", fits), u"\\Storage Card\\fits.dat"),
              RapiConnector::kDone);
    EXPECT_EQ(ReadHost("Storage Card/fits.dat"), fits);
}

TEST_F(RapiCopyFaultsTest, AFullCardFailsOnlyTheFileWhoseWriteFailed) {
    std::string why;
    if (!MountSmallCard(why)) GTEST_SKIP() << why;
    StartServer();
    ASSERT_NE(Connected(), nullptr);
    const RemoteApiTable api = RemoteApi();
    const auto open = [&](const char16_t* path) {
        return api.CeCreateFile(path, device::GENERIC_WRITE, 0, nullptr, device::CREATE_ALWAYS,
                                device::FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // Two files written in turns over one connection, one on the small card, one beside it.
    const device::HANDLE onCard = open(u"\\Storage Card\\full.dat");
    const device::HANDLE beside = open(u"\\beside.dat");
    ASSERT_NE(onCard, device::INVALID_HANDLE_VALUE);
    ASSERT_NE(beside, device::INVALID_HANDLE_VALUE);
    const std::string chunk = Pattern(kMiB, 4);
    constexpr int kChunks = 3 * kCardMiB;
    DWORD cardError = 0;
    for (int i = 0; i < kChunks; ++i) {
        DWORD written = 0;
        if (!cardError &&
            !api.CeWriteFile(onCard, chunk.data(), DWORD(chunk.size()), &written, nullptr)) {
            cardError = api.CeGetLastError();
        }
        ASSERT_TRUE(api.CeWriteFile(beside, chunk.data(), DWORD(chunk.size()), &written, nullptr))
            << "chunk " << i << ", error " << api.CeGetLastError();
    }
    const bool cardClosed = api.CeCloseHandle(onCard);
    if (!cardClosed) cardError = cardError ? cardError : api.CeGetLastError();
    // The failure shows on a later write to that file or at its close, with its cause.
    EXPECT_FALSE(cardError == 0 && cardClosed);
    EXPECT_EQ(cardError, device::ERROR_DISK_FULL);
    EXPECT_TRUE(api.CeCloseHandle(beside)) << api.CeGetLastError();
    EXPECT_EQ(fs::file_size(device.Host("beside.dat")), kChunks * kMiB);
}

}  // namespace

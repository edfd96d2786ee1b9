// Feeds tov-device's request decoder: the input is a run of request bodies, each preceded by
// its 16-bit length, handled in order by one connection's handler on a temporary device root.
// Starting programs is left out (the fuzzer would run whatever it wrote); everything else runs
// for real, and nothing may appear outside the root.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

#include "device/DeviceEnvironment.h"
#include "device/DeviceRoot.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/RequestHandler.h"

namespace {

namespace fs = std::filesystem;

struct Device {
    fs::path scratch;
    std::shared_ptr<const device::DeviceRoot> root;

    Device() {
        std::string pattern = (fs::temp_directory_path() / "fuzz-rapi-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        scratch = pattern;
        fs::create_directories(scratch / "root" / "Storage Card");
        root = std::make_shared<const device::DeviceRoot>(
            *device::DeviceRoot::Open(scratch / "root", device::DeviceProfile()));
        device::SetCurrentDevice(root);
    }
    ~Device() {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
};

Device& TheDevice() {
    static Device device;
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Device& device = TheDevice();
    std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
    {
        rapi::RequestHandler handler(device.root);
        while (input.size() >= 2) {
            const size_t length = std::to_integer<size_t>(input[0]) |
                                  (std::to_integer<size_t>(input[1]) << 8);
            input = input.subspan(2);
            const auto body = input.first(std::min(length, input.size()));
            input = input.subspan(body.size());
            if (body.size() >= 2 && std::to_integer<int>(body[0]) ==
                                        static_cast<int>(rapi::Op::CreateProcess) &&
                body[1] == std::byte{0}) {
                continue;
            }
            handler.Handle(body);
        }
    }
    // Nothing beside the root, whatever the requests said.
    for (const auto& entry : fs::directory_iterator(device.scratch)) {
        if (entry.path().filename() != "root") std::abort();
    }
    return 0;
}

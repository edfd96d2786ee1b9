#pragma once

#include "quorvalib/network/http/HttpFactory.h"
#include "tools/curl_http/CurlTransfer.h"

class Aini;

// Makes HttpRequestWizard requests with one set of transfer options.
class HttpFactoryWizard : public quorvalib::network::http::HttpFactory {
public:
    // Section "Updater", key "VerifyTls": TLS peers are verified unless it says no ("0",
    // "no", "off", "false"; absent means verify).
    static constexpr const char* kSection = "Updater";
    static constexpr const char* kVerifyTlsKey = "VerifyTls";
    // A transfer moving fewer than "StallBytesPerSecond" (default 10) for "StallSeconds"
    // (default 60) is ended: the server stopped sending.
    static constexpr const char* kStallSecondsKey = "StallSeconds";
    static constexpr const char* kStallBytesKey = "StallBytesPerSecond";
    // The update source: a folder there (a path or a file:// address) is read, not fetched.
    static constexpr const char* kPackagesUrlKey = "PackagesUrl";

    // Options from the program settings.
    HttpFactoryWizard();
    explicit HttpFactoryWizard(kestrova_wizard::TransferOptions options) : options_(options) {}

    std::unique_ptr<quorvalib::network::http::HttpRequest> CreateRequest(uintptr_t context,
                                                                         uint64_t taskId) override;

    const kestrova_wizard::TransferOptions& Options() const { return options_; }
    // Reads the options from `settings` without writing to it: "[Updater] VerifyTls",
    // "StallSeconds", "StallBytesPerSecond", "PackagesUrl" naming a folder, "[Network] Proxy".
    static kestrova_wizard::TransferOptions ReadOptions(const Aini& settings);

private:
    kestrova_wizard::TransferOptions options_;
};

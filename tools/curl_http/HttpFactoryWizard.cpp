#include "tools/curl_http/HttpFactoryWizard.h"

#include <charconv>
#include <string>

#include "quorvalib/files/ProgramSettings.h"
#include "tools/curl_http/HttpRequestWizard.h"
#include "tools/curl_http/ProxyChoice.h"

HttpFactoryWizard::HttpFactoryWizard() : options_(ReadOptions(quorvalib::files::GetSettings())) {}

kestrova_wizard::TransferOptions HttpFactoryWizard::ReadOptions(const Aini& settings) {
    kestrova_wizard::TransferOptions options;
    const AiniItem* item = settings.Find(kSection, kVerifyTlsKey);
    if (item && item->IsKey()) {
        const Astring value = Astring(item->Value()).ToUpper();
        options.verifyPeer = !(value == "0" || value == "NO" || value == "OFF" || value == "FALSE");
    }
    // Whole numbers above 0; anything else keeps the default.
    const auto positive = [&settings](const char* key, long& value) {
        const AiniItem* found = settings.Find(kSection, key);
        if (!found || !found->IsKey()) return;
        std::string text = Astring(found->Value()).str();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(text.begin());
        long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size() && number > 0) value = number;
    };
    positive(kStallSecondsKey, options.lowSpeedTimeSeconds);
    positive(kStallBytesKey, options.lowSpeedBytesPerSecond);
    if (const AiniItem* proxy = settings.Find(kestrova_wizard::ProxyChoice::kSection,
                                              kestrova_wizard::ProxyChoice::kSettingKey);
        proxy && proxy->IsKey()) {
        options.proxySetting = Astring(proxy->Value()).str();
    }
    const AiniItem* source = settings.Find(kSection, kPackagesUrlKey);
    if (source && source->IsKey()) {
        std::string address = Astring(source->Value()).str();
        while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) address.erase(0, 1);
        while (!address.empty() && (address.back() == ' ' || address.back() == '\t')) address.pop_back();
        options.folder = kestrova_wizard::FolderSource::FromAddress(address);
    }
    return options;
}

std::unique_ptr<quorvalib::network::http::HttpRequest> HttpFactoryWizard::CreateRequest(uintptr_t,
                                                                                        uint64_t taskId) {
    return std::make_unique<HttpRequestWizard>(taskId, options_);
}

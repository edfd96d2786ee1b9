/*
 * Creates the wizard's HTTP requests using transfer options read once, at construction, from the
 * program settings. Those options are whether to verify the TLS peer, a proxy setting, and a
 * folder source built from the updater's packages address. Each request is built from those stored
 * options together with its task id.
 */
#include "tools/kestrova_wizard/http/HttpFactoryWizard.h"

#include "quorvalib/files/ProgramSettings.h"
#include "tools/kestrova_wizard/http/HttpRequestWizard.h"
#include "tools/kestrova_wizard/http/ProxyChoice.h"

HttpFactoryWizard::HttpFactoryWizard() : options_(ReadOptions(quorvalib::files::GetSettings())) {}

kestrova_wizard::TransferOptions HttpFactoryWizard::ReadOptions(const Aini& settings) {
    kestrova_wizard::TransferOptions options;
    const AiniItem* item = settings.Find(kSection, kVerifyTlsKey);
    // verifyPeer is changed only when the key exists. "0", "NO", "OFF" or "FALSE" in any letter
    // case turn it off, and any other value turns it on.
    if (item && item->IsKey()) {
        const Astring value = Astring(item->Value()).ToUpper();
        options.verifyPeer = !(value == "0" || value == "NO" || value == "OFF" || value == "FALSE");
    }
    if (const AiniItem* proxy = settings.Find(kestrova_wizard::ProxyChoice::kSection,
                                              kestrova_wizard::ProxyChoice::kSettingKey);
        proxy && proxy->IsKey()) {
        // The proxy text is handed on as written, without trimming.
        options.proxySetting = Astring(proxy->Value()).str();
    }
    const AiniItem* source = settings.Find(kUpdaterSection, kPackagesUrlKey);
    if (source && source->IsKey()) {
        std::string address = Astring(source->Value()).str();
        while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) address.erase(0, 1);
        while (!address.empty() && (address.back() == ' ' || address.back() == '\t')) address.pop_back();
        options.folder = kestrova_wizard::FolderSource::FromAddress(address);
    }
    return options;
}

// The first parameter is not used; only the task id reaches the request.
std::unique_ptr<quorvalib::network::http::HttpRequest> HttpFactoryWizard::CreateRequest(uintptr_t,
                                                                                        uint64_t taskId) {
    return std::make_unique<HttpRequestWizard>(taskId, options_);
}

#pragma once

#include <string>
#include <string_view>

namespace kestrova_wizard {

// The proxy of one transfer. `[Network] Proxy=` (ProxyChoice::kSettingKey) replaces the usual
// variables; "none" (or "direct") there means no proxy even when the variables name one.
// Without the setting: http_proxy or https_proxy by the address's scheme, else all_proxy,
// each in lower or upper case (lower wins), and no_proxy (or NO_PROXY) names the hosts
// reached directly. Credentials travel in the proxy's address: http://user:pass@host:port.
struct ProxyChoice {
    static constexpr const char* kSection = "Network";
    static constexpr const char* kSettingKey = "Proxy";

    std::string proxy;    // empty: no proxy
    std::string noProxy;  // hosts reached directly, as no_proxy writes them

    static ProxyChoice For(std::string_view url, const std::string& setting);
    // Whether `url` goes through the proxy at all (no proxy, or its host in noProxy: not).
    bool Used(std::string_view url) const;
    // The proxy's address without its credentials, for messages.
    std::string ShownProxy() const;
};

}  // namespace kestrova_wizard

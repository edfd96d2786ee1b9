#include "tools/curl_http/ProxyChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrova_wizard {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Variable(const std::string& lowerName) {
    if (const char* value = std::getenv(lowerName.c_str()); value && *value) return value;
    const std::string upper = [&] {
        std::string text = lowerName;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    }();
    if (const char* value = std::getenv(upper.c_str()); value && *value) return value;
    return {};
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// The host of "scheme://user@host:port/path", lower case, without brackets.
std::string Host(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (!url.empty() && url.front() == '[') {
        return Lower(url.substr(1, url.find(']') - 1));
    }
    return Lower(url.substr(0, url.find(':')));
}

}  // namespace

ProxyChoice ProxyChoice::For(std::string_view url, const std::string& setting) {
    ProxyChoice choice;
    const std::string configured = Trimmed(setting);
    if (!configured.empty()) {
        const std::string word = Lower(configured);
        if (word != "none" && word != "direct") choice.proxy = configured;
        return choice;
    }
    const std::string scheme = Lower(url.substr(0, url.find("://")));
    if (scheme == "http" || scheme == "https") choice.proxy = Variable(scheme + "_proxy");
    if (choice.proxy.empty()) choice.proxy = Variable("all_proxy");
    if (!choice.proxy.empty()) choice.noProxy = Variable("no_proxy");
    return choice;
}

bool ProxyChoice::Used(std::string_view url) const {
    if (proxy.empty()) return false;
    const std::string host = Host(url);
    std::string_view list = noProxy;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string entry = Lower(Trimmed(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return false;
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (host == entry) return false;
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.') {
            return false;
        }
    }
    return true;
}

std::string ProxyChoice::ShownProxy() const {
    std::string shown = proxy;
    const size_t scheme = shown.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = shown.find('@', start);
    if (at != std::string::npos && at < shown.find('/', start)) shown.erase(start, at + 1 - start);
    return shown;
}

}  // namespace kestrova_wizard

/*
 * Builds LocaleManager's translation tables from XML files in a folder's locales subfolder and
 * answers text lookups from them. Every file with the same language code merges into one table
 * keyed by LCID, and texts are stored with their $-placeholders already expanded. SetLanguage
 * picks the current table and sets, under lock_, the name, code page, code and locale name that
 * other threads read. Lookups go to the current table, then English, then every other table in
 * LCID order. Translated and FillIn serve callers that may have no manager.
 */
#include "quorvalib/localization/LocaleManager.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/debug/Log.h"
#include "quorvalib/files/Afile.h"
#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LanguageTable.h"

TOV_DEFINE_LOG_CHANNEL(LocaleManager);

namespace quorvalib::localization {
namespace {

// Returned by reference for a key found nowhere, so they live for the whole program.
const std::u16string kEmptyWide;
const Astring kEmptyText;

// Appends the file in 16 KiB pieces until Read gives zero bytes. It returns false when opening or
// a read fails, possibly leaving a partial prefix in text.
bool ReadWholeFile(const Astring& path, std::string& text) {
    Afile file;
    file.SetLogErrors(false);
    if (!file.OpenRead(path)) {
        return false;
    }
    char buffer[16384];
    for (;;) {
        size_t read = 0;
        if (!file.Read(buffer, sizeof buffer, read)) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        text.append(buffer, read);
    }
}

// The language code as written; 0 when it does not start with a number.
uint32_t ParseLanguageCode(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    char* end = nullptr;
    // strtol reads leading digits and ignores the rest, so "1029abc" gives 1029. Zero, negative,
    // non-numeric and above-UINT32_MAX codes give 0, which LoadDocument rejects.
    const long value = std::strtol(text, &end, 10);
    if (end == text || value <= 0 || value > static_cast<long>(UINT32_MAX)) {
        return 0;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

LocaleManager::LocaleManager() { LoadAll(); }

LocaleManager::LocaleManager(const Astring& folder) { LoadFolder(folder); }

namespace {

// kExtension is lower case, so only the name's characters are folded. "a.XML" passes; ".xml" alone
// (nothing before it) and "tr.xml.bak" do not.
bool HasXmlExtension(std::string_view path) {
    constexpr std::string_view kExtension = ".xml";
    if (path.size() <= kExtension.size()) return false;
    const std::string_view tail = path.substr(path.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

void LocaleManager::LoadAll() {
    const Astring& folder = files::ProgramDirectory();
    std::error_code error;
    // A failed change of directory is only logged; loading still proceeds from folder.
    std::filesystem::current_path(std::filesystem::path(folder.str()), error);
    if (error) {
        TOV_LOG_WARNING(LocaleManager,
                        "quorvalib::localization::LocaleManager::LoadAll: cannot enter '%s'.",
                        folder.c_str());
    }
    LoadFolder(folder);
}

void LocaleManager::LoadFolder(const Astring& folder) {
    Astring pattern = folder;
    // "*.xml" in any letter case, as the file systems the translations come from treat it.
    pattern.AppendPath("locales").AppendPath("*");
    Afile listing;
    listing.SetLogErrors(false);
    for (bool found = listing.FindNext(pattern); found; found = listing.FindNext()) {
        if (listing.IsDirectory() || !HasXmlExtension(listing.Path().str())) {
            continue;
        }
        std::string text;
        // An unreadable file is skipped without a log line; only a read file that LoadDocument
        // rejects is logged.
        if (ReadWholeFile(listing.Path(), text) && !LoadDocument(text)) {
            TOV_LOG_DEBUG(LocaleManager, "Skipped translation file '%s'.",
                          listing.Path().c_str());
        }
    }
}

// A document that does not parse is rejected without touching languages_, as is one whose root is
// not <quorva> or whose <languagecode> is missing or not a positive number.
bool LocaleManager::LoadDocument(std::string_view text) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (root == nullptr || std::string_view(root->Name()) != "quorva") {
        return false;
    }
    const tinyxml2::XMLElement* code = root->FirstChildElement("languagecode");
    if (code == nullptr) {
        return false;
    }
    const uint32_t lcid = ParseLanguageCode(code->GetText());
    if (lcid == 0) {
        return false;
    }
    // The table is created before <translations> is looked for, so a valid file without
    // translations still makes HasLanguage true. A second file with the same code writes into this
    // same table, and its keys replace earlier texts.
    Table& table = languages_[lcid];
    const tinyxml2::XMLElement* translations = root->FirstChildElement("translations");
    if (translations == nullptr) {
        return true;
    }
    for (const tinyxml2::XMLElement* entry = translations->FirstChildElement("string");
         entry != nullptr; entry = entry->NextSiblingElement("string")) {
        const char* key = entry->Attribute("code");
        const char* value = entry->GetText();
        // A <string> without a code goes under the empty key, and one without text stores the
        // empty text.
        table[key ? key : ""] = Astring(ExpandPlaceholders(value ? value : ""));
    }
    return true;
}

uint32_t LocaleManager::SetLanguage(uint32_t lcid) {
    auto found = languages_.find(lcid);
    std::lock_guard guard(lock_);
    if (found == languages_.end()) {
        // operator[] inserts an empty English table when none was loaded, so current_ still points
        // at a table and HasLanguage(1033) becomes true.
        current_ = &languages_[kEnglish];
        lcid_ = kEnglish;
        codePage_ = kEnglishCodePage;
        languageName_ = "english";
        languageCode_ = std::to_string(kEnglish);
        // FindLanguage's result is dereferenced unchecked, so the language table must have an
        // English entry.
        localeName_ = InstalledLocaleOr(FindLanguage(kEnglish)->posixName);
        return kEnglish;
    }
    current_ = &found->second;
    lcid_ = lcid;
    if (const LanguageInfo* language = FindLanguage(lcid)) {
        languageName_ = language->name;
        codePage_ = language->codePage;
        languageCode_ = std::to_string(lcid);
        localeName_ = InstalledLocaleOr(language->posixName);
    } else {
        // A language the program has no entry for is sent to the server as English.
        languageName_.clear();
        codePage_ = 0;
        languageCode_ = std::to_string(kEnglish);
        localeName_ = "C";
    }
    return lcid;
}

// Example: with Czech current and a key held only by German (1031) and Turkish (1055), Czech and
// English miss and the map's ascending order reaches German first.
const Astring* LocaleManager::_Find(const std::string& key) const {
    if (current_ != nullptr) {
        if (auto it = current_->find(key); it != current_->end()) {
            return &it->second;
        }
    }
    if (auto english = languages_.find(kEnglish); english != languages_.end()) {
        if (auto it = english->second.find(key); it != english->second.end()) {
            return &it->second;
        }
    }
    for (const auto& [lcid, table] : languages_) {
        if (auto it = table.find(key); it != table.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

const std::u16string& LocaleManager::GetText(const std::string& key) const {
    const Astring* text = _Find(key);
    return text ? text->WideString() : kEmptyWide;
}

const Astring& LocaleManager::GetTextUtf8(const std::string& key) const {
    const Astring* text = _Find(key);
    return text ? *text : kEmptyText;
}

std::string LocaleManager::TextOr(const std::string& key, std::string_view fallback) const {
    std::lock_guard guard(lock_);
    const Astring* text = _Find(key);
    // An empty stored text counts as missing here, so fallback wins; GetText and GetTextUtf8
    // return the empty text instead.
    return text && !text->empty() ? text->str() : std::string(fallback);
}

std::string Translated(const char* key, const char* english) {
    const LocaleManager* locales = LocaleManager::Instance();
    // Without a published manager the given English comes back unchanged, "%N" markers included.
    return locales ? locales->TextOr(key, english) : std::string(english);
}

// One pass over text: "%N" with N from 1 up to the argument count (at most 9) becomes argument N
// and both characters are consumed; everything else is copied. "%%1" gives "%one", "%3" with two
// arguments stays, "%10" gives argument 1 then "0", and inserted text is never rescanned.
std::string FillIn(std::string text, std::initializer_list<std::string_view> arguments) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '%' && next >= '1' && next <= '9' &&
            static_cast<size_t>(next - '1') < arguments.size()) {
            out += *(arguments.begin() + (next - '1'));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string LocaleManager::GetLanguageCode() const {
    std::lock_guard guard(lock_);
    return languageCode_;
}

std::string LocaleManager::GetLanguageName() const {
    std::lock_guard guard(lock_);
    return languageName_;
}

std::string LocaleManager::GetLocaleName() const {
    std::lock_guard guard(lock_);
    return localeName_;
}

std::vector<std::string> LocaleManager::Keys(uint32_t lcid) const {
    std::vector<std::string> keys;
    if (auto found = languages_.find(lcid); found != languages_.end()) {
        for (const auto& entry : found->second) {
            // std::map keeps keys sorted with std::less, so the list comes out in byte order.
            keys.push_back(entry.first);
        }
    }
    return keys;
}

uint32_t LocaleManager::Lcid() const {
    std::lock_guard guard(lock_);
    return lcid_;
}

uint32_t LocaleManager::CodePage() const {
    std::lock_guard guard(lock_);
    return codePage_;
}

// Each '$' and its next character form a pair: a known letter expands, and any other pair is
// copied and skipped as a whole. So "$$A" stays "$$A", and a '$' at the very end is copied alone.
std::string LocaleManager::ExpandPlaceholders(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[i + 1]) {
            case 'A': out += "Quorva_GPS_Navigation"; break;
            case 'B':
            case 'D': out += "Quorva GPS Navigation"; break;
            case 'W': out += "Quorva Wizard"; break;
            default:
                out.append(text.substr(i, 2));
                break;
        }
        ++i;
    }
    return out;
}

}  // namespace quorvalib::localization

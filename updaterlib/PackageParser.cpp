/*
 * Builds package and group records from the start and end tags of a catalogue document. A start
 * tag opens a record or sets attributes on the open one, and an end tag stores the element's text
 * in the innermost open record and files finished records into the lists. One open package, file
 * and group are held as optionals, so an element whose record is not open changes nothing.
 * OnParseBegin clears the lists and open records, so each parse starts from nothing.
 */
#include "updaterlib/PackageParser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "updaterlib/Md5Text.h"

namespace updaterlib {

namespace {

// Provider numbers of the map engine; the second "??" (9) can never match.
constexpr std::string_view kMapProviders[] = {
    "??", "TA", "NQ", "EM", "OS", "CD", "NA", "SN", "MG", "??", "CG", "NT", "WO", "CM", "TR", "NC",
};

// A missing attribute comes back as null; it becomes an empty string so records never hold a null.
std::string AttributeText(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// Maps tag names to element kinds. A tag missing from this map is skipped by both handlers, but
// its children are still handled.
PackageParser::PackageParser()
    : elements_{
          {"updates", Element::kUpdates},       {"packages", Element::kPackages},
          {"groups", Element::kGroups},         {"package", Element::kPackage},
          {"size", Element::kSize},             {"baseurl", Element::kBaseUrl},
          {"file", Element::kFile},             {"path", Element::kPath},
          {"checksum", Element::kChecksum},     {"url", Element::kUrl},
          {"display-name", Element::kDisplayName}, {"description", Element::kDescription},
          {"type", Element::kType},             {"screensize", Element::kScreenSize},
          {"voice", Element::kVoice},           {"map", Element::kMap},
          {"in-group", Element::kInGroup},      {"platform", Element::kPlatform},
          {"expires", Element::kExpires},       {"group", Element::kGroup},
          {"brand", Element::kBrand},           {"icon", Element::kIcon},
          {"country", Element::kCountry},       {"error", Element::kError},
          {"trial", Element::kTrial},
      } {}

// Case matters only as far as the listed spellings: "tRUE", "yes", " true" and "2" are all false.
bool PackageParser::ParseBoolean(const char* text) {
    if (!text) {
        return false;
    }
    const std::string_view value(text);
    return value == "true" || value == "True" || value == "TRUE" || value == "1";
}

// An exact, case-sensitive match; "MAP" and "maps" give 0, and so does a missing attribute. No
// word maps to 7.
int32_t PackageParser::ParseTypeWord(const char* text) {
    if (!text) {
        return 0;
    }
    const std::string_view word(text);
    if (word == "app" || word == "application") return 1;
    if (word == "skin") return 2;
    if (word == "map") return 3;
    if (word == "voice") return 4;
    if (word == "font") return 5;
    if (word == "app-data") return 6;
    if (word == "l10n" || word == "l18n") return 8;
    return 0;
}

// The result is the index in kMapProviders, with exact, case-sensitive matching ("os" and "OSX"
// give 0). An unknown code gives 0, the same value as a missing one.
int32_t PackageParser::ParseMapProvider(const char* text) {
    if (!text) {
        return 0;
    }
    for (std::size_t i = 0; i < std::size(kMapProviders); ++i) {
        if (kMapProviders[i] == text) {
            return static_cast<int32_t>(i);
        }
    }
    return 0;
}

// Unlike strtoul, this accepts no sign ("-5" gives 0) and saturates instead of setting errno.
uint64_t PackageParser::ParseUnsigned64(const char* text, int base) {
    if (!text) {
        return 0;
    }
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    // The prefix is skipped only when a hex digit follows it, so "0x" alone reads the '0', stops
    // at the 'x' and gives 0.
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[2]))) {
        text += 2;
    }
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (; *text; ++text) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        // Letters are only taken in base 16, so this check catches decimal digits that are too big
        // for a base below 10.
        if (digit >= base) {
            break;
        }
        const auto b = static_cast<uint64_t>(base);
        const auto d = static_cast<uint64_t>(digit);
        // This tests whether value * b + d would exceed kMax without overflowing. For
        // "18446744073709551616" the last step has value 1844674407370955161 and d 6; (kMax - 6) /
        // 10 is 1844674407370955160, so the result saturates. With a final 5 the bound is
        // 1844674407370955161, which is not exceeded, and the result is exactly kMax.
        if (value > (kMax - d) / b) {
            return kMax;
        }
        value = value * b + d;
    }
    return value;
}

// The value is read over 64 bits first, so "99999999999" saturates to the 32-bit maximum rather
// than wrapping.
uint32_t PackageParser::ParseUnsigned(const char* text, int base) {
    const uint64_t value = ParseUnsigned64(text, base);
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

// Clearing here is what keeps records and the error text from a previous parse on the same parser
// out of the new results.
void PackageParser::OnParseBegin() {
    package_.reset();
    file_.reset();
    group_.reset();
    packages_.clear();
    groups_.clear();
    updatesVersion_.clear();
    errorText_.clear();
    errorCode_ = 0;
    errorTitle_.clear();
    lang_.clear();
}

void PackageParser::OnElementStart(const std::string& name, Attributes attributes) {
    const auto found = elements_.find(name);
    if (found == elements_.end()) {
        return;
    }
    // Start tags only open records or read attributes. All element text is taken at the end tag,
    // once the text is complete.
    switch (found->second) {
    case Element::kUpdates:
        updatesVersion_ = AttributeText(FindAttribute(attributes, "version"));
        break;
    // A new package start replaces any package still open, so an open package that was never
    // closed is dropped. Status and operation start at 1, which the tests treat as the catalogue
    // default.
    case Element::kPackage: {
        Package package(AttributeText(FindAttribute(attributes, "name")),
                        AttributeText(FindAttribute(attributes, "version")),
                        ParseTypeWord(FindAttribute(attributes, "type")),
                        ParseBoolean(FindAttribute(attributes, "required")));
        package.status = 1;
        package.operation = 1;
        package.recommended = ParseBoolean(FindAttribute(attributes, "recommended"));
        package_ = std::move(package);
        break;
    }
    // emplace replaces any file still open with a fresh one whose mode is 1.
    case Element::kFile:
        file_.emplace();
        file_->mode = 1;
        break;
    case Element::kPath:
        // dstdir is kept only inside an open file; a path element outside any file loses it.
        if (const char* dstdir = FindAttribute(attributes, "dstdir"); dstdir && file_) {
            file_->target_dir = dstdir;
        }
        break;
    case Element::kDisplayName:
        lang_ = AttributeText(FindAttribute(attributes, "xml:lang"));
        break;
    // Each attribute is applied on its own, so a missing or unknown one leaves that field as it
    // was. The format is hexadecimal: "1A" gives 26.
    case Element::kMap:
        if (package_) {
            if (const char* format = FindAttribute(attributes, "format")) {
                package_->map_format = static_cast<int32_t>(ParseUnsigned(format, 16));
            }
            if (const char* provider = FindAttribute(attributes, "provider")) {
                package_->map_provider = ParseMapProvider(provider);
            }
            if (const char* release = FindAttribute(attributes, "release")) {
                package_->map_release = static_cast<int32_t>(ParseUnsigned(release, 10));
            }
        }
        break;
    case Element::kGroup: {
        PackageGroup group;
        group.name = AttributeText(FindAttribute(attributes, "name"));
        group.translation.clear();
        group.type = ParseTypeWord(FindAttribute(attributes, "type"));
        const char* required = FindAttribute(attributes, "required");
        // Only the exact word "one" makes a group required; "1" and "One" do not.
        group.required = required && std::strcmp(required, "one") == 0 ? 1 : 0;
        group.id = -1;
        group_ = std::move(group);
        break;
    }
    case Element::kError:
        // atoi gives 0 for a missing or non-numeric code.
        errorCode_ = std::atoi(AttributeText(FindAttribute(attributes, "code")).c_str());
        errorTitle_ = AttributeText(FindAttribute(attributes, "title"));
        lang_ = AttributeText(FindAttribute(attributes, "xml:lang"));
        break;
    default:
        break;
    }
}

void PackageParser::OnElementEnd(const std::string& name) {
    const auto found = elements_.find(name);
    if (found != elements_.end()) {
        const std::string& text = Text();
        switch (found->second) {
        // The package is filed only at its end tag, which keeps the list in document order.
        case Element::kPackage:
            if (package_) {
                packages_.push_back(std::move(*package_));
                package_.reset();
            }
            break;
        case Element::kSize:
            if (package_) {
                package_->size = ParseUnsigned64(text.c_str(), 10);
            }
            break;
        case Element::kBaseUrl:
            if (package_) {
                package_->baseurl = text;
            }
            break;
        // A file is filed only if a package is open. It is reset in either case, so a file outside
        // any package is dropped rather than carried into the next package.
        case Element::kFile:
            if (file_ && package_) {
                package_->files.push_back(std::move(*file_));
            }
            file_.reset();
            break;
        case Element::kPath:
            if (file_) {
                file_->file_path = text;
            }
            break;
        case Element::kChecksum:
            if (file_) {
                // Anything but a whole digest leaves no checksum: the file is never installed.
                Md5DigestFromText(text, file_->md5);
            }
            break;
        case Element::kUrl:
            if (file_) {
                file_->source_path = text;
            }
            break;
        // When a package is open inside a group, the package takes the text; the group gets only
        // text that comes after the package has closed.
        case Element::kDisplayName:
            if (package_) {
                package_->translation = text;
            } else if (group_) {
                group_->translation = text;
            }
            break;
        case Element::kDescription:
            if (package_) {
                package_->description = text;
            } else if (group_) {
                group_->description = text;
            }
            break;
        // A package collects every in-group in order, while a group keeps only its last one as the
        // parent.
        case Element::kInGroup:
            if (package_) {
                package_->groups.push_back(text);
            } else if (group_) {
                group_->parent_name = text;
            }
            break;
        case Element::kGroup:
            if (group_) {
                groups_.push_back(std::move(*group_));
                group_.reset();
            }
            break;
        case Element::kBrand:
            if (package_) {
                package_->brand = text;
            }
            break;
        case Element::kCountry:
            if (package_) {
                package_->country_code = text;
            }
            break;
        case Element::kError:
            errorText_ = text;
            break;
        case Element::kTrial:
            if (package_) {
                package_->trial = text;
            }
            break;
        default:
            break;
        }
    }
    // This runs for unknown tag names too, not only for known elements.
    lang_.clear();
}

}  // namespace updaterlib

#include "updaterlib/PackageParser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/debug/Log.h"
#include "updaterlib/DisplayText.h"
#include "updaterlib/Md5Text.h"

TOV_DEFINE_LOG_CHANNEL(PackageParser);

namespace updaterlib {

namespace {

// Provider numbers of the map engine; the second "??" (9) can never match.
constexpr std::string_view kMapProviders[] = {
    "??", "TA", "NQ", "EM", "OS", "CD", "NA", "SN", "MG", "??", "CG", "NT", "WO", "CM", "TR", "NC",
};

std::string AttributeText(const char* text) { return text ? std::string(text) : std::string(); }

// Names and titles reach a terminal or a window: no control characters in them.
std::string ShownAttribute(const char* text) { return CleanDisplayText(AttributeText(text)); }

}  // namespace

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
          {"trial", Element::kTrial},           {"patch", Element::kPatch},
      } {}

bool PackageParser::ParseBoolean(const char* text) {
    if (!text) {
        return false;
    }
    const std::string_view value(text);
    return value == "true" || value == "True" || value == "TRUE" || value == "1";
}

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

uint64_t PackageParser::ParseUnsigned64(const char* text, int base) {
    if (!text) {
        return 0;
    }
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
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
        if (digit >= base) {
            break;
        }
        const auto b = static_cast<uint64_t>(base);
        const auto d = static_cast<uint64_t>(digit);
        if (value > (kMax - d) / b) {
            return kMax;
        }
        value = value * b + d;
    }
    return value;
}

uint32_t PackageParser::ParseUnsigned(const char* text, int base) {
    const uint64_t value = ParseUnsigned64(text, base);
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

void PackageParser::OnParseBegin() {
    package_.reset();
    file_.reset();
    group_.reset();
    packages_.clear();
    groups_.clear();
    updatesVersion_.clear();
    rootName_.clear();
    hasPackages_ = false;
    sizeRefused_ = false;
    errorText_.clear();
    errorCode_ = 0;
    errorTitle_.clear();
    lang_.clear();
}

void PackageParser::OnElementStart(const std::string& name, Attributes attributes) {
    const std::vector<std::string>& open = ElementStack();
    if (open.size() == 1) rootName_ = name;
    if (open.size() == 2 && open.front() == "updates" && name == "packages") hasPackages_ = true;
    const auto found = elements_.find(name);
    if (found == elements_.end()) {
        return;
    }
    switch (found->second) {
    case Element::kUpdates:
        updatesVersion_ = AttributeText(FindAttribute(attributes, "version"));
        break;
    case Element::kPackage: {
        Package package(ShownAttribute(FindAttribute(attributes, "name")),
                        ShownAttribute(FindAttribute(attributes, "version")),
                        ParseTypeWord(FindAttribute(attributes, "type")),
                        ParseBoolean(FindAttribute(attributes, "required")));
        package.status = 1;
        package.operation = 1;
        package.recommended = ParseBoolean(FindAttribute(attributes, "recommended"));
        package_ = std::move(package);
        sizeRefused_ = false;
        break;
    }
    case Element::kFile:
        file_.emplace();
        file_->mode = 1;
        break;
    case Element::kPatch:
        // Attributes only: a parser that does not know the element skips it whole, and no
        // child can be taken for the file's own url or checksum.
        if (file_) {
            PackageFilePatch patch;
            patch.url = AttributeText(FindAttribute(attributes, "url"));
            patch.size = ParseUnsigned64(FindAttribute(attributes, "size"), 10);
            if (Md5TextToBytes(AttributeText(FindAttribute(attributes, "from")),
                               patch.source_md5) &&
                Md5TextToBytes(AttributeText(FindAttribute(attributes, "checksum")), patch.md5) &&
                patch.source_md5.size() == 16 && patch.md5.size() == 16 && !patch.url.empty() &&
                patch.size > 0) {
                file_->patches.push_back(std::move(patch));
            }
        }
        break;
    case Element::kPath:
        if (const char* dstdir = FindAttribute(attributes, "dstdir"); dstdir && file_) {
            file_->target_dir = dstdir;
        }
        break;
    case Element::kDisplayName:
        lang_ = AttributeText(FindAttribute(attributes, "xml:lang"));
        break;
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
        group.name = ShownAttribute(FindAttribute(attributes, "name"));
        group.translation.clear();
        group.type = ParseTypeWord(FindAttribute(attributes, "type"));
        const char* required = FindAttribute(attributes, "required");
        group.required = required && std::strcmp(required, "one") == 0 ? 1 : 0;
        group.id = -1;
        group_ = std::move(group);
        break;
    }
    case Element::kError:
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
        case Element::kPackage:
            if (package_ && sizeRefused_) {
                // A size no type here holds would show as a negative number and pass the
                // room check: the package is not offered.
                TOV_LOG_ERROR(PackageParser, "Package '%s' %s is refused: its size is beyond "
                              "%llu bytes.", package_->name, package_->version,
                              static_cast<unsigned long long>(kMaxSize));
            } else if (package_) {
                packages_.push_back(std::move(*package_));
            }
            package_.reset();
            sizeRefused_ = false;
            break;
        case Element::kSize:
            if (package_) {
                const uint64_t size = ParseUnsigned64(text.c_str(), 10);
                sizeRefused_ = size > kMaxSize;
                package_->size = sizeRefused_ ? 0 : size;
            }
            break;
        case Element::kBaseUrl:
            if (package_) {
                package_->baseurl = text;
            }
            break;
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
        case Element::kDisplayName:
            if (package_) {
                package_->translation = CleanDisplayText(text);
            } else if (group_) {
                group_->translation = CleanDisplayText(text);
            }
            break;
        case Element::kDescription:
            if (package_) {
                package_->description = CleanDisplayText(text, true);
            } else if (group_) {
                group_->description = CleanDisplayText(text, true);
            }
            break;
        case Element::kInGroup:
            if (package_) {
                package_->groups.push_back(CleanDisplayText(text));
            } else if (group_) {
                group_->parent_name = CleanDisplayText(text);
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
                package_->brand = CleanDisplayText(text);
            }
            break;
        case Element::kCountry:
            if (package_) {
                package_->country_code = CleanDisplayText(text);
            }
            break;
        case Element::kError:
            // Shown to the user as the server's message.
            errorText_ = CleanDisplayText(text, true);
            break;
        case Element::kTrial:
            if (package_) {
                package_->trial = CleanDisplayText(text);
            }
            break;
        default:
            break;
        }
    }
    lang_.clear();
}

}  // namespace updaterlib

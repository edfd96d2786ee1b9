/*
 * Reads the package table, with its group and file rows, into PackageRow values, then turns user
 * specs into install or uninstall orders. ReadPackageRows fills the rows that SelectInstall and
 * SelectRemove scan. CompareVersions ranks versions so HighestOffered can pick among the rows of
 * one name that are not outdated. Both selectors first reset the Selection and stop at the first
 * bad spec with a message in error.
 */
#include "tools/tovctl/PackageSelection.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "quorvalib/sqlite/Command.h"

namespace tovctl {
namespace {

using updaterlib::kOperationInstall;
using updaterlib::kOperationUninstall;
using updaterlib::kStatusInstalled;
using updaterlib::kStatusPrepared;

// Splits on every dot and keeps empty parts: "1..2" gives "1", "", "2", and "" gives one empty
// part. On the last part dot is npos, so substr takes the rest of the string.
std::vector<std::string> Split(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// True only for a non-empty run of digits. The cast to unsigned char keeps isdigit defined for
// bytes above 127.
bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The highest version of `name` the server still offers, or null.
const PackageRow* HighestOffered(const std::vector<PackageRow>& rows, const std::string& name) {
    // Outdated rows are never picked. On equal versions the earliest row stays, since only a
    // strictly greater version replaces best.
    const PackageRow* best = nullptr;
    for (const PackageRow& row : rows) {
        if (row.name != name || row.outdated) continue;
        if (!best || CompareVersions(row.version, best->version) > 0) best = &row;
    }
    return best;
}

// Joins the versions of every row with that name, outdated ones included, with ", ". An empty
// result means the name is unknown.
std::string VersionsOf(const std::vector<PackageRow>& rows, const std::string& name) {
    std::string versions;
    for (const PackageRow& row : rows) {
        if (row.name == name) versions += (versions.empty() ? "" : ", ") + row.version;
    }
    return versions;
}

}  // namespace

bool ReadPackageRows(updaterlib::PackageDatabase& database, std::vector<PackageRow>& rows) {
    rows.clear();
    // The database lock is held across all three queries below.
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command packages(database);
    if (!packages.Create("SELECT id, name, version, translation, status, type, mandatory, "
                         "outdated, size FROM tov_packages ORDER BY name, id")) {
        // A failure of any of the three queries returns false, with rows already holding whatever
        // the earlier queries read.
        return false;
    }
    // Maps a package id to its index in rows, so group and file rows, which carry only pkgid, can
    // be attached. Rows whose pkgid has no package are dropped.
    std::map<int32_t, size_t> byId;
    while (packages.GetRow()) {
        PackageRow row;
        row.id = packages.GetInt("id");
        row.name = packages.GetText("name") ? packages.GetText("name") : "";
        row.version = packages.GetText("version") ? packages.GetText("version") : "";
        const char* translation = packages.GetText("translation");
        // A null or empty translation falls back to the package name.
        row.displayName = translation && *translation ? translation : row.name;
        row.status = packages.GetInt("status");
        row.type = packages.GetInt("type");
        row.mandatory = packages.GetInt("mandatory") != 0;
        row.outdated = packages.GetInt("outdated") != 0;
        row.size = packages.GetInt64("size");
        byId[row.id] = rows.size();
        rows.push_back(std::move(row));
    }
    quorvalib::sqlite::Command groups(database);
    if (!groups.Create("SELECT pkgid, gid FROM tov_grouped_packages")) return false;
    while (groups.GetRow()) {
        const auto found = byId.find(groups.GetInt("pkgid"));
        if (found != byId.end()) rows[found->second].groups.push_back(groups.GetInt("gid"));
    }
    quorvalib::sqlite::Command files(database);
    // ORDER BY id keeps each package's files in table order.
    if (!files.Create("SELECT pkgid, source_path, md5 FROM tov_package_files ORDER BY id")) {
        return false;
    }
    while (files.GetRow()) {
        const auto found = byId.find(files.GetInt("pkgid"));
        if (found == byId.end()) continue;
        const char* source = files.GetText("source_path");
        const char* md5 = files.GetText("md5");
        rows[found->second].files.push_back({source ? source : "", md5 ? md5 : ""});
    }
    return true;
}

// Missing or empty parts count as "0", so "1.2" equals "1.2.0" and "1..3" equals "1.0.3". Two
// numeric parts compare by length once leading zeros are gone, then by text: "10" against "9" is 2
// digits against 1, giving 1. A mixed part such as "1a" against "1" compares as text.
int CompareVersions(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = Split(a);
    const std::vector<std::string> right = Split(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string l = i < left.size() && !left[i].empty() ? left[i] : "0";
        const std::string r = i < right.size() && !right[i].empty() ? right[i] : "0";
        int order = 0;
        if (IsNumber(l) && IsNumber(r)) {
            // find_first_not_of gives npos for all zeros. Taking the min with size-1 keeps the
            // last digit, so "000" becomes "0" and "007" becomes "7".
            const std::string ln = l.substr(std::min(l.find_first_not_of('0'), l.size() - 1));
            const std::string rn = r.substr(std::min(r.find_first_not_of('0'), r.size() - 1));
            order = ln.size() != rn.size() ? (ln.size() < rn.size() ? -1 : 1) : ln.compare(rn);
        } else {
            order = l.compare(r);
        }
        // Only the first differing part decides, and the result is reduced to -1 or 1.
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

bool SelectInstall(const std::vector<PackageRow>& rows, const std::vector<std::string>& specs,
                   Selection& selection, std::string& error) {
    selection = Selection();
    std::vector<const PackageRow*> chosen;
    std::set<std::string> chosenNames;
    for (const std::string& spec : specs) {
        // Without '@' the whole spec is the name and the highest offered version is taken. With
        // '@' the exact version must match, and outdated rows count too.
        const size_t at = spec.find('@');
        const std::string name = spec.substr(0, at);
        const PackageRow* row = nullptr;
        if (at == std::string::npos) {
            row = HighestOffered(rows, name);
        } else {
            const std::string version = spec.substr(at + 1);
            // Later matches overwrite earlier ones, so when several rows share a name and version,
            // the last one in rows wins.
            for (const PackageRow& candidate : rows) {
                if (candidate.name == name && candidate.version == version) row = &candidate;
            }
            // A name that exists but lacks this version gets its own message listing the known
            // versions. A wholly unknown name falls through to the message below.
            if (!row && !VersionsOf(rows, name).empty()) {
                error = "package '" + name + "' has no version " + version + " (known: " +
                        VersionsOf(rows, name) + ")";
                return false;
            }
        }
        if (!row) {
            error = "no package named '" + name + "' is offered; run 'tovctl sync' first?";
            return false;
        }
        if (!chosenNames.insert(name).second) {
            error = "package '" + name + "' is named twice";
            return false;
        }
        chosen.push_back(row);
    }
    // Adds a mandatory row only when it is the highest offered version of its name, is not
    // installed, and its name was not chosen by the user. An explicit choice of another version
    // therefore wins over the mandatory one.
    for (const PackageRow& row : rows) {
        if (!row.mandatory || chosenNames.count(row.name) != 0) continue;
        const PackageRow* highest = HighestOffered(rows, row.name);
        if (highest != &row || row.status == kStatusInstalled) continue;
        chosenNames.insert(row.name);
        chosen.push_back(&row);
        selection.notes.push_back(row.name + " " + row.version + " is mandatory: added");
    }
    // Each chosen row that is not installed gets an install order, followed at once by uninstall
    // orders for every other installed or prepared row of the same name. Already installed rows
    // yield only a note.
    for (const PackageRow* row : chosen) {
        if (row->status == kStatusInstalled) {
            selection.notes.push_back(row->name + " " + row->version + " is already installed");
            continue;
        }
        selection.orders.push_back({row->id, kOperationInstall});
        for (const PackageRow& other : rows) {
            if (other.name == row->name && other.id != row->id &&
                (other.status == kStatusInstalled || other.status == kStatusPrepared)) {
                selection.orders.push_back({other.id, kOperationUninstall});
                selection.notes.push_back(other.name + " " + other.version + " is replaced by " +
                                          row->version);
            }
        }
    }
    return true;
}

// Matches by name only and takes every installed or prepared version. A name with none fails, and
// orders already pushed for earlier names stay in selection.
bool SelectRemove(const std::vector<PackageRow>& rows, const std::vector<std::string>& names,
                  Selection& selection, std::string& error) {
    selection = Selection();
    for (const std::string& name : names) {
        bool found = false;
        for (const PackageRow& row : rows) {
            if (row.name == name &&
                (row.status == kStatusInstalled || row.status == kStatusPrepared)) {
                selection.orders.push_back({row.id, kOperationUninstall});
                found = true;
            }
        }
        if (!found) {
            error = "package '" + name + "' is not installed";
            return false;
        }
    }
    return true;
}

}  // namespace tovctl

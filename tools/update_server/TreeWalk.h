#pragma once

// Every entry below a folder, without following links to folders; a folder that cannot be
// listed (no permission, an I/O error, a `lost+found` owned by root) is reported and skipped,
// and the walk goes on with the rest.

#include <filesystem>
#include <functional>
#include <string>

namespace update_server {

class TreeWalk {
public:
    using EntryHandler = std::function<void(const std::filesystem::directory_entry& entry)>;
    using ProblemHandler =
        std::function<void(const std::filesystem::path& folder, const std::error_code& error)>;

    // False only when `root` itself cannot be listed.
    static bool Run(const std::filesystem::path& root, const EntryHandler& onEntry,
                    const ProblemHandler& onProblem);
};

}  // namespace update_server

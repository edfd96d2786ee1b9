/*
 * Walks a folder tree depth-first, using an explicit stack of folders to list. Each listed entry
 * goes to onEntry. Each folder whose listing fails, whether at opening or partway through, goes to
 * onProblem. Only a failure on the root itself ends the walk early and returns false.
 */
#include "tools/update_server/TreeWalk.h"

#include <vector>

namespace update_server {

namespace fs = std::filesystem;

bool TreeWalk::Run(const fs::path& root, const EntryHandler& onEntry,
                   const ProblemHandler& onProblem) {
    std::vector<fs::path> folders{root};
    bool rootListed = false;
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            onEntry(*it);
            std::error_code typeError;
            // Links to folders are handed to onEntry but never pushed, so a link loop cannot make
            // the walk repeat itself.
            if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
                folders.push_back(it->path());
            }
        }
        if (ec) {
            onProblem(folder, ec);
            if (folder == root) return false;
        } else if (folder == root) {
            rootListed = true;
        }
    }
    return rootListed;
}

}  // namespace update_server

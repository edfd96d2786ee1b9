#pragma once

// The installation folder of a drive target, reached only through a descriptor of it: every
// folder below is opened part by part without following symbolic links (O_NOFOLLOW), and
// files are created, renamed and deleted relative to those descriptors. So nothing a link on
// the card points to (a planted "maps" folder, "navigator.bin" or the database's temporary
// file) is ever written, made writable or deleted: a link met on the way fails that file with
// ELOOP. Relative paths take "/" or "\" as separators; "." and ".." parts are refused.
//
// Every operation returns false with errno set; nothing is logged here.
//
// The same folder type serves a local data folder (tovctl's local installs): it is the folder
// of this machine the packages land in.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/install_target/CopyLocalFile.h"
#include "tools/install_target/InstallTarget.h"

namespace kestrova_wizard {

class CardTarget : public InstallTarget {
public:
    // Opens (with `create`, first makes) the folder; Valid() tells whether that worked. A
    // folder that is not there yet is opened (and made) by the first write.
    CardTarget(const std::string& root, bool create);
    ~CardTarget() override;
    CardTarget(const CardTarget&) = delete;
    CardTarget& operator=(const CardTarget&) = delete;

    bool Valid() const { return RootDescriptor(false) >= 0; }
    const std::string& Root() const { return path_; }

    // Writes the local file `source` to `relative` as a new file (an old file or link of that
    // name is deleted first), its bytes flushed to the medium before this returns.
    bool WriteFrom(const std::string& source, std::string_view relative,
                   CopyProgressCallback progress = nullptr, uintptr_t context = 0);
    // The same through a temporary name (WritingName) renamed over `relative` once flushed:
    // `relative` holds the old bytes or the new ones, never a part.
    bool WriteWhole(const std::string& source, std::string_view relative);
    // Opens a file below the folder for reading; -1 with errno when missing or a link.
    int OpenForReading(std::string_view relative) const;
    // Renames inside the folder, replacing `to` (a link there is replaced, not followed).
    bool Rename(std::string_view from, std::string_view to);
    // Deletes a file (or a link itself); a missing file counts as deleted.
    bool Remove(std::string_view relative);
    // The entry exists (a link is not followed).
    bool Exists(std::string_view relative) const;
    bool IsLink(const std::string& relative) override;
    // Flushes a folder's entries (renames, deletions) to the medium.
    bool SyncFolder(std::string_view relativeFolder);

    // Calls `visit` with the relative folder and name of every plain file below the folder,
    // never entering a link; folders deeper than `maxDepth` are not entered.
    void ForEachFile(const std::function<void(const std::string& folder, const std::string& name)>&
                         visit,
                     int maxDepth = 16) const;

    // InstallTarget.
    Room FreeRoom() const override;
    ReadEnd Read(const std::string& relative, const Chunk& chunk) override;
    ReadEnd Presence(const std::string& relative) override;
    // Read in place, through the descriptor of a plain file below the folder: no link is
    // followed and nothing is copied.
    std::unique_ptr<updaterlib::PatchSource> OpenForPatch(const std::string& relative,
                                                          const std::string& spool,
                                                          const Progress& progress,
                                                          ReadEnd& end) override;
    uint64_t Weight(const std::string& relative) override;
    bool WriteStaged(const std::string& source, const std::string& relative,
                     CopyProgressCallback progress, uintptr_t context) override {
        return WriteFrom(source, relative, progress, context);
    }
    bool WriteWholeFile(const std::string& source, const std::string& relative) override {
        return WriteWhole(source, relative);
    }
    bool FileExists(const std::string& relative) override { return Exists(relative); }
    bool MoveAside(const std::string& from, const std::string& to) override {
        return Rename(from, to);
    }
    bool RenameReplacing(const std::string& from, const std::string& to) override {
        return Rename(from, to);
    }
    bool RemoveFile(const std::string& relative) override { return Remove(relative); }
    bool RemoveTree(const std::string& relative) override;
    void VisitFiles(const Visit& visit) override { ForEachFile(visit); }

private:
    // A descriptor of the folder part of `relative` (made with `create`), and its last part.
    int OpenParent(std::string_view relative, bool create, std::string& name) const;
    int OpenFolder(std::string_view relativeFolder, bool create) const;
    void Walk(int folder, const std::string& relative, int depth, int maxDepth,
              const std::function<void(const std::string&, const std::string&)>& visit) const;
    // The plain file `relative`, open for reading (-1, with how it failed).
    int OpenPlainFile(std::string_view relative, ReadEnd& failure) const;
    // Empties and removes the folder `name` of `parent`, never entering a link.
    bool RemoveFolderAt(int parent, const std::string& name, int depth);

    // The folder's descriptor, opened (with `create`, made) once; -1 with errno when it fails.
    int RootDescriptor(bool create) const;

    const std::string path_;
    mutable std::mutex rootLock_;
    mutable int root_ = -1;
};

}  // namespace kestrova_wizard

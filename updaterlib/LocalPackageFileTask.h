#pragma once

#include "updaterlib/PackageFileTask.h"

namespace updaterlib {

// A file installed into the data folder itself: installation renames the downloaded copy.
class LocalPackageFileTask : public PackageFileTask {
public:
    using PackageFileTask::PackageFileTask;

    // 1 once the file is installed or removed: the package task counts files.
    uint64_t InstallWorkDone() const override { return State() == kDone ? 1 : 0; }
    uint64_t UninstallWorkDone() const override { return State() == kDone ? 1 : 0; }

protected:
    TaskError InstallImpl(const JobContext& context) override;
    TaskError RemoveImpl(const JobContext& context) override;
    // The installed file at the final path, read in place (a link there is not followed).
    std::unique_ptr<PatchSource> OpenInstalledFile(const JobContext& context,
                                                   const std::string& spool,
                                                   const std::atomic<bool>& cancel) override;
    bool ReadsInstalledFiles() const override { return true; }
};

}  // namespace updaterlib

/*
 * Installs, removes and reopens a package file that lives directly at its final path in the data
 * folder. InstallImpl acts according to the file's mode recorded in the database: an installed
 * file is left alone, a checked download is moved into place, and any other mode is reported as an
 * inconsistent database. OpenInstalledFile hands the installed file to a FilePatchSource so it can
 * be read in place. RemoveImpl deletes either the final path or its "~" sibling, depending on the
 * package's status.
 */
#include "updaterlib/LocalPackageFileTask.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "updaterlib/Package.h"
#include "updaterlib/PatchSource.h"

TOV_DEFINE_LOG_CHANNEL(LocalPackageFileTask);

namespace updaterlib {

namespace files = quorvalib::files;

// Only the file's mode chooses what happens here, so installing the same file twice is harmless:
// the second call finds kFileInstalled and returns success.
TaskError LocalPackageFileTask::InstallImpl(const JobContext& context) {
    switch (context.file.mode) {
    case kFileInstalled:
        return {};
    case kFileChecked:
        // The checked download at localPath is renamed to finalPath.
        if (!files::MoveFile(context.localPath, context.finalPath)) {
            // errno is saved before logging, so the returned system error is the one the move
            // failed with.
            const int error = errno;
            TOV_LOG_ERROR(LocalPackageFileTask, "Installation failed, file path: %s",
                          context.finalPath);
            return TaskError::Make(TaskError::kSystem, static_cast<uint32_t>(error));
        }
        return {};
    // Any other mode means the file was never downloaded and checked, even though its package is
    // being installed.
    default:
        TOV_LOG_ERROR(LocalPackageFileTask,
                      "Database state is not consistent, package intended to be installed "
                      "constains files not prepared for installation!");
        return TaskError::Make(TaskError::kInconsistent, 0);
    }
}

// The spool name and the cancel flag are not used, because the file is read where it lies.
std::unique_ptr<PatchSource> LocalPackageFileTask::OpenInstalledFile(const JobContext& context,
                                                                     const std::string&,
                                                                     const std::atomic<bool>&) {
    // Non-blocking: a pipe planted at the name must not hold the job.
    const int fd = ::open(context.finalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A file that cannot be opened makes this return null after a warning, not an error.
    if (fd < 0) {
        TOV_LOG_WARNING(LocalPackageFileTask, "The installed file %s cannot be read: %s",
                        context.finalPath, std::strerror(errno));
        return nullptr;
    }
    // The source takes over the descriptor.
    return FilePatchSource::Adopt(fd, context.finalPath.str(), false);
}

TaskError LocalPackageFileTask::RemoveImpl(const JobContext& context) {
    // A package that was only downloaded has nothing at the final path that belongs to it.
    const bool downloadedOnly = context.packageStatus == kStatusPreparing ||
                                context.packageStatus == kStatusPrepared;
    // For a package in kStatusPreparing or kStatusPrepared, the copy is looked for at finalPath
    // with "~" appended.
    const Astring path = downloadedOnly ? context.finalPath + "~" : context.finalPath;
    // A missing file is not an error. Only a failed delete returns errno as a system error.
    if (files::FileExists(path) && !files::DeleteFile(path)) {
        return TaskError::Make(TaskError::kSystem, static_cast<uint32_t>(errno));
    }
    return {};
}

}  // namespace updaterlib

/*
 * Runs tov-device as a child with its standard output on a pipe, and takes the server's address
 * from the first line it prints. Stop and Kill send a signal and then reap the child through
 * _Wait, which clears pid_ and keeps the status for ExitStatus. Zombies, OpenDescriptors,
 * CpuSeconds and ResidentBytes read /proc for pid_, so they describe the server only between a
 * successful Start and the reaping. ScopedServerAddress passes the address to the client library
 * through environment variables. AllowProgram writes allow-list lines in the sha256sum format.
 */
#include "rapi/testing/TovDeviceProcess.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quorvalib/files/TestTempFolder.h"

extern char** environ;

namespace rapi::testing {
namespace {

constexpr int kStartBoundMs = 30000;
constexpr const char* kListeningPrefix = "tov-device: listening on ";

}  // namespace

TovDeviceProcess::~TovDeviceProcess() {
    if (pid_ > 0) Kill();
    if (output_ >= 0) ::close(output_);
}

bool TovDeviceProcess::Start(const std::filesystem::path& root, const Options& options) {
    std::vector<std::string> arguments = {TOV_DEVICE_PROGRAM, "--root", root.string(),
                                          "--listen", options.listen};
    if (!options.profile.empty()) {
        arguments.insert(arguments.end(), {"--profile", options.profile.string()});
    }
    if (!options.keyFile.empty()) {
        arguments.insert(arguments.end(), {"--key-file", options.keyFile.string()});
    }
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // A request log needs --verbose, since that is what makes the server log each request.
    if (!options.requestLog.empty()) arguments.push_back("--verbose");
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, so `arguments` must stay unchanged until
    // posix_spawn has run.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child. Only the dup2 onto stdout reaches it, because
    // dup2 clears the flag on the new descriptor.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (!options.requestLog.empty()) {
        // The child opens the log as its stderr in append mode, so several runs add to one file.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.requestLog.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed above, so a read returns 0 once the child's stdout closes
    // instead of blocking.
    output_ = pipeFds[0];
    if (error != 0) {
        pid_ = -1;
        return false;
    }
    // Reads the first line, bounded: a server that never prints is a hang of the test.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartBoundMs);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{output_, POLLIN, 0};
        // The time left is recomputed on each pass, so several partial reads together stay within
        // kStartBoundMs. A poll timeout or error ends the wait.
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) != 1) break;
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof(buffer));
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    const size_t at = line.find(kListeningPrefix);
    const size_t end = line.find('\n');
    if (at != 0 || end == std::string::npos) {
        Kill();
        return false;
    }
    address_ = line.substr(std::string_view(kListeningPrefix).size(),
                           end - std::string_view(kListeningPrefix).size());
    return true;
}

int TovDeviceProcess::_Wait() {
    int status = 0;
    // The wait is retried only on EINTR, and pid_ is cleared whatever the outcome.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Clearing pid_ keeps Stop, Kill and the destructor from signalling a process id that has
    // since been reused.
    pid_ = -1;
    status_ = status;
    return status;
}

int TovDeviceProcess::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return _Wait();
}

void TovDeviceProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    _Wait();
}

int TovDeviceProcess::Zombies() const {
    int zombies = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (proc) {
        const dirent* entry = ::readdir(proc.get());
        if (!entry) break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // Any process may end while it is looked at: its file then reads as nothing (a stream
        // iterator would throw on the failed read).
        const std::string text = ReadFileContent(std::string("/proc/") + entry->d_name + "/stat");
        // The command name in parentheses may itself hold spaces or ')', so parsing starts after
        // the last ')'. The state comes next, then the parent's pid.
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 > text.size()) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid_ && state == 'Z') ++zombies;
    }
    return zombies;
}

int TovDeviceProcess::OpenDescriptors() const {
    int count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> fds(
        ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str()), ::closedir);
    while (fds && ::readdir(fds.get())) ++count;
    return count - 2;  // "." and ".."
}

ScopedServerAddress::ScopedServerAddress(const std::string& address, const std::string& keyFile) {
    setenv("TOV_RAPI_ADDRESS", address.c_str(), 1);
    if (keyFile.empty()) {
        unsetenv("TOV_RAPI_KEY_FILE");
    } else {
        setenv("TOV_RAPI_KEY_FILE", keyFile.c_str(), 1);
    }
}

ScopedServerAddress::~ScopedServerAddress() {
    unsetenv("TOV_RAPI_ADDRESS");
    unsetenv("TOV_RAPI_KEY_FILE");
}

bool AllowProgram(const std::filesystem::path& list, const std::filesystem::path& program) {
    const std::string bytes = ReadFileContent(program.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        return false;
    }
    std::ostringstream line;
    // Each digest byte becomes two lowercase hex digits, high nibble first: 0x3f gives "3f".
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        line << kDigits[digest[i] >> 4] << kDigits[digest[i] & 0xF];
    }
    // Two spaces and the bare file name follow the digest, as in a sha256sum line.
    line << "  " << program.filename().string() << "\n";
    std::ofstream out(list, std::ios::app);
    out << line.str();
    // The stream's state after the flush tells whether the open and the write succeeded.
    return static_cast<bool>(out.flush());
}

double TovDeviceProcess::CpuSeconds() const {
    const std::string text = ReadFileContent("/proc/" + std::to_string(pid_) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Counting starts at 3 because the text after ") " begins with the state field. The loop stops
    // after field 15 or at the first failed read.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) system = std::stoull(field);
    }
    // The ticks are converted with the clock rate: 250 ticks at 100 per second give 2.5 seconds.
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

size_t TovDeviceProcess::ResidentBytes() const {
    const std::string text = ReadFileContent("/proc/" + std::to_string(pid_) + "/status");
    const size_t at = text.find("VmRSS:");
    if (at == std::string::npos) return 0;
    // stoull skips the leading spaces and stops at " kB", so "VmRSS:   2048 kB" gives 2097152
    // bytes.
    return std::stoull(text.substr(at + 6)) * 1024;  // in kB
}

}  // namespace rapi::testing

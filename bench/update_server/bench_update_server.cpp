// Catalogue requests per second that the update server answers for a repository of many
// packages, with several clients asking at once (each on its own keep-alive connection), as on
// the evening a map release comes out, next to nginx serving the same repository exported as a
// static mirror. Also the time of the first answer after a change, and a legitimate client's
// latency while one address holds 500 connections trickling their headers and 5,000 idle ones
// (with the default per-address limit, and without any).
//
//   bench_update_server [packages=10000] [clients=8] [seconds=10] [folder]
//
// With a folder the repository is kept in folder/bench-repository and reused by the next run
// of the same size (writing 10,000 packages takes a while); without one it is a temporary one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/update_server/MirrorExport.h"
#include "tools/update_server/UpdateServer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Elapsed time on the monotonic clock, so changes to the wall clock never skew the rates.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Replaces the whole file; the temporary stream flushes and closes at the end of the statement,
// and a failure to open is not reported.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A repository of `count` map packages in 100 groups, each package one small file, with Czech
// and English names.
void MakeRepository(const fs::path& root, int count) {
    // Declares the platform and 100 groups, region0 to region99, each with an English and a Czech
    // display name; every package joins one of them by i % 100.
    std::string groups = "[repository]\nplatforms = wince\n";
    for (int g = 0; g < 100; ++g) {
        groups += "[group region" + std::to_string(g) + "]\ntype = map\ndisplay-name = Region " +
                  std::to_string(g) + "\ndisplay-name.cs = Oblast " + std::to_string(g) + "\n";
    }
    fs::create_directories(root);
    Write(root / "repository.ini", groups);
    for (int i = 0; i < count; ++i) {
        const std::string name = "map-" + std::to_string(i);
        // Folders of 100 packages by i / 100, so package 1234 lands in maps/12/map-1234 and no
        // single folder holds them all.
        const fs::path folder = root / "maps" / std::to_string(i / 100) / name;
        fs::create_directories(folder);
        // The version cycles through 1.0 to 1.6 by i % 7, so map-1234 is version 1.2 in group
        // region34.
        Write(folder / "package.ini",
              "[package]\nname = " + name + "\nversion = 1." + std::to_string(i % 7) +
                  "\ntype = map\ngroups = region" + std::to_string(i % 100) +
                  "\ndisplay-name = Map " + std::to_string(i) + "\ndisplay-name.cs = Mapa " +
                  std::to_string(i) + "\ndescription = Road map number " + std::to_string(i) +
                  "\nmap = 1A OS 2011\n[file]\npath = " + name + ".map\ndstdir = maps\n");
        Write(folder / (name + ".map"), "map data " + std::to_string(i));
    }
}

// Totals of one Measure run; seconds is the span actually measured, a little longer than asked
// because requests already running are allowed to finish.
struct Load {
    uint64_t requests = 0;
    uint64_t failures = 0;
    uint64_t bytes = 0;
    double seconds = 0;
};

// Starts `clients` threads, each with its own keep-alive httplib client, that ask for `target`
// back to back until the deadline; anything but a 200 counts as a failure. All threads share the
// three atomic counters by reference.
Load Measure(int port, int clients, double seconds, const std::string& target) {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<uint64_t> bytes{0};
    const auto start = Clock::now();
    // Converts fractional seconds into the clock's own duration so the deadline can be compared
    // with Clock::now().
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // A long read timeout, so a slow answer is timed as slow rather than counted as a
            // failure.
            client.set_read_timeout(120, 0);
            while (Clock::now() < end) {
                auto result = client.Get(target);
                if (result && result->status == 200) {
                    ++requests;
                    bytes += result->body.size();
                } else {
                    ++failures;
                }
            }
        });
    }
    // The totals are read only after every thread has joined.
    for (std::thread& thread : threads) thread.join();
    return {requests.load(), failures.load(), bytes.load(), Seconds(start)};
}

// Binds port 0 on loopback so the kernel picks an unused port, then reads it back; the socket is
// closed before returning, so the port is free but not held until nginx binds it.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A loopback connection to `port` from the address `from`; -1 when refused.
int Connect(int port, const char* from) {
    // CLOEXEC keeps these descriptors out of child processes such as nginx.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding the source address first decides which loopback address the server sees the
    // connection coming from.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Seconds until the whole answer to one catalogue request from 127.0.0.2 arrived; < 0: none.
double LegitimateRequest(int port, const std::string& target) {
    // Timing starts before connect, so the latency includes waiting to be accepted while the held
    // connections occupy the server.
    const auto start = Clock::now();
    const int fd = Connect(port, "127.0.0.2");
    if (fd < 0) return -1;
    // Connection: close makes the server end the stream after its answer, which is how the receive
    // loop knows the answer is complete.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[65536];
    // Reads until the peer closes (0) or an error (< 0); a failed send skips reading altogether.
    for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(fd);
    // Only a status line starting with HTTP/1.1 200 counts; anything else, an empty answer
    // included, gives -1.
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return Seconds(start);
}

// 500 connections trickling a header byte each second and 5,000 idle ones, all from
// 127.0.0.1, for `seconds`; meanwhile a legitimate client asks every half second.
void SlowClients(int packages, const fs::path& root, const std::string& target, unsigned perAddress,
                 double seconds) {
    // Each run gets its own server on a system-chosen port; a perAddress of 0 is printed as no
    // limit.
    update_server::UpdateServer server(root.string());
    update_server::HttpLimits limits;
    limits.maxPerAddress = perAddress;
    server.SetLimits(limits);
    if (!server.Start("127.0.0.1", 0)) return;
    std::vector<int> trickling;
    std::vector<int> idle;
    int refused = 0;
    for (int i = 0; i < 5500; ++i) {
        const int fd = Connect(server.Port(), "127.0.0.1");
        if (fd < 0) {
            ++refused;
            continue;
        }
        (i < 500 ? trickling : idle).push_back(fd);
    }
    std::vector<double> latencies;
    int failed = 0;
    const auto start = Clock::now();
    // A header with no blank line after it, so these connections never complete a request; it is
    // 224 bytes long, after which `sent` wraps to its start.
    const std::string header = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
    size_t sent = 0;
    // Each round sends one byte per trickling connection, then makes two legitimate requests with
    // a 500 ms pause after each, so about one byte per connection per second.
    while (Seconds(start) < seconds) {
        const char byte = header[sent++ % header.size()];
        // MSG_DONTWAIT drops the byte instead of stalling on a full send buffer, and MSG_NOSIGNAL
        // turns a write to a connection the server closed into an error instead of SIGPIPE.
        for (int fd : trickling) ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 2; ++i) {
            const double latency = LegitimateRequest(server.Port(), target);
            if (latency < 0) {
                ++failed;
            } else {
                latencies.push_back(latency);
            }
            // A poll on no descriptors serves as a plain 500 ms sleep.
            const pollfd none{-1, 0, 0};
            pollfd wait = none;
            ::poll(&wait, 0, 500);  // the attacker's pace, not a wait for the server
        }
    }
    // Connections the server has closed read as ended.
    int closed = 0;
    for (const std::vector<int>* group : {&trickling, &idle}) {
        for (int fd : *group) {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            // 0 means the server closed the connection and any error other than EAGAIN (such as a
            // reset) counts too; EAGAIN means it is still open with nothing to read.
            if (n == 0 || (n < 0 && errno != EAGAIN)) ++closed;
            ::close(fd);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const double worst = latencies.empty() ? -1 : latencies.back();
    // The upper median: with 4 latencies it takes index 2, the third smallest.
    const double median = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    std::printf("slow clients (%d packages, %s per address): %zu trickling + %zu idle held, %d "
                "refused at connect, %d closed by the server (%llu at a deadline); legitimate "
                "client: %zu answered, %d failed, median %.3f s, worst %.3f s\n",
                packages, perAddress ? std::to_string(perAddress).c_str() : "no limit",
                trickling.size(), idle.size(), refused, closed,
                static_cast<unsigned long long>(server.Expired()), latencies.size(), failed,
                median, worst);
    server.Stop();
}

// nginx serving the export of `root` on a free loopback port (two workers, as many as the
// machine has cores); stopped by the destructor.
class Nginx {
public:
    // Exports the repository as a static mirror with its own nginx.conf fragment, wraps that in a
    // complete configuration under `work`, starts nginx as a child in the foreground and waits
    // until it answers. If the export fails, pid_ stays -1, so nothing is started and the
    // destructor does nothing.
    Nginx(const fs::path& root, const fs::path& work) : work_(work) {
        port_ = FreePort();
        update_server::MirrorExportOptions options;
        options.repository = root.string();
        options.out = (work / "mirror").string();
        options.baseUrl = "http://127.0.0.1:" + std::to_string(port_);
        options.listenPort = port_;
        std::string report;
        std::string error;
        if (!update_server::MirrorExport::Run(options, report, error)) {
            std::fprintf(stderr, "export failed: %s\n", error.c_str());
            return;
        }
        std::ifstream in(work / "mirror" / "nginx.conf");
        std::string include((std::istreambuf_iterator<char>(in)), {});
        const std::string listen = "listen " + std::to_string(port_) + ";";
        const auto at = include.find(listen);
        if (at != std::string::npos) {
            include.replace(at, listen.size(), "listen 127.0.0.1:" + std::to_string(port_) + ";");
        }
        const std::string prefix = work.string() + "/";
        Write(work / "mirror.conf", include);
        // Every file nginx writes (pid, logs, temporary folders) goes under `work`, so it runs
        // without touching system folders.
        Write(work / "nginx.conf",
              "pid " + prefix + "nginx.pid;\nerror_log " + prefix + "error.log;\n"
              "worker_processes 2;\nevents { worker_connections 4096; }\n"
              "http {\n    access_log off;\n    client_body_temp_path " + prefix + "body;\n"
              "    proxy_temp_path " + prefix + "proxy;\n    fastcgi_temp_path " + prefix +
              "fastcgi;\n    uwsgi_temp_path " + prefix + "uwsgi;\n    scgi_temp_path " + prefix +
              "scgi;\n    sendfile on;\n    include " + prefix + "mirror.conf;\n}\n");
        // -p sets the prefix and -e the early error log; daemon off keeps nginx in the foreground,
        // so pid_ is the master process that SIGTERM and waitpid act on.
        std::vector<std::string> argv = {"nginx", "-p", prefix, "-e", prefix + "error.log",
                                         "-c", prefix + "nginx.conf", "-g", "daemon off;"};
        std::vector<char*> pointers;
        // The pointers borrow argv's strings, which stay alive up to execvp.
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        // The child asks for SIGTERM when this process dies, so nginx never outlives the
        // benchmark, then runs nginx from PATH; exit code 127 means the exec failed.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execvp("nginx", pointers.data());
            ::_exit(127);
        }
        // Ready once it answers.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // Up to 200 tries 50 ms apart, about 10 seconds, each with a fresh client; any answer
            // counts as ready, because only the result's presence is checked.
            httplib::Client probe("127.0.0.1", port_);
            if (probe.Get("/catalogue")) return;
            const pollfd none{-1, 0, 0};
            pollfd wait = none;
            ::poll(&wait, 0, 50);
        }
        // The constructor still returns, and the measurement that follows shows the failures in
        // its counts.
        std::fprintf(stderr, "nginx did not answer\n");
    }
    // Waiting for the exit ensures nginx has released its port and files before `work` is removed.
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    int Port() const { return port_; }

private:
    fs::path work_;
    int port_ = 0;
    // -1 while no child has been started.
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for non-numeric text, which the check below rejects.
    const int packages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    // With a folder the repository is kept there; otherwise a temporary folder named with the
    // process id keeps concurrent runs apart.
    const fs::path root = argc > 4 ? fs::path(argv[4]) / "bench-repository"
                                   : fs::temp_directory_path() / ("bench-repository-" +
                                                                  std::to_string(::getpid()));
    if (packages < 1 || clients < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_update_server [packages] [clients] [seconds] [folder]\n");
        return 2;
    }
    const bool keep = argc > 4;
    // The package added by an earlier run; it is removed when reusing, so the change test starts
    // from the original set.
    const fs::path marker = root / "maps" / "added" / "package.ini";
    const fs::path size = root / ".packages";
    // .packages holds the count last written; a missing or unreadable file leaves written at 0,
    // which forces a rebuild.
    std::ifstream sizeFile(size);
    int written = 0;
    sizeFile >> written;
    auto start = Clock::now();
    // Reuse only with a folder and exactly the same count; otherwise the whole tree is removed and
    // written again.
    if (keep && written == packages) {
        fs::remove_all(marker.parent_path());
        std::printf("repository: %d packages reused\n", packages);
    } else {
        fs::remove_all(root);
        MakeRepository(root, packages);
        Write(size, std::to_string(packages));
        std::printf("repository: %d packages written in %.1f s\n", packages, Seconds(start));
    }

    update_server::UpdateServer server(root.string());
    start = Clock::now();
    // Port 0 lets the system choose; server.Port() gives the one in use, and the printed time
    // covers Start.
    if (!server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "the server did not start: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("server: catalogue built in %.1f s\n", Seconds(start));

    const std::string target = "/catalogue?platform=wince&appversion=&installer=1.0&"
                               "installer_platform=linux&brand=1&lang=1029";
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(120, 0);
    start = Clock::now();
    auto first = client.Get(target);
    std::printf("first request: %.3f s, %.1f MiB\n", Seconds(start),
                first ? first->body.size() / 1048576.0 : 0.0);

    const Load load = Measure(server.Port(), clients, seconds, target);
    std::printf("tov-update-server, %d clients for %.1f s: %llu catalogues (%llu failed), "
                "%.1f requests/s, %.1f MiB/s\n",
                clients, load.seconds, static_cast<unsigned long long>(load.requests),
                static_cast<unsigned long long>(load.failures), load.requests / load.seconds,
                load.bytes / load.seconds / 1048576.0);
    {
        // nginx's working folder sits next to the repository, named with the process id, and is
        // emptied before and after use.
        const fs::path work = root.parent_path() / ("bench-nginx-" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        {
            // The inner scope makes the destructor stop nginx before its folder is removed.
            Nginx nginx(root, work);
            const Load mirror = Measure(nginx.Port(), clients, seconds, target);
            // The ratio is the server's requests per second over nginx's; it is 0 when nginx
            // answered nothing, which avoids dividing by zero.
            std::printf("nginx (static export), %d clients for %.1f s: %llu catalogues (%llu "
                        "failed), %.1f requests/s, %.1f MiB/s; ratio %.2f\n",
                        clients, mirror.seconds, static_cast<unsigned long long>(mirror.requests),
                        static_cast<unsigned long long>(mirror.failures),
                        mirror.requests / mirror.seconds, mirror.bytes / mirror.seconds / 1048576.0,
                        mirror.requests ? (load.requests / load.seconds) /
                                              (mirror.requests / mirror.seconds)
                                        : 0.0);
        }
        fs::remove_all(work);
    }

    // A publisher adds a package: the next answer includes it.
    const fs::path added = root / "maps" / "added";
    fs::create_directories(added);
    // The new package has no groups or display names; the check below only looks for name="added"
    // in the body.
    Write(added / "package.ini",
          "[package]\nname = added\nversion = 1\ntype = map\n[file]\npath = added.map\n");
    Write(added / "added.map", "added");
    start = Clock::now();
    // Reuses the earlier client, so the time is that of the server noticing the change and
    // answering.
    auto result = client.Get(target);
    const bool seen = result && result->body.find("name=\"added\"") != std::string::npos;
    std::printf("first answer after a change: %.3f s (%s)\n", Seconds(start),
                seen ? "includes the new package" : "WITHOUT the new package");

    // Stopped before the slow-client runs, which start their own servers.
    server.Stop();

    // Each held connection costs this process and the server a descriptor.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to the hard one: 5,500 held connections need a descriptor on each
    // side, both in this process, about 11,000, hence the 12,000 threshold.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 12000) {
        std::printf("slow clients: skipped, the open-file limit (%llu) is below 12000\n",
                    static_cast<unsigned long long>(files.rlim_cur));
    } else {
        // Two runs of 15 seconds each, first with a per-address limit of 128, then with 0 for no
        // limit.
        for (unsigned perAddress : {128u, 0u}) SlowClients(packages, root, target, perAddress, 15);
    }
    // A kept repository loses only the added package, so the next run of the same size can reuse
    // it.
    if (keep) {
        fs::remove_all(added);
    } else {
        fs::remove_all(root);
    }
    // Exit 0 only if the load run had no failures and the change was seen; the nginx and
    // slow-client results do not affect it.
    return load.failures == 0 && seen ? 0 : 1;
}

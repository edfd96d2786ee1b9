// Start-up time of tovwizard to its first window (the target choice): the program is started
// again and again on the running X display, and the time from the start to the moment the X
// server maps its first top-level window is measured. Goal: under 0.5 s.
//
//   xvfb-run -a build/bench/startup/bench_startup [RUNS]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 20000;  // only a program that never shows a window reaches it

// Waits for the first MapNotify of a top-level window; false on a time-out or a lost display.
bool WaitForFirstWindow(xcb_connection_t* connection) {
    const int fd = xcb_get_file_descriptor(connection);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped) return true;
        }
        if (xcb_connection_has_error(connection)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) < 0) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs an X display; run it under xvfb-run -a\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bench_startup: cannot open the display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    // A card folder to offer and a user without settings, so every run starts alike.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_startup." + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "card");
    std::filesystem::create_directories(folder / "config");
    setenv("TOV_EXTRA_DRIVES", (folder / "card").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("TOV_PACKAGES_URL", "http://127.0.0.1:9/", 1);  // never reached before the choice

    // The program's own messages would mix with the results.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        char* const arguments[] = {const_cast<char*>(TOVWIZARD_PROGRAM), nullptr};
        const Clock::time_point start = Clock::now();
        pid_t child = 0;
        if (posix_spawn(&child, TOVWIZARD_PROGRAM, &quiet, nullptr, arguments, environ) != 0) {
            std::fprintf(stderr, "bench_startup: cannot start %s\n", TOVWIZARD_PROGRAM);
            return 1;
        }
        const bool shown = WaitForFirstWindow(connection);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        if (!shown) {
            std::fprintf(stderr, "bench_startup: no window within %d ms\n", kTimeoutMs);
            return 1;
        }
        seconds.push_back(elapsed);
    }
    posix_spawn_file_actions_destroy(&quiet);
    xcb_disconnect(connection);
    std::filesystem::remove_all(folder);

    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("tovwizard start to first window, %d runs: median %.3f s, min %.3f s, max %.3f s "
                "(goal: under 0.5 s)\n",
                runs, sorted[sorted.size() / 2], sorted.front(), sorted.back());
    return 0;
}

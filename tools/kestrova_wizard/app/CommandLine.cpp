/*
 * Reads the wizard's command line. SplitCommandLine turns one text into arguments, and
 * ArgumentsFromArgv takes argv the system already split. ReadStartArguments then draws the run
 * mode and the language from either list, using DecimalValue for the language. The run mode is
 * kept in one process-wide atomic that holds kUnknown until SetCurrentRunMode stores a value.
 */
#include "tools/kestrova_wizard/app/CommandLine.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace wizard {
namespace {

// Loads use acquire and stores use release, so a thread that reads a mode also sees what the
// setting thread wrote before storing it.
std::atomic<RunMode> g_runMode{RunMode::kUnknown};

}  // namespace

RunMode CurrentRunMode() { return g_runMode.load(std::memory_order_acquire); }

void SetCurrentRunMode(RunMode mode) { g_runMode.store(mode, std::memory_order_release); }

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // Only non-empty text is pushed, so `""` and repeated spaces add no argument; the clear makes
    // the moved-from string reliably empty.
    const auto end = [&] {
        if (!current.empty()) arguments.push_back(std::move(current));
        current.clear();
    };
    for (const char c : text) {
        if (quoted) {
            if (c == '"') {
                quoted = false;
                // A closing quote ends the argument: in `a""b` the run closes at once and pushes
                // "a", and "b" becomes a new argument.
                end();
            } else {
                current += c;
            }
        } else if (c == ' ') {
            end();
        } else if (c == '"') {
            quoted = true;
        } else {
            current += c;
        }
    }
    // Flushes the last argument, including an unterminated quoted run such as `x "unterminated
    // run`.
    end();
    return arguments;
}

std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && *argv[i] != '\0') arguments.emplace_back(argv[i]);
    }
    return arguments;
}

StartArguments ReadStartArguments(const std::vector<std::string>& arguments) {
    StartArguments start;
    // With fewer than four arguments their content is not looked at: {"w","anything","x"} is a
    // normal run.
    if (arguments.size() < 4) {
        start.runMode = RunMode::kNormal;
    } else if (arguments[1] == "only_install") {
        start.runMode = RunMode::kInstallOnly;
        // Only index 3 is read; index 2 is skipped and any arguments past 3 are ignored.
        start.language = DecimalValue(arguments[3]);
    } else {
        // runMode stays kUnknown for an invalid command line.
        start.invalid = true;
    }
    return start;
}

int32_t DecimalValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // The limit is 2^31 = 2147483648, which keeps value*10 from overflowing and lets "-2147483648"
    // come out exact. "99999999999999999999" stops at 2147483648, and the check below lowers it to
    // 2147483647.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}  // namespace wizard

#pragma once

// The wizard's command line: how it is split into arguments and what the arguments ask for.
//
//   tovwizard                                  normal run (extra arguments up to 3 ignored)
//   tovwizard only_install X 1029 [...]        install-only run in the language 1029
//   tovwizard anything X Y [...]               invalid: the program says so and ends

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wizard {

enum class RunMode : int32_t {
    kUnknown = -1,  // the command line has not been read yet
    kInstallOnly = 1,
    kNormal = 2,
};

struct StartArguments {
    RunMode runMode = RunMode::kUnknown;
    // Install-only runs name their language; it overrides the user's setting.
    std::optional<int32_t> language;
    // Four or more arguments without "only_install" in second place.
    bool invalid = false;
};

// The run mode of this process, once the main window has read the command line.
RunMode CurrentRunMode();
void SetCurrentRunMode(RunMode mode);

// Splits one command-line text: spaces (U+0020 only) separate arguments outside double quotes;
// a quoted run ends at its closing quote and ends its argument; empty arguments are dropped;
// there are no escapes. `"a b" c` gives {a b, c}; `a""b` gives {a, b}.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The argument list of a command line the system has already split (argv, program first),
// with the empty arguments dropped as the split drops them.
std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv);

// What the arguments (the program path first) ask for.
StartArguments ReadStartArguments(const std::vector<std::string>& arguments);

// The decimal value at the start of a text, as the C library's atoi reads it (leading blanks,
// a sign, digits); 0 when it has no digits, saturated at the 32-bit limits.
int32_t DecimalValue(std::string_view text);

}  // namespace wizard

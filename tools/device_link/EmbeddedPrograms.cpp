#include "tools/device_link/EmbeddedPrograms.h"

// The two device programs, as built, placed in this object's read-only data. The build names
// their files (TOV_AGENT_FILE, TOV_LAUNCHER_FILE) and rebuilds this file when they change.
asm(R"(
    .pushsection .rodata.tov_device_programs, "a"
    .balign 16
    .global tov_embedded_agent_start
    .hidden tov_embedded_agent_start
tov_embedded_agent_start:
    .incbin ")" TOV_AGENT_FILE R"("
    .global tov_embedded_agent_end
    .hidden tov_embedded_agent_end
tov_embedded_agent_end:
    .balign 16
    .global tov_embedded_launcher_start
    .hidden tov_embedded_launcher_start
tov_embedded_launcher_start:
    .incbin ")" TOV_LAUNCHER_FILE R"("
    .global tov_embedded_launcher_end
    .hidden tov_embedded_launcher_end
tov_embedded_launcher_end:
    .popsection
)");

extern "C" {
extern const std::byte tov_embedded_agent_start[];
extern const std::byte tov_embedded_agent_end[];
extern const std::byte tov_embedded_launcher_start[];
extern const std::byte tov_embedded_launcher_end[];
}

std::span<const std::byte> EmbeddedProgram(int id) {
    switch (id) {
        case kAgentProgramId: return {tov_embedded_agent_start, tov_embedded_agent_end};
        case kLauncherProgramId: return {tov_embedded_launcher_start, tov_embedded_launcher_end};
        default: return {};
    }
}

/*
 * Formats updater progress events either as one bar line rewritten in place with a carriage
 * return, or as plain lines. Show keeps the last kind, text and percent for each part (download,
 * landing, other) in parts_. With that state a terminal bar can show a download and a landing
 * together, and plain mode prints a line only when its part changes kind, text or tenth. Finish
 * closes an open bar with a newline, and the destructor calls it.
 */
#include "tools/tovctl/ProgressDisplay.h"

#include "updaterlib/ProgressEvent.h"

namespace tovctl {

using updaterlib::ProgressEvent;

// Any kind not listed reads "working".
const char* ProgressDisplay::KindText(uint32_t kind) {
    switch (kind) {
        case ProgressEvent::kSynchronization: return "synchronizing";
        case ProgressEvent::kInstalling: return "installing";
        case ProgressEvent::kRemoving: return "removing";
        case ProgressEvent::kDownloading: return "downloading";
        case ProgressEvent::kChecking: return "checking";
        case ProgressEvent::kPreparationRequested: return "preparing";
        case ProgressEvent::kCancellationRequested: return "cancelling";
        default: return "working";
    }
}

std::string ProgressDisplay::BarLine(const char* what, int percent, const std::string& text) {
    // Integer share of kBarWidth: 50% fills 15 of 30 cells, and 7% fills 2 (210 / 100). Show keeps
    // percent within 0 to 100.
    const int filled = percent * kBarWidth / 100;
    // Pads the number to three columns, so "  7%", " 42%" and "100%" line up.
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                       "] " + (percent < 10 ? "  " : percent < 100 ? " " : "") +
                       std::to_string(percent) + "% " + what;
    if (!text.empty()) line += " " + text;
    // Long lines are cut to kLineWidth - 3 characters plus "...". Short ones are padded with
    // spaces, so after "\r" a shorter line hides what is left of a longer one.
    if (line.size() > kLineWidth) line = line.substr(0, kLineWidth - 3) + "...";
    line.resize(kLineWidth, ' ');
    return line;
}

namespace {

// The last part of a path: both parts of a line share its width.
std::string LastName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ProgressDisplay::BothLine(int downloadPercent, const char* downloading,
                                      const std::string& downloadText, int landingPercent,
                                      const char* landing, const std::string& landingText) {
    // Only the last path part of each text is kept, so both parts fit in one line.
    std::string text = LastName(downloadText) + " | " + std::to_string(landingPercent) + "% " +
                       landing;
    if (!landingText.empty()) text += " " + LastName(landingText);
    return BarLine(downloading, downloadPercent, text);
}

ProgressDisplay::Part ProgressDisplay::PartOf(uint32_t kind) {
    switch (kind) {
        case ProgressEvent::kDownloading:
        case ProgressEvent::kChecking: return kDownloadPart;
        case ProgressEvent::kInstalling:
        case ProgressEvent::kRemoving: return kLandingPart;
        default: return kOtherPart;
    }
}

void ProgressDisplay::Show(const ProgressEvent& progress) {
    // done is clamped to total, so 400 of 200 shows 100%. A total of 0 shows 0% instead of
    // dividing by zero.
    const uint64_t done = std::min(progress.done, progress.total);
    const int percent = progress.total == 0 ? 0 : static_cast<int>(done * 100 / progress.total);
    const std::string text = progress.text.c_str();
    const char* what = KindText(progress.kind);
    // Preparation events neither draw anything nor touch the part state.
    if (progress.kind == ProgressEvent::kPreparationRequested) return;  // nothing to show yet
    const Part part = PartOf(progress.kind);
    Shown& shown = parts_[part];
    // Compared with the previous event of the same part, before that state is overwritten below.
    const bool sameLine =
        progress.kind == shown.kind && text == shown.text && percent / 10 == shown.tenth;
    shown.kind = progress.kind;
    shown.text = text;
    shown.percent = percent;
    if (terminal_) {
        const Shown& download = parts_[kDownloadPart];
        const Shown& landing = parts_[kLandingPart];
        // Both parts once both have run: the download's end leaves the landing going on.
        const std::string line =
            part != kOtherPart && download.kind != UINT32_MAX && landing.kind != UINT32_MAX
                ? BothLine(download.percent, KindText(download.kind), download.text,
                           landing.percent, KindText(landing.kind), landing.text)
                : BarLine(what, percent, text);
        std::fprintf(output_, "\r%s", line.c_str());
        std::fflush(output_);
        barOpen_ = true;
        return;
    }
    // Terminal mode returned above, so tenth is kept only for plain lines.
    if (sameLine) return;
    shown.tenth = percent / 10;
    // For cancellation, its percent and text are not printed.
    if (progress.kind == ProgressEvent::kCancellationRequested) {
        std::fprintf(output_, "cancelling...\n");
    } else {
        std::fprintf(output_, "%3d%% %s%s%s\n", percent, what, text.empty() ? "" : " ",
                     text.c_str());
    }
    std::fflush(output_);
}

void ProgressDisplay::Finish() {
    // Nothing to end when no bar was drawn or it was already ended.
    if (!barOpen_) return;
    std::fprintf(output_, "\n");
    std::fflush(output_);
    barOpen_ = false;
}

}  // namespace tovctl

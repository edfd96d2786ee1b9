#pragma once

// Shows the updater's progress: a bar redrawn in place on a terminal, plain lines otherwise
// (one per step, file and tenth of the work, so logs stay short). While one package downloads
// and another is written to the target, the bar line tells both and plain lines follow each
// part on its own.

#include <cstdint>
#include <cstdio>
#include <string>

namespace updaterlib {
class ProgressEvent;
}

namespace tovctl {

class ProgressDisplay {
public:
    static constexpr int kBarWidth = 30;
    static constexpr int kLineWidth = 79;

    ProgressDisplay(std::FILE* output, bool terminal) : output_(output), terminal_(terminal) {}
    ~ProgressDisplay() { Finish(); }

    void Show(const updaterlib::ProgressEvent& progress);
    // Ends a bar line so that the next output starts on a fresh line.
    void Finish();

    // "downloading", "checking", ... for a progress kind.
    static const char* KindText(uint32_t kind);
    // The bar line without the carriage return, padded or cut to kLineWidth.
    static std::string BarLine(const char* what, int percent, const std::string& text);
    // The download's bar and both parts: "[###...]  42% downloading a.map | 30% installing b.map".
    static std::string BothLine(int downloadPercent, const char* downloading,
                                const std::string& downloadText, int landingPercent,
                                const char* landing, const std::string& landingText);

private:
    std::FILE* const output_;
    const bool terminal_;
    // The download (and check), the landing (install or removal), anything else.
    enum Part { kDownloadPart = 0, kLandingPart = 1, kOtherPart = 2, kPartCount = 3 };
    struct Shown {
        uint32_t kind = UINT32_MAX;
        std::string text;
        int percent = 0;
        int tenth = -1;
    };
    static Part PartOf(uint32_t kind);

    bool barOpen_ = false;
    Shown parts_[kPartCount];
};

}  // namespace tovctl

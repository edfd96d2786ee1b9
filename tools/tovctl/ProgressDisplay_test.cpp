/*
 * Checks that ProgressDisplay writes plain lines only when the step, file or tenth changes, that
 * the terminal bar is redrawn with carriage returns and ended once, and that overlapping download
 * and install events both appear. Output goes to a temporary file through Capture and is read back
 * after the display's scope closes, so the destructor's Finish is included.
 */
#include "tools/tovctl/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "updaterlib/ProgressEvent.h"

namespace tovctl {
namespace {

using updaterlib::ProgressEvent;

// Holds a temporary file. Text flushes and rewinds it, then reads back everything written so far.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }

private:
    std::FILE* file_;
};

ProgressEvent Progress(uint32_t kind, uint64_t done, uint64_t total, const char* text) {
    // Item counts are left at zero; only kind, done, total and text matter to the display.
    return ProgressEvent(kind, done, 0, total, 0, text);
}

TEST(ProgressDisplay, PlainLinesOncePerStepFileAndTenth) {
    Capture out;
    {
        ProgressDisplay display(out.File(), false);
        // Prints nothing: preparation events are ignored.
        display.Show(Progress(ProgressEvent::kPreparationRequested, 0, 0, ""));
        display.Show(Progress(ProgressEvent::kDownloading, 0, 200, "a.map"));
        // 5 of 200 is 2%, the same tenth as the 0% line, so no line is printed.
        display.Show(Progress(ProgressEvent::kDownloading, 5, 200, "a.map"));
        // 25 of 200 is 12%, a new tenth.
        display.Show(Progress(ProgressEvent::kDownloading, 25, 200, "a.map"));
        // Checking shares the download part, but the kind change prints a line.
        display.Show(Progress(ProgressEvent::kChecking, 150, 200, "a.map"));
        // 400 of 200 is clamped to 100%.
        display.Show(Progress(ProgressEvent::kDownloading, 400, 200, "b.map"));  // clamped
        display.Show(Progress(ProgressEvent::kCancellationRequested, 0, 0, ""));
    }
    EXPECT_EQ(out.Text(),
              "  0% downloading a.map\n"
              " 12% downloading a.map\n"
              " 75% checking a.map\n"
              "100% downloading b.map\n"
              "cancelling...\n");
}

TEST(ProgressDisplay, TerminalBarIsRedrawnInPlaceAndEndedOnce) {
    Capture out;
    {
        ProgressDisplay display(out.File(), true);
        // Synchronization belongs to the other part, so each event draws a single bar.
        display.Show(Progress(ProgressEvent::kSynchronization, 25, 100, "downloading"));
        display.Show(Progress(ProgressEvent::kSynchronization, 50, 100, "parsing"));
        // Finish writes the newline, and the destructor then adds nothing, since the bar is
        // already ended.
        display.Finish();
    }
    const std::string text = out.Text();
    EXPECT_EQ(text, "\r" + ProgressDisplay::BarLine("synchronizing", 25, "downloading") + "\r" +
                        ProgressDisplay::BarLine("synchronizing", 50, "parsing") + "\n");
    const std::string bar = ProgressDisplay::BarLine("installing", 50, std::string(200, 'x'));
    EXPECT_EQ(bar.size(), static_cast<size_t>(ProgressDisplay::kLineWidth));
    // 50% fills 15 of the 30 cells.
    EXPECT_EQ(bar.rfind("[###############...............]  50% installing x", 0), 0u);
    EXPECT_EQ(bar.substr(bar.size() - 3), "...");
}


// One package downloads while another is written: the events of the two parts interleave.
TEST(ProgressDisplay, BothPartsOfAnOverlappedInstallation) {
    const ProgressEvent events[] = {
        Progress(ProgressEvent::kDownloading, 10, 200, "maps/a.map"),
        Progress(ProgressEvent::kInstalling, 0, 100, "maps/b.map"),
        Progress(ProgressEvent::kDownloading, 12, 200, "maps/a.map"),
        Progress(ProgressEvent::kInstalling, 3, 100, "maps/b.map"),
        Progress(ProgressEvent::kDownloading, 14, 200, "maps/a.map"),
        Progress(ProgressEvent::kInstalling, 30, 100, "maps/b.map"),
    };
    Capture plain;
    {
        ProgressDisplay display(plain.File(), false);
        // Download 10, 12 and 14 of 200 are 5%, 6% and 7%, all tenth 0, so one line. Installing 0
        // and 3 share tenth 0, and 30 starts tenth 3.
        for (const ProgressEvent& event : events) display.Show(event);
    }
    // Each part's line once per tenth, however the two alternate.
    EXPECT_EQ(plain.Text(),
              "  5% downloading maps/a.map\n"
              "  0% installing maps/b.map\n"
              " 30% installing maps/b.map\n");
    Capture bar;
    {
        ProgressDisplay display(bar.File(), true);
        for (const ProgressEvent& event : events) display.Show(event);
    }
    const std::string both =
        ProgressDisplay::BothLine(7, "downloading", "maps/a.map", 30, "installing", "maps/b.map");
    EXPECT_EQ(both.rfind("[##............................]   7% downloading a.map | 30% "
                         "installing b.map",
                         0),
              0u)
        << both;
    const std::string text = bar.Text();
    // The terminal output ends with "\r", the combined line, and the destructor's newline.
    EXPECT_EQ(text.substr(text.size() - both.size() - 1), both + "\n");
}

}  // namespace
}  // namespace tovctl

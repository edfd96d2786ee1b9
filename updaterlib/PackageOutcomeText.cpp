/*
 * Turns TaskError values and PackageOutcome lists into translated text. OutcomeReason maps each
 * error category to words, with the target deciding how no-room and write errors read. The
 * per-package failure lines and the one-sentence summary are built from the outcomes, and
 * OutcomeLines puts the failure lines first and the summary last. Every string passes through
 * Translated, with FillIn putting values into the %1 and %2 places.
 */
#include "updaterlib/PackageOutcomeText.h"

#include <cerrno>
#include <cstring>

#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/network/http/HttpOutcome.h"

namespace updaterlib {
namespace {

using quorvalib::localization::FillIn;
using quorvalib::localization::Translated;
using quorvalib::network::http::HttpOutcome;

// The HTTP back end reports a transfer that got no status as 451 + libcurl's error number.
constexpr uint32_t kNoAnswerBase = 451;
constexpr uint32_t kTransferCancelled = 450;
enum CurlError : uint32_t {
    kCurlUnknownHost = 6,
    kCurlRefused = 7,
    kCurlTimeout = 28,
    kCurlEmptyReply = 52,
    kCurlSendError = 55,
    kCurlReceiveError = 56,
};

// Device errors, as the Remote API reports them.
constexpr uint32_t kDeviceHandleDiskFull = 39;
constexpr uint32_t kDeviceNotConnected = 1167;

// Codes up to the base are shown whole. Above it, the base is subtracted first: 451 + 28 = 479
// reads as "timeout", and 451 + 99 reads as "error 99".
std::string NetworkWord(uint32_t code) {
    if (code <= kNoAnswerBase) {
        return FillIn(Translated("OUTCOME_NET_OTHER", "error %1"), {std::to_string(code)});
    }
    switch (code - kNoAnswerBase) {
        case kCurlUnknownHost: return Translated("OUTCOME_NET_NAME", "unknown server");
        case kCurlRefused: return Translated("OUTCOME_NET_REFUSED", "refused");
        case kCurlTimeout: return Translated("OUTCOME_NET_TIMEOUT", "timeout");
        case kCurlEmptyReply: return Translated("OUTCOME_NET_EMPTY", "no reply");
        case kCurlSendError:
        case kCurlReceiveError: return Translated("OUTCOME_NET_RESET", "reset");
        default:
            return FillIn(Translated("OUTCOME_NET_OTHER", "error %1"),
                          {std::to_string(code - kNoAnswerBase)});
    }
}

std::string ServerFault(uint32_t code) {
    using Fault = HttpOutcome::Fault;
    // kNone and any value the switch does not list fall through to the generic text, numbered as
    // the server-fault category and the code.
    switch (static_cast<Fault>(code)) {
        case Fault::kTooLarge:
            return Translated("OUTCOME_TOO_LARGE", "the server sent more than the package's size");
        case Fault::kStalled:
        case Fault::kDeadline:
            return Translated("OUTCOME_STALLED", "the server stopped sending");
        case Fault::kNotHttp:
            return Translated("OUTCOME_NOT_HTTP", "the server's answer was not valid HTTP");
        case Fault::kRedirectLoop:
            return Translated("OUTCOME_REDIRECT_LOOP", "the server sent too many redirections");
        case Fault::kNone: break;
    }
    return FillIn(Translated("OUTCOME_UNKNOWN", "failed (error %1.%2)"),
                  {std::to_string(CategoryNumber(TaskError::kServerFault)), std::to_string(code)});
}

// Ends that are no network failure but the address's or the source's own.
std::string SourceReason(uint32_t code) {
    // The empty string tells OutcomeReason that the code is not one of these, so it falls back to
    // the network wording.
    switch (code) {
        case HttpOutcome::kNotInFolder:
            return Translated("OUTCOME_NOT_IN_FOLDER", "the file is not in the update folder");
        case HttpOutcome::kNotWebAddress:
            return Translated("OUTCOME_NOT_WEB",
                              "its address is not a web address (only http and https are used)");
        case HttpOutcome::kTooManyRedirects:
            return Translated("OUTCOME_REDIRECTS", "the server redirected too many times");
        case HttpOutcome::kProxyFailed:
            return Translated("OUTCOME_PROXY",
                              "the proxy server cannot be reached or refused the connection");
        default:
            return {};
    }
}

std::string NoRoom(OutcomeTarget where) {
    // kFolder and any unlisted value get the computer's wording.
    switch (where) {
        case OutcomeTarget::kCard:
            return Translated("OUTCOME_NOROOM_CARD", "not enough room on the card");
        case OutcomeTarget::kDevice:
            return Translated("OUTCOME_NOROOM_DEVICE", "not enough room on the device");
        case OutcomeTarget::kFolder: break;
    }
    return Translated("OUTCOME_NOROOM_FOLDER", "not enough room on this computer");
}

std::string SystemReason(uint32_t code, OutcomeTarget where) {
    // For a device, the code is read as a device error, and only EIO is tested as an errno value.
    // Other targets read it as errno and use strerror's words.
    if (where == OutcomeTarget::kDevice) {
        if (code == kDeviceDiskFull || code == kDeviceHandleDiskFull) return NoRoom(where);
        // EIO: no connector was left to ask.
        if (code == kDeviceNotConnected || code == EIO) {
            return Translated("OUTCOME_GONE_DEVICE", "the device is no longer connected");
        }
        return FillIn(
            Translated("OUTCOME_WRITE_DEVICE", "the device could not be written (error %1)"),
            {std::to_string(code)});
    }
    const int error = static_cast<int>(code);
    if (error == ENOSPC || error == EDQUOT) return NoRoom(where);
    const std::string words = std::strerror(error);
    if (where == OutcomeTarget::kCard) {
        if (error == ENODEV || error == ENXIO || error == EIO || error == ESTALE) {
            return Translated("OUTCOME_GONE_CARD", "the card is no longer there");
        }
        return FillIn(Translated("OUTCOME_WRITE_CARD", "the card could not be written (%1)"),
                      {words});
    }
    return FillIn(Translated("OUTCOME_WRITE_FOLDER",
                             "a file on this computer could not be written (%1)"),
                  {words});
}

// Example: one item is joined as "a", two as "a and b", three as "a, b and c"; an empty list gives
// "".
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i == 0) {
        } else if (i + 1 == items.size()) {
            text += " " + Translated("OUTCOME_AND", "and") + " ";
        } else {
            text += ", ";
        }
        text += items[i];
    }
    return text;
}

// A removal has no version, so its old version is shown; with neither version, the name alone is
// shown.
std::string NameAndVersion(const PackageOutcome& outcome) {
    const std::string& version = outcome.version.empty() ? outcome.oldVersion : outcome.version;
    return version.empty() ? outcome.name : outcome.name + " " + version;
}

}  // namespace

std::string OutcomeReason(const TaskError& error, OutcomeTarget where) {
    // An error that is no error is the work's stop because another package failed, the zero
    // `failure` Recorder::Finish passes on.
    if (!error.IsError()) {
        return Translated("OUTCOME_STOPPED",
                          "not installed: the installation stopped at another package");
    }
    switch (error.category) {
        case TaskError::kCancelled:
            return Translated("OUTCOME_CANCELLED", "cancelled");
        case TaskError::kNoAnswer:
            // The transfer-cancelled code gets the same words as a cancellation, ahead of the
            // source and network checks.
            if (error.code == kTransferCancelled) {
                return Translated("OUTCOME_CANCELLED", "cancelled");
            }
            if (const std::string words = SourceReason(error.code); !words.empty()) return words;
            return FillIn(Translated("OUTCOME_NO_ANSWER", "the update server did not answer (%1)"),
                          {NetworkWord(error.code)});
        case TaskError::kHttp:
            // A 2xx status reported as an error is worded as a download the server broke off.
            if (error.code >= 200 && error.code <= 299) {
                return Translated("OUTCOME_CUT", "the update server broke off the download");
            }
            // Proxy authentication is worded like an unreachable proxy.
            if (error.code == HttpOutcome::kProxyAuthentication) {
                return SourceReason(HttpOutcome::kProxyFailed);
            }
            return FillIn(Translated("OUTCOME_HTTP", "the server answered %1"),
                          {std::to_string(error.code)});
        case TaskError::kIncomplete:
            return Translated("OUTCOME_CHECKSUM", "the file on the server is damaged (checksum)");
        case TaskError::kSystem:
            return SystemReason(error.code, where);
        case TaskError::kDatabase:
            return Translated("OUTCOME_DATABASE", "the package database could not be written");
        case TaskError::kInconsistent:
            return Translated("OUTCOME_INCONSISTENT", "the package's description cannot be used");
        case TaskError::kServerFault:
            return ServerFault(error.code);
        default:
            return FillIn(Translated("OUTCOME_UNKNOWN", "failed (error %1.%2)"),
                          {std::to_string(CategoryNumber(error.category)), std::to_string(error.code)});
    }
}

std::vector<std::string> OutcomeFailureLines(const PackageOutcomes& outcomes) {
    std::vector<std::string> lines;
    for (const PackageOutcome& outcome : outcomes) {
        // A failure without stored words gets its reason worded for the computer's folder.
        if (outcome.kind == PackageOutcome::Kind::kFailed) {
            lines.push_back(NameAndVersion(outcome) + ": " +
                            (outcome.reason.empty() ? OutcomeReason(outcome.error,
                                                                    OutcomeTarget::kFolder)
                                                    : outcome.reason));
        } else if (outcome.kind == PackageOutcome::Kind::kPrepared) {
            // A prepared package gets the stopped-at-another-package line, the text OutcomeReason
            // gives for no error.
            lines.push_back(NameAndVersion(outcome) + ": " +
                            OutcomeReason({}, OutcomeTarget::kFolder));
        }
    }
    return lines;
}

std::string OutcomeSummaryLine(const PackageOutcomes& outcomes, OutcomeTarget target) {
    std::vector<std::string> changed;
    std::vector<std::string> kept;
    for (const PackageOutcome& outcome : outcomes) {
        // The item is worded with the new version, except removals, which use the old version.
        const std::string item = outcome.name + " " + outcome.version;
        switch (outcome.kind) {
            case PackageOutcome::Kind::kInstalled:
                changed.push_back(FillIn(Translated("OUTCOME_ITEM_INSTALLED", "%1 installed"),
                                         {item}));
                break;
            case PackageOutcome::Kind::kUpdated:
                changed.push_back(FillIn(Translated("OUTCOME_ITEM_UPDATED", "%1 replaced %2"),
                                         {item, outcome.oldVersion}));
                break;
            case PackageOutcome::Kind::kRemoved:
                changed.push_back(FillIn(Translated("OUTCOME_ITEM_REMOVED", "%1 removed"),
                                         {outcome.name + " " + outcome.oldVersion}));
                break;
            case PackageOutcome::Kind::kFailed:
            case PackageOutcome::Kind::kPrepared:
                // A failed or prepared package is listed as still installed only when its old
                // version was kept and is known.
                if (outcome.oldKept && !outcome.oldVersion.empty()) {
                    kept.push_back(outcome.name + " " + outcome.oldVersion);
                }
                break;
        }
    }
    std::string start;
    switch (target) {
        case OutcomeTarget::kCard:
            start = changed.empty()
                        ? Translated("OUTCOME_UNCHANGED_CARD", "The card was not changed")
                        : FillIn(Translated("OUTCOME_CHANGED_CARD",
                                            "On the card only this changed: %1"),
                                 {Joined(changed)});
            break;
        case OutcomeTarget::kDevice:
            start = changed.empty()
                        ? Translated("OUTCOME_UNCHANGED_DEVICE", "The device was not changed")
                        : FillIn(Translated("OUTCOME_CHANGED_DEVICE",
                                            "On the device only this changed: %1"),
                                 {Joined(changed)});
            break;
        case OutcomeTarget::kFolder:
            start = changed.empty()
                        ? Translated("OUTCOME_UNCHANGED_FOLDER",
                                     "The installation folder was not changed")
                        : FillIn(Translated("OUTCOME_CHANGED_FOLDER",
                                            "In the installation folder only this changed: %1"),
                                 {Joined(changed)});
            break;
    }
    // Example: one update in the folder and at 1.0 kept give "In the installation folder only this
    // changed: cz 2.0 replaced 1.0; at 1.0 is still installed."
    if (kept.empty()) return FillIn(Translated("OUTCOME_STILL_NONE", "%1."), {start});
    if (kept.size() == 1) {
        return FillIn(Translated("OUTCOME_STILL_ONE", "%1; %2 is still installed."),
                      {start, kept.front()});
    }
    return FillIn(Translated("OUTCOME_STILL_MANY", "%1; %2 are still installed."),
                  {start, Joined(kept)});
}

// The failure lines come first and the summary line is always last, so the result is never empty.
std::vector<std::string> OutcomeLines(const PackageOutcomes& outcomes, OutcomeTarget target) {
    std::vector<std::string> lines = OutcomeFailureLines(outcomes);
    lines.push_back(OutcomeSummaryLine(outcomes, target));
    return lines;
}

}  // namespace updaterlib

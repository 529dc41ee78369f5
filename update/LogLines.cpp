// SPDX-License-Identifier: MIT
#include "update/LogLines.h"

#include "failure/FailureText.h"

#include <array>

namespace {

// Turns the events of a run into the fixed lines of the log, at most one line for an event.
// LogLineOf chooses by the kind of event and passes failures on to FailureLine, which chooses by
// the kind of failure. Nothing is remembered between calls, so the result depends on the event
// alone.
constexpr const char* kUpToDate = "Infobase is up-to-date.";
constexpr const char* kBadBaseUrl = "Error parsing URL.";
constexpr const char* kStopped = "Aborted by user.";
constexpr const char* kStillRunning = "Another update in this folder is still running; try again later.";
constexpr const char* kSucceeded = "Update completed successfully!";
constexpr const char* kFailed = "Update completed with one or more errors.";

std::string FailureLine(const RunFailure& failure) {
    switch (failure.kind) {
    case FailureKind::caught: {
        // Through the catching place's bounded buffer, as every failure text.
        std::array<char, kMessageBufferCapacity + 1> buffer{};
        // The array is zeroed and one char longer than the capacity passed on. The returned string
        // is a copy that ends at the first zero char.
        CopyFailureText(std::string(failure.text), buffer.data(), kMessageBufferCapacity);
        return buffer.data();
    }
    case FailureKind::httpStatus:
        return "Error: HTTP request returned code " + std::to_string(failure.status) + ".";
    case FailureKind::badBaseUrl:
        return kBadBaseUrl;
    case FailureKind::stopped:
        return kStopped;
    case FailureKind::stillRunning:
        return kStillRunning;
    }
    return std::string();
}

}  // namespace

bool LogLineOf(const RunEvent& event, std::string& line) {
    switch (event.kind) {
    case RunEventKind::checking:
        line.assign("Checking ").append(event.path).append(" for updates...");
        return true;
    case RunEventKind::upToDate:
        line = kUpToDate;
        return true;
    case RunEventKind::downloadStarted:
        // A download marked as a repeat makes no line, so its file is not announced twice.
        if (event.again)
            return false;
        line.assign("Updating ").append(event.path).append("...");
        return true;
    case RunEventKind::failed:
        line = FailureLine(event.failure);
        return true;
    case RunEventKind::finished:
        if (event.outcome == RunOutcome::NotLoaded)
            return false;
        // Every outcome that gets here other than Succeeded is logged as an update with errors.
        line = event.outcome == RunOutcome::Succeeded ? kSucceeded : kFailed;
        return true;
    // The silent kinds are named instead of left to a default, so a compiler can warn when a new
    // kind is not handled.
    case RunEventKind::waiting:
    case RunEventKind::started:
    case RunEventKind::progress:
    case RunEventKind::replaced:
    case RunEventKind::hint:
        return false;
    }
    return false;
}

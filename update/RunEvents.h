// SPDX-License-Identifier: MIT
#pragma once

#include "update/UpdateRun.h"

#include <cstdint>
#include <string_view>

// What a run says while it works. Front ends map each event onto their own
// widgets and lines; the log lines themselves come from LogLines.h alone.
enum class RunEventKind {
    waiting,          // for another run in this folder; the buttons go busy
    started,          // the list is loaded; the buttons go busy
    checking,         // path
    upToDate,         // path
    downloadStarted,  // path, from (bytes a kept part already holds), total (0 unknown), again
    progress,         // pos: bytes of the file so far, from included
    replaced,         // path, pos: bytes received in this run, reused: bytes copied from the old file
    failed,           // path (empty for the run's own failures), failure
    hint,             // text: what to do about the failure before it, or a note
    finished,         // outcome, counts
};

// Which log line a failure makes.
enum class FailureKind {
    caught,        // text: the failure's own text, built in failure/
    httpStatus,    // status
    badBaseUrl,    // the base URL could not be split
    stopped,       // the user asked to stop
    stillRunning,  // another run in the folder outlasted the wait
};

struct RunFailure {
    explicit RunFailure(FailureKind failureKind = FailureKind::caught, std::uint32_t httpStatus = 0,
                        std::string_view failureText = {})
        : kind(failureKind), status(httpStatus), text(failureText) {}
    FailureKind kind;
    std::uint32_t status;
    std::string_view text;
};

struct RunCounts {
    int checked = 0;
    int updated = 0;
    int failed = 0;
    std::int64_t bytes = 0;   // received in this run for the files replaced
    std::int64_t reused = 0;  // of those files, taken from their old versions
};

// One event. Views point into the run's own strings and last only for the
// call, so an event costs no allocation.
struct RunEvent {
    explicit RunEvent(RunEventKind eventKind) : kind(eventKind) {}
    RunEventKind kind;
    std::string_view path;
    std::int64_t from = 0;
    std::int64_t total = 0;
    std::int64_t pos = 0;
    std::int64_t reused = 0;
    // The same file's download starts over, whole, after a refused delta:
    // the bar starts anew, and the log has said "Updating" already.
    bool again = false;
    RunFailure failure;
    std::string_view text;
    RunOutcome outcome = RunOutcome::NotLoaded;
    RunCounts counts;
};

// Where a run's events go.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    virtual void OnRunEvent(const RunEvent& event) = 0;
};

// What a run asks of its front end between pieces and short waits.
class RunControl {
public:
    virtual ~RunControl() = default;
    // Handles the input already waiting and never waits for more.
    virtual void Pump() = 0;
    // True once the user asked the run to stop; looked at after each Pump.
    virtual bool StopRequested() const = 0;
};

// A front end that both takes the events and services the run.
class RunFrontEnd : public RunEvents, public RunControl {};

inline RunOutcome OnCheckForUpdates(CUpdateList& list, RunFrontEnd& frontEnd,
                                    const HttpSessionOptions& options = HttpSessionOptions(),
                                    std::chrono::milliseconds lockWaitLimit = kLockWaitLimit) {
    return OnCheckForUpdates(list, frontEnd, frontEnd, options, lockWaitLimit);
}

// SPDX-License-Identifier: MIT
#pragma once

#include "failure/UpdateLog.h"
#include "update/LogLines.h"
#include "update/RunEvents.h"

#include <functional>
#include <string>
#include <vector>

// A front end that records what a run says, mapped as the window maps it:
// log lines from the catalogue, the bar, the buttons and the busy flag; for
// driving the run and the list in tests. onPump runs inside each pump, as a
// nested handler would.
class RecordingWindow : public RunFrontEnd, public IUpdateLog {
public:
    struct ProgressCall {
        enum Kind { range, pos } kind;
        std::int64_t value;
        bool operator==(const ProgressCall&) const = default;
    };

    void AppendLog(std::string text) override { log.push_back(std::move(text)); }

    void OnRunEvent(const RunEvent& event) override {
        events.push_back(event.kind);
        if (std::string line; LogLineOf(event, line))
            log.push_back(std::move(line));
        switch (event.kind) {
        case RunEventKind::waiting:
        case RunEventKind::started:
            GoBusy();
            break;
        case RunEventKind::downloadStarted:
            progress.push_back({ProgressCall::range, event.total});
            if (event.from > 0)
                resumedAt.push_back(event.from);
            break;
        case RunEventKind::progress:
            progress.push_back({ProgressCall::pos, event.pos});
            break;
        case RunEventKind::replaced:
            progress.push_back({ProgressCall::pos, 0});
            break;
        case RunEventKind::hint:
            (waitingHint ? notes : hints).emplace_back(event.text);
            waitingHint = false;
            break;
        case RunEventKind::finished:
            counts = event.counts;
            if (busyShown) {
                busyShown = false;
                SetCheckEnabled(true);
                SetExitText("Exit");
                SetBusy(0);
            }
            break;
        default:
            break;
        }
        if (event.kind == RunEventKind::waiting)
            waitingHint = true;
    }

    void Pump() override {
        ++pumps;
        if (onPump)
            onPump(*this);
    }
    bool StopRequested() const override { return busy == 0; }

    // The abort request, as the exit button sends it while busy.
    void OnExit() {
        if (busy)
            busy = 0;
    }

    std::vector<std::string> log;
    std::vector<std::string> notes;  // the note that the run waits, kept apart from the log
    std::vector<std::string> hints;  // every other hint
    std::vector<std::int64_t> resumedAt;
    std::vector<ProgressCall> progress;
    std::vector<RunEventKind> events;
    RunCounts counts;
    bool checkEnabled = true;
    std::vector<bool> checkButtonHistory;
    std::string exitText = "Exit";
    std::vector<std::string> exitTextHistory;
    int busy = 0;
    std::vector<int> busyHistory;
    int pumps = 0;
    std::function<void(RecordingWindow&)> onPump;

private:
    void GoBusy() {
        if (busyShown)
            return;
        busyShown = true;
        SetCheckEnabled(false);
        SetExitText("Abort");
        SetBusy(1);
    }
    void SetCheckEnabled(bool enable) {
        checkEnabled = enable;
        checkButtonHistory.push_back(enable);
    }
    void SetExitText(const std::string& text) {
        exitText = text;
        exitTextHistory.push_back(text);
    }
    void SetBusy(int value) {
        busy = value;
        busyHistory.push_back(value);
    }
    bool busyShown = false;
    bool waitingHint = false;  // the next hint is the waiting note
};

// SPDX-License-Identifier: MIT
#pragma once

#include "update/WindowOps.h"

#include <functional>
#include <string>
#include <vector>

// A front end that records every window operation, for driving the run and
// the list in tests. onPump runs inside each pump, as a nested handler would.
class RecordingWindow : public IUpdateWindow {
public:
    struct ProgressCall {
        enum Kind { range, pos } kind;
        std::int64_t value;
        bool operator==(const ProgressCall&) const = default;
    };

    void AppendLog(std::string text) override { log.push_back(std::move(text)); }
    void SetProgressRange(std::int64_t high) override { progress.push_back({ProgressCall::range, high}); }
    void SetProgressPos(std::int64_t pos) override { progress.push_back({ProgressCall::pos, pos}); }
    void EnableCheckButton(bool enable) override {
        checkEnabled = enable;
        checkButtonHistory.push_back(enable);
    }
    void SetExitButtonText(const std::string& text) override {
        exitText = text;
        exitTextHistory.push_back(text);
    }
    int PumpWaitingMessages() override {
        ++pumps;
        if (onPump)
            onPump(*this);
        return 1;
    }
    void NoteWaiting(const std::string& text) override { notes.push_back(text); }
    void NoteResume(std::int64_t from) override { resumedAt.push_back(from); }
    int IsBusy() const override { return busy; }
    void SetBusy(int value) override {
        busy = value;
        busyHistory.push_back(value);
    }

    // The abort request, as the exit button sends it while busy.
    void OnExit() {
        if (busy)
            busy = 0;
    }

    std::vector<std::string> log;
    std::vector<std::string> notes;       // NoteWaiting, kept apart from the log
    std::vector<std::int64_t> resumedAt;  // NoteResume
    std::vector<ProgressCall> progress;
    bool checkEnabled = true;
    std::vector<bool> checkButtonHistory;
    std::string exitText = "Exit";
    std::vector<std::string> exitTextHistory;
    int busy = 0;
    std::vector<int> busyHistory;
    int pumps = 0;
    std::function<void(RecordingWindow&)> onPump;
};

// SPDX-License-Identifier: MIT
#pragma once

#include "failure/UpdateLog.h"

#include <cstdint>
#include <string>

// The window operations through which the update run drives its front end.
// The dialog and the console front end each implement them; tests record them.
class IUpdateWindow : public IUpdateLog {
public:
    // Range 0..high and position, in bytes of the current download. Byte
    // counts are 64-bit; a front end whose bar holds 32 bits scales them.
    virtual void SetProgressRange(std::int64_t high) = 0;
    virtual void SetProgressPos(std::int64_t pos) = 0;
    virtual void EnableCheckButton(bool enable) = 0;
    virtual void SetExitButtonText(const std::string& text) = 0;
    // Handles the events already waiting and never waits for a new one; a
    // front end may leave them for a few milliseconds to a later pump to keep
    // the pump cheap. The run calls it after each piece and after each short
    // wait for the server. Returns 0 when it met a request to end the
    // program, else 1.
    virtual int PumpWaitingMessages() = 0;
    // Says that the run waits for another copy of the program, before the
    // list is read: the window shows it in its log pane, the console on
    // standard error, away from the log lines.
    virtual void NoteWaiting(const std::string& text) = 0;
    // Says that the download continues a part kept from a cut one, at byte
    // from; the progress starts there. The console says so on standard
    // error; the window's bar shows it.
    virtual void NoteResume(std::int64_t from) { (void)from; }
    // The busy flag m_bBusy: set by the run, cleared by an abort request.
    virtual int IsBusy() const = 0;
    virtual void SetBusy(int busy) = 0;
};

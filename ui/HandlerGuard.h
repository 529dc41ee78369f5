// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// Shows the failure in flight in a box owned by the window: "Out of memory."
// with the exclamation icon, any other failure's text with the stop icon,
// "Internal application error." for one without a text. Call it only from
// inside a catch block. Never throws.
void ReportEscapedFailure(QWidget* owner) noexcept;

// Qt lets no exception cross its event loop, so every handler of the window
// runs its body through this: a failure that escapes the body is reported,
// the rest of the body stays undone, and the window goes on.
template <typename Body>
void RunHandler(QWidget* owner, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        ReportEscapedFailure(owner);
    }
}

// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The application: shows the main window modally and ends the program when
// it has ended. It also owns the help command, which the window passes on.
class CUpdaterApp {
public:
    CUpdaterApp() = default;
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // Runs the main window; returns false, so the program ends afterwards.
    bool StartInstance();

    // Asks the desktop to show the manual page; nothing else when it cannot.
    static void OnHelp();
};

// Names derived from the executable, the version, and the desktop entry's
// name, which also names the window icon in the icon theme. Call once after
// the QApplication has been constructed.
void PrepareApplication();

// What `norvane --help` (or -h) or `norvane --version` prints, for whichever of the
// two comes first among the arguments; empty when neither is there and the
// window opens. The folder after -C or --directory is never taken for one of
// them; every other argument is ignored.
std::string CommandLineAnswer(const std::vector<std::string>& args);

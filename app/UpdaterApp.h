#pragma once

#include <QString>

class QWidget;

// The application: shows the main window modally and ends the program when
// it has ended. It also owns the help command, which the window passes on.
class CUpdaterApp {
public:
    CUpdaterApp() = default;
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // Runs the main window; returns false, so the program ends afterwards.
    bool StartInstance();

    // Asks the desktop to open the help file; a box says when it cannot.
    void OnHelp(QWidget* owner);
};

// Names derived from the executable, then the window icon of every window.
// Call once after the QApplication has been constructed.
void PrepareApplication();

// The executable's full path with its extension replaced by ".HLP".
QString HelpFilePath();

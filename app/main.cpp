// SPDX-License-Identifier: MIT
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/UpdaterApp.h"

// The one application object, built before the toolkit starts.
CUpdaterApp theApp;

int main(int argc, char* argv[]) {
    // Answered before the toolkit starts, so they need no display.
    const std::string answer = CommandLineAnswer({argv + 1, argv + argc});
    if (!answer.empty()) {
        std::fputs(answer.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QApplication application(argc, argv);
    PrepareApplication();
    theApp.StartInstance();  // always false: the program ends with its window
    return 0;
}

// SPDX-License-Identifier: MIT
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/StartFolder.h"
#include "app/UpdaterApp.h"
#include "ui/UpdaterDlg.h"

// The one application object, built before the toolkit starts.
CUpdaterApp theApp;

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The folder first: the list and every relative path are looked for there.
    const std::string refusal = EnterStartFolders(args);
    if (!refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return kFolderRefused;
    }
    // Answered before the toolkit starts, so they need no display.
    const std::string answer = CommandLineAnswer(args);
    if (!answer.empty()) {
        std::fputs(answer.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    argc = DropFolderArguments(argc, argv);
    QApplication application(argc, argv);
    PrepareApplication();
    // Started from the launcher in a folder without a list: the folder the
    // user chose in the window last time.
    std::error_code error;
    if (!NamesAFolder(args) && !std::filesystem::exists("norvane.ini", error))
        CUpdaterDlg::EnterRememberedFolder();
    theApp.StartInstance();  // always false: the program ends with its window
    return 0;
}

// SPDX-License-Identifier: MIT
#include "app/StartFolder.h"

#include "platform/WorkingFolder.h"

#include <span>

std::string EnterStartFolders(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size();) {
        // The span runs to the end of args, so an option in two parts can take its folder from the
        // argument after it.
        const FolderOption option = ReadFolderOption(std::span(args).subspan(i));
        if (option.taken == 0) {
            ++i;
            continue;
        }
        // The whole option is passed over before the next read, so for "-C a -C b" i goes 0, 2, 4
        // and no folder is read as an option.
        i += option.taken;
        if (!option.error.empty())
            return "norvane: " + option.error + "\n";
        const std::string refusal = EnterWorkingFolder(option.folder);
        if (!refusal.empty())
            return "norvane: " + refusal + "\n";
    }
    return {};
}

bool NamesAFolder(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i)
        if (ReadFolderOption(std::span(args).subspan(i)).taken > 0)
            return true;
    return false;
}

int DropFolderArguments(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // The program's name stays put and is never read as an option; with argc 0 nothing is touched.
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc;) {
        const std::size_t taken =
            ReadFolderOption(std::span(args).subspan(static_cast<std::size_t>(i))).taken;
        if (taken == 0)
            argv[kept++] = argv[i++];
        else
            i += static_cast<int>(taken);
    }
    // "norvane -C d -x" keeps 2 of 4, so slots 2 and 3 become null and the returned count is again
    // followed by a null pointer.
    for (int i = kept; i < argc; ++i)
        argv[i] = nullptr;
    return kept;
}

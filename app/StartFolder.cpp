// SPDX-License-Identifier: MIT
#include "app/StartFolder.h"

#include "platform/WorkingFolder.h"

#include <string_view>

bool NamesFolderNext(const std::string& arg) {
    return arg == "-C" || arg == "--directory";
}

namespace {

constexpr std::string_view kJoined = "--directory=";

}  // namespace

std::string EnterStartFolders(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string folder;
        if (NamesFolderNext(args[i])) {
            if (i + 1 == args.size())
                return "norvane: option '" + args[i] + "' needs a folder\n";
            folder = args[++i];
        } else if (args[i].starts_with(kJoined)) {
            folder = args[i].substr(kJoined.size());
        } else {
            continue;
        }
        const std::string refusal = EnterWorkingFolder(folder);
        if (!refusal.empty())
            return "norvane: " + refusal + "\n";
    }
    return {};
}

int DropFolderArguments(int argc, char** argv) {
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        const std::string arg = argv[i];
        if (NamesFolderNext(arg))
            ++i;
        else if (!arg.starts_with(kJoined))
            argv[kept++] = argv[i];
    }
    for (int i = kept; i < argc; ++i)
        argv[i] = nullptr;
    return kept;
}

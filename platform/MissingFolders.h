// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Makes the folders on the way to localPath that do not exist yet, as
// `mkdir -p` would with the user's umask, each part walked and judged by the
// link rule as every written path is (WalkCreatingFolders). A folder that
// cannot be made fails naming the local file's full path; anything else
// the walk meets is left for the staging file to report in its own words.
void CreateMissingFolders(const std::string& localPath);

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileInFolder.h"

#include <string>

// Whether folders on the way that do not exist yet are made, as `mkdir -p`
// makes them with the user's umask (WalkCreatingFolders).
enum class MissingFolders { leave, make };

// Opens the folder of path for reading (so that it can also be synced), resolved part by part
// (WalkToLastPart), links followed only where MayFollowLink allows it: a refused link, and a folder that
// should have been made but could not be, are failures naming the local file's full path. A folder that does
// not exist, a link loop and a path that names a folder are a bad path naming no file.
FileInFolder OpenLocalFileFolder(const std::string& path, MissingFolders missing = MissingFolders::leave);

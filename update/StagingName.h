#pragma once

#include <string>

// The staging name for a local path: its file-name part in the working
// directory, or that name with a suffix when it would be the local file
// itself or the list file, so both survive every failure before the replace.
std::string StagingNameFor(const std::string& localPath);

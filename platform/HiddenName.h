// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The names of the program's new files while they are written:
// ".<name>.XXXXXX" beside the file called name.

// A fresh hidden name for a file beside the file called name (no folder):
// ".<name>.XXXXXX", the name cut so that the whole stays within NAME_MAX.
std::string HiddenNameFor(const std::string& name);
// Whether entry is a name HiddenNameFor could have made for name.
bool IsHiddenNameFor(const std::string& entry, const std::string& name);
// Whether entry could be a name HiddenNameFor made for some name.
bool MayBeHiddenName(const std::string& entry);

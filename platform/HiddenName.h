// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The names of the program's new files while they are written:
// ".<name>.norvane-XXXXXX" beside the file called name, XXXXXX six random
// letters and digits. The marker keeps them apart from the hidden files a
// person makes (".<name>.backup"); still, a name is no proof that a file is
// ours (OwnMark.h is).

// A fresh hidden name for a file beside the file called name (no folder):
// ".<name>.norvane-XXXXXX", the name cut to its first 239 bytes so that the
// whole stays within NAME_MAX.
std::string HiddenNameFor(const std::string& name);
// Whether entry is a name HiddenNameFor could have made for name.
bool IsHiddenNameFor(const std::string& entry, const std::string& name);
// Whether entry could be a name HiddenNameFor made for some name.
bool MayBeHiddenName(const std::string& entry);

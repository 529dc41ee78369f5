// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Removes the named staging files that a killed run left beside the file
// called name in folder. Only what is provably ours and no longer in use
// goes: a regular file under our hidden name pattern, owned by us, whose
// flock can be taken without waiting (a run writing it holds one). Anything
// else, another user's file above all, is left alone.
void RemoveStagingLeftovers(int folder, const std::string& name);

// SPDX-License-Identifier: MIT
#pragma once

// Said by the window and the console after a run found no norvane.ini, next
// to the folder it was looked for in: a new user otherwise has to guess.
inline constexpr const char* kHowToWriteAList = "How to write one: man norvane-cli.";

// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Text from the command line or the environment as an error line may echo
// it to a terminal: control bytes, DEL, C1 controls and bytes that are not
// part of a valid UTF-8 sequence become \xNN, so that no argument can move
// the cursor, clear the screen or retitle the window.
std::string EchoedText(std::string_view text);

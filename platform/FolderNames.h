// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

// The names in the folder open as folder (any descriptor of it, O_PATH
// included) that keep accepts, "." and ".." never among them; none when the
// folder cannot be read. The folder's stream is closed before this returns.
std::vector<std::string> NamesInFolder(int folder, const std::function<bool(const char*)>& keep);

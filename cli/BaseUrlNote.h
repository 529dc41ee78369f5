// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The request target is the base URL's path followed directly by a file's
// name, so a base URL whose path lacks its final '/' asks for names that no
// server holds, and each 404 names no URL. For such a base URL: the line
// that says so and shows the URL of the first file named in paths; empty
// for a base URL that ends in '/', one that cannot be split (the run logs
// that itself) and a list that names no file.
std::string BaseUrlNote(const std::string& baseUrl, const std::vector<std::string>& paths);

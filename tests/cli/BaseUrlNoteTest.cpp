// SPDX-License-Identifier: MIT
#include "cli/BaseUrlNote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs BaseUrlNote over a table: a row with a URL expects this text followed by that URL, a row
// without one expects an empty string.
const std::string kNote = "the base URL does not end in '/', so the first file was asked for as ";

TEST(BaseUrlNote, ShowsTheFirstUrlOnlyForABaseUrlWithoutItsFinalSlash) {
    const struct {
        std::string baseUrl;
        std::vector<std::string> paths;
        std::string url;  // in the note; empty for no note
    } rows[] = {
        {"https://files.example.com/infobases",
         {"book1.dat", "regions/north.dat"},
         "https://files.example.com/infobasesbook1.dat"},
        {"http://127.0.0.1:8080/dir",
         {"", "C:\\Data\\my book.dat"},
         "http://127.0.0.1:8080/dirmy%20book.dat"},
        {"http://h:80/a/b?q", {"/srv/x.dat"}, "http://h/a/bx.dat"},
        // The URL is shown without its user part.
        {"http://infouser:secret@h:81/private", {"a.dat"}, "http://h:81/privatea.dat"},
        {"https://files.example.com/infobases/", {"book1.dat"}, ""},
        {"http://h", {"a.dat"}, ""},
        {"http://h/dir", {}, ""},
        {"http://h/dir", {""}, ""},
        {"", {"a.dat"}, ""},
        {"not a url", {"a.dat"}, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BaseUrlNote(row.baseUrl, row.paths), row.url.empty() ? std::string() : kNote + row.url)
            << row.baseUrl;
}

}  // namespace

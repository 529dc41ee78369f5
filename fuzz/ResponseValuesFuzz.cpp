// SPDX-License-Identifier: MIT
// A response's Last-Modified text on its way into the list. Input: the
// Last-Modified value, a NUL, the list's item lines. The date text stored
// for a file is the value when that is a field value (visible bytes, spaces,
// TABs and bytes from 0x80 up) of at most 128 bytes, else nothing, and the
// list that stores it saves and loads back as the same list, with no line or
// item added.
#include "update/ResponseValues.h"
#include "updatelist/ListText.h"
#include "updatelist/SavedLines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::string_view NextField(std::string_view& bytes) {
    const auto nul = bytes.find('\0');
    const std::string_view field = bytes.substr(0, nul);
    bytes.remove_prefix(nul == std::string_view::npos ? bytes.size() : nul + 1);
    return field;
}

bool IsStorable(std::string_view text) {
    return text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
           });
}

std::string StandInDateText(const std::string& path) {
    return "date of " + path;
}

UpdateItems Load(const std::string& bytes, std::string& baseUrl) {
    std::string_view rest = bytes;
    CListLineReader lines([&rest](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, rest.size());
        std::memcpy(buffer, rest.data(), count);
        rest.remove_prefix(count);
        return count;
    });
    UpdateItems items;
    ReadListLines(lines, baseUrl, items, StandInDateText);
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string lastModified(NextField(bytes));
    const std::string itemLines(bytes);

    const std::string date = DateTextFromLastModified(lastModified);
    Require(date == (IsStorable(lastModified) ? lastModified : std::string()));

    // A list as the run holds it; each item gets the new date, as a 200 gives
    // it, and is saved as the run saves it.
    std::string baseUrl;
    const std::string list = "http://127.0.0.1/d/\r\n" + itemLines;
    UpdateItems items = Load(list, baseUrl);
    CSavedLines lines;
    lines.Split(list);
    for (auto& item : items) {
        item->m_strDate = date;
        lines.SetDate(item->m_strPath, date);
    }
    const std::string& saved = lines.bytes();
    std::string built;
    BuildLinesBytes(lines.lines(), built);
    Require(saved == built);
    std::string loadedBaseUrl;
    const UpdateItems loaded = Load(saved, loadedBaseUrl);
    Require(loadedBaseUrl == baseUrl);
    Require(loaded.size() == items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Require(loaded[i]->m_strPath == items[i]->m_strPath);
        // Saved without a date, an item takes its file's date text again.
        Require(loaded[i]->m_strDate == (date.empty() ? StandInDateText(items[i]->m_strPath) : date));
    }
    return 0;
}

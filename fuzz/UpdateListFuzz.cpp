// SPDX-License-Identifier: MIT
// The list reader over arbitrary bytes: the lines are the same whatever pieces
// the bytes are read in. Saved over the file as it is, every item as a run
// does, and loaded again, it gives the same list, where the lines of one path
// all take the date of its last item. Saved from memory, with new dates set
// one item after another, it gives the lines memory builds whole, and loaded
// again the list memory held. Lines without TAB take their date text from a
// stand-in that needs no disk; an item whose date text is empty is saved
// without TAB, so the next load asks the stand-in for it again.
#include "updatelist/ListText.h"
#include "updatelist/SavedLines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct LoadedList {
    std::string baseUrl;
    UpdateItems items;
    bool byteOrderMark = false;

    bool operator==(const LoadedList& other) const {
        return baseUrl == other.baseUrl && byteOrderMark == other.byteOrderMark &&
               std::equal(items.begin(), items.end(), other.items.begin(), other.items.end(),
                          [](const auto& a, const auto& b) {
                              return a->m_strPath == b->m_strPath && a->m_strDate == b->m_strDate;
                          });
    }
};

std::string StandInDateText(const std::string& path) {
    return path.size() % 2 == 0 ? std::string() : "Thu, 01 Jan 1970 00:00:00 GMT";
}

// Where an item without date text gets the stand-in's when loaded again.
void DateAsLoadedAgain(LoadedList& list) {
    for (auto& item : list.items) {
        if (item->m_strDate.empty())
            item->m_strDate = StandInDateText(item->m_strPath);
    }
}

LoadedList Load(std::string_view bytes, std::size_t pieceSize) {
    CListLineReader lines([&bytes, pieceSize](char* buffer, std::size_t size) {
        const std::size_t count = std::min({size, pieceSize, bytes.size()});
        std::memcpy(buffer, bytes.data(), count);
        bytes.remove_prefix(count);
        return count;
    });
    LoadedList list;
    list.byteOrderMark = ReadListLines(lines, list.baseUrl, list.items, StandInDateText);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const LoadedList first = Load(bytes, size + 1);
    if (!(Load(bytes, 1) == first) || !(Load(bytes, 7) == first))
        std::abort();

    // As the saves of a run do: every line kept as it is, a byte-order mark
    // included, but those that name a saved item's path.
    CSavedLines lines;
    lines.Split(bytes);
    std::map<std::string, std::string> lastDate;
    for (const auto& item : first.items) {
        lines.SetDate(item->m_strPath, item->m_strDate);
        lastDate[item->m_strPath] = item->m_strDate;
    }
    // Dates set in place in the bytes, as a run's saves set them, give the
    // bytes the changed lines build.
    std::string built;
    BuildLinesBytes(lines.lines(), built);
    const std::string& saved = lines.bytes();
    if (saved != built)
        std::abort();
    const LoadedList second = Load(saved, saved.size() + 1);
    LoadedList expected = Load(bytes, size + 1);
    for (auto& item : expected.items)
        item->m_strDate = lastDate[item->m_strPath];
    DateAsLoadedAgain(expected);
    if (!(second == expected))
        std::abort();

    // From memory: each item replaced in turn, with dates of three lengths
    // so that lines are patched in place and built again.
    LoadedList memory = Load(bytes, size + 1);
    std::vector<std::string> memoryLines;
    ListLinesOf(memory.byteOrderMark, memory.baseUrl, memory.items, memoryLines);
    CSavedLines fromMemory;
    fromMemory.Assign(memoryLines);
    const auto dateOf = [&memory](std::size_t line) -> const std::string& {
        return memory.items[line - 1]->m_strDate;
    };
    static const std::string kDates[] = {"", "x", "Fri, 20 Jan 2006 17:45:10 GMT"};
    for (std::size_t i = 0; i < memory.items.size(); ++i) {
        memory.items[i]->m_strDate = kDates[(i + size) % 3];
        if (!fromMemory.SetDates(memory.items[i]->m_strPath, dateOf))
            std::abort();
    }
    ListLinesOf(memory.byteOrderMark, memory.baseUrl, memory.items, memoryLines);
    BuildLinesBytes(memoryLines, built);
    if (fromMemory.lines() != memoryLines || fromMemory.bytes() != built)
        std::abort();
    const LoadedList third = Load(built, built.size() + 1);
    DateAsLoadedAgain(memory);
    if (!(third == memory))
        std::abort();
    return 0;
}

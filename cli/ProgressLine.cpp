// SPDX-License-Identifier: MIT
#include "cli/ProgressLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::string_view kCut = "...";
constexpr std::size_t kGap = 2;  // spaces between the fields

// The end of name in at most `room` bytes, its cut start marked.
std::string FitName(const std::string& name, std::size_t room) {
    if (name.size() <= room)
        return name;
    // No room for the mark and a byte of the name, so the end goes unmarked.
    if (room <= kCut.size())
        return name.substr(name.size() - room);
    // "downloads/book1.dat" has 19 bytes; with room 12, from is 19 - (12 - 3) = 10 and the result
    // is "...book1.dat".
    std::size_t from = name.size() - (room - kCut.size());
    // Never start inside a UTF-8 sequence.
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
        ++from;
    return std::string(kCut) + name.substr(from);
}

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
    static constexpr std::array<const char*, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 1023 stays "1023 B", while 1536 is divided once and gives "1.5 KiB". The second condition
    // stops at the last unit, so larger counts remain in TiB.
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 32> text{};
    if (unit == 0)
        std::snprintf(text.data(), text.size(), "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
    return text.data();
}

std::string FormatTimeLeft(double seconds) {
    // Callers pass -1 when there is no rate to reckon with. The upper bound, 100 hours, also keeps
    // the cast below in range.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 100.0 * 3600)
        return "--:--";
    // Rounded up, so that 0.2 s left shows as 0:01 and 0:00 appears only when nothing is left.
    const auto whole = static_cast<long>(std::ceil(seconds));
    std::array<char, 32> text{};
    if (whole >= 3600)
        std::snprintf(text.data(), text.size(), "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text.data(), text.size(), "%ld:%02ld", whole / 60, whole % 60);
    return text.data();
}

std::string FormatProgressLine(const ProgressSnapshot& snapshot, int width) {
    const double seconds = snapshot.elapsed.count();
    // Only bytes received in this run count: from 1 MiB to 3 MiB in 4 s is 512 KiB/s. Before any
    // time has passed the rate is 0 instead of a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(snapshot.pos - snapshot.from) / seconds : 0;
    const std::string gap(kGap, ' ');

    std::string fields;
    if (snapshot.total > 0) {
        // Held at 1 in case more arrives than the server announced. The cast below cuts off
        // decimals, so 100% appears only once pos has reached total.
        const double fraction =
            std::min(1.0, static_cast<double>(snapshot.pos) / static_cast<double>(snapshot.total));
        std::array<char, 8> percent{};
        std::snprintf(percent.data(), percent.size(), "%3d%%", static_cast<int>(fraction * 100));
        const double left = rate > 0 ? static_cast<double>(snapshot.total - snapshot.pos) / rate : -1;
        fields = percent.data() + gap + FormatBytes(snapshot.pos) + " / " + FormatBytes(snapshot.total) +
                 gap + FormatBytes(static_cast<std::int64_t>(rate)) + "/s" + gap + FormatTimeLeft(left) +
                 " left";
    } else {
        fields = FormatBytes(snapshot.pos) + gap + FormatBytes(static_cast<std::int64_t>(rate)) + "/s";
    }

    // One column is given up against wrapping, so a width of 80 leaves 79; a width of 1 or less
    // leaves nothing.
    const std::size_t usable = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    // Fields of 47 bytes in 79 leave 79 - 47 - 2 = 30 for the name. At 0 or below the name is
    // dropped, which also keeps the unsigned subtraction below from wrapping round.
    if (fields.size() + kGap >= usable)
        return fields.substr(0, usable);  // too narrow even for the numbers
    return FitName(snapshot.name, usable - fields.size() - kGap) + gap + fields;
}

std::string FormatRunSummary(const RunSummary& summary) {
    std::string line = std::to_string(summary.checked) + (summary.checked == 1 ? " file" : " files") +
                       " checked, " + std::to_string(summary.updated) + " updated";
    // Nothing was replaced with counted bytes, so a size and a rate would say nothing.
    if (summary.bytes <= 0 && summary.reused <= 0)
        return line;
    const double seconds = summary.elapsed.count();
    std::array<char, 32> time{};
    if (seconds < 60)
        std::snprintf(time.data(), time.size(), "%.1f s", seconds);
    if (summary.reused > 0)
        line += ", " + FormatBytes(summary.bytes + summary.reused) + ", " + FormatBytes(summary.bytes) +
                " received";
    else
        line += ", " + FormatBytes(summary.bytes);
    line += std::string(" in ") + (seconds < 60 ? std::string(time.data()) : FormatTimeLeft(seconds));
    // The rate takes in received bytes only, not reused ones, and is left out when no time was
    // measured.
    if (seconds > 0)
        line += " (" + FormatBytes(static_cast<std::int64_t>(static_cast<double>(summary.bytes) / seconds)) +
                "/s)";
    return line;
}

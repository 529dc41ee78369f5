// SPDX-License-Identifier: MIT
#pragma once

#include "updatelist/UpdateList.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// An item as plain texts, for comparing whole lists.
struct ItemText {
    std::string path;
    std::string date;
    bool operator==(const ItemText&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ItemText& item);

std::vector<ItemText> ItemsOf(const CUpdateList& list);
void AddItem(CUpdateList& list, const std::string& path, const std::string& date);

// Holds an exclusive flock on a file through its own open file description,
// as another process would.
class ForeignLock {
public:
    explicit ForeignLock(const std::filesystem::path& file);
    ~ForeignLock();
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

private:
    int m_fd;
};

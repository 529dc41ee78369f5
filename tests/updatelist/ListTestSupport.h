// SPDX-License-Identifier: MIT
#pragma once

#include "updatelist/UpdateList.h"

#include <filesystem>
#include <functional>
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

// Runs body in a child process as an unprivileged user, so that permission
// checks hold even when the tests run as root: as root the child takes uid and
// gid 65534 after folder is handed to that user; otherwise it keeps the
// caller's. Returns body's result, or -1 when the child did not end normally.
int RunUnprivileged(const std::filesystem::path& folder, const std::function<int()>& body);

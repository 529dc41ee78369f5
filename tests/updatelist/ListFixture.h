#pragma once

#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "updatelist/UpdateList.h"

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

// A fresh working directory with a list and a log that records its lines.
class ListFolder {
public:
    std::filesystem::path ini() const { return dir / "norvane.ini"; }
    std::string IniFullPath() const { return (dir.path() / "norvane.ini").string(); }

    TempDir dir;
    ScopedCwd cwd{dir.path()};
    RecordingWindow window;
    CUpdateList list{window};
};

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

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

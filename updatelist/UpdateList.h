// SPDX-License-Identifier: MIT
#pragma once

#include "platform/StagingLeftovers.h"
#include "platform/UniqueFd.h"
#include "updatelist/UpdateItem.h"

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class IUpdateLog;

// The update list file norvane.ini in the working directory, and its contents
// in memory. Items are owned here; a load deletes the ones it replaces.
class CUpdateList {
public:
    static constexpr const char* kFileName = "norvane.ini";

    explicit CUpdateList(IUpdateLog& log) : m_log(log) {}
    CUpdateList(const CUpdateList&) = delete;
    CUpdateList& operator=(const CUpdateList&) = delete;

    // Fills m_strBaseURL and m_items from the file. On failure it has logged
    // one line and returns false; m_items is then empty.
    bool LoadUpdateList();

    // Rewrites the whole file from memory. The run saves through the
    // overload below; this one stays for the tests of what a save writes and
    // of how the writer fails. On failure it has logged one line and returns
    // false, and the old file stays whole. A failure of the final close is
    // not handled here: it leaves as a CFileException (disk full).
    bool SaveUpdateList();

    // Records the replaced item's date in the file as it is on disk now: the
    // lines that name its path get its date, every other line keeps its bytes,
    // so lines another copy or an editor changed meanwhile are not lost. The
    // dates of earlier replaced items whose save failed are written with it.
    // When no line names any of these paths, nothing is written. Failures as
    // above; reading the file again fails like a load, with one line.
    //
    // The new file's data is on disk before it replaces the old one, but the
    // rename itself is made durable only by SyncSavedFolder or a later sync
    // of the same folder (FolderSynced): a list whose rename is lost in a
    // crash is the older list, which only asks for a file again.
    bool SaveUpdateList(const CUpdateItem& replaced);

    // Makes the last save's rename durable, if no sync of its folder has
    // since. Throws a failure as a disk-full file error naming the list.
    void SyncSavedFolder();
    // Told after folder was synced: a save renamed before that in the same
    // folder is durable now.
    void FolderSynced(int folder);

    // Whether norvane.ini is no longer the file this list last read or wrote
    // whole, so that memory no longer mirrors it. False for a list that was
    // never read.
    bool ChangedOnDisk() const;

    std::string m_strBaseURL;
    std::vector<std::unique_ptr<CUpdateItem>> m_items;

private:
    // Tells one state of the file from another without reading it.
    struct FileStamp {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
        bool operator==(const FileStamp& other) const;
    };
    static std::optional<FileStamp> StampOnDisk();

    IUpdateLog& m_log;
    bool m_byteOrderMark = false;  // the list began with one, and a save keeps it
    // Paths and dates of replaced items that no save has written yet.
    std::vector<std::pair<std::string, std::string>> m_unsavedDates;
    std::optional<FileStamp> m_mirrored;  // the file when memory last mirrored it
    bool m_stale = false;                 // a save found the file changed by someone else
    std::string m_savedText;              // the text of the last save; its storage is reused
    // The bytes of the list as a per-item save last found or wrote it, and
    // their lines; always the two of one text, whatever failed since.
    std::string m_savedBytes;
    std::vector<std::string> m_savedLines;
    std::string m_onDisk;       // the file as a save found it; its storage is reused
    UniqueFd m_unsyncedFolder;  // where a save renamed since the folder's last sync
    // Killed saves' copies of the list, looked for once in this list's life.
    CStagingLeftovers m_listLeftovers;
};

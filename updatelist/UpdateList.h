// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ReplacedFile.h"
#include "updatelist/SavedLines.h"
#include "updatelist/UpdateItem.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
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
    virtual ~CUpdateList() = default;
    CUpdateList(const CUpdateList&) = delete;
    CUpdateList& operator=(const CUpdateList&) = delete;

    // Fills m_strBaseURL and m_items from the file. On failure it has logged
    // one line and returns false; m_items is then empty.
    bool LoadUpdateList();

    // Records the replaced item's date in the file as it is on disk now: the
    // lines that name its path get its date, every other line keeps its bytes,
    // so lines another copy or an editor changed meanwhile are not lost. The
    // dates of earlier replaced items whose save failed are written with it.
    // When no line names any of these paths, nothing is written. A list
    // written by someone else while the save is made (replaced, or written in
    // place) is read again and the save made again; one that keeps changing
    // fails the save as a sharing violation, the dates owed. On failure
    // it has logged one line and returns false, and the old file stays whole;
    // reading the file again fails like a load. A failure of the final close
    // is not handled here: it leaves as a CFileException (disk full).
    //
    // The new file's data is on disk before it replaces the old one. In a
    // batch the rename itself is made durable only by a later sync of the
    // same folder or the batch's end (CReplaceBatch::SyncPending): a list
    // whose rename is lost in a crash is the older list, which only asks for
    // a file again. Without a batch the folder is synced at once.
    bool SaveUpdateList(const CUpdateItem& replaced, CReplaceBatch* batch = nullptr);

    // Whether norvane.ini is no longer the file this list last read or wrote
    // whole, so that memory no longer mirrors it. False for a list that was
    // never read.
    bool ChangedOnDisk() const;

    std::string m_strBaseURL;
    std::vector<std::unique_ptr<CUpdateItem>> m_items;

protected:
    // Called once a save's new file is on disk, just before the save checks
    // that the list is still as it read it and puts the new file in its
    // place: where another writer's change would land. Tests change the list
    // here; it does nothing otherwise.
    virtual void WhileSaving() {}
    // Between two attempts of one save: gives another writer time to finish.
    virtual void WaitBeforeNextAttempt();

private:
    // How many times a save is made again when the list changes meanwhile,
    // before it gives up, its dates owed to the next save.
    static constexpr int kSaveAttempts = 3;
    static constexpr std::chrono::milliseconds kSaveRetryPause{10};

    // One attempt: true or false as SaveUpdateList returns, nothing when the
    // list changed while it was made.
    std::optional<bool> SaveOnce(const CUpdateItem& replaced, CReplaceBatch* batch);

    // Tells one state of the file from another without reading it.
    struct FileStamp {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp StampOf(const struct stat& status);
    static std::optional<FileStamp> StampOnDisk();

    IUpdateLog& m_log;
    // Paths and dates of replaced items that no save has written yet.
    std::vector<std::pair<std::string, std::string>> m_unsavedDates;
    std::optional<FileStamp> m_mirrored;  // the file when memory last mirrored it
    bool m_stale = false;                 // a save found the file changed by someone else
    // The list as a per-item save last found or wrote it.
    CSavedLines m_saved;
    std::string m_onDisk;  // the file as a save found it; its storage is reused
};

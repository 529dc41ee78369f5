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
#include <unordered_map>
#include <vector>

class IUpdateLog;

// The update list file norvane.ini in the working directory, and its contents
// in memory. Items are owned here; a load deletes the ones it replaces.
class CUpdateList {
public:
    static constexpr const char* kFileName = "norvane.ini";

    explicit CUpdateList(IUpdateLog& log) : m_log(&log) {}
    virtual ~CUpdateList() = default;
    CUpdateList(const CUpdateList&) = delete;
    CUpdateList& operator=(const CUpdateList&) = delete;

    // Fills m_strBaseURL and m_items from the file. Items whose path a failed
    // save still owes a date take that date. On failure it has logged one
    // line and returns false; m_items is then empty.
    bool LoadUpdateList();

    // Records the replaced item's date in the file. While the file holds the
    // bytes this list last read or wrote and replaced is one of m_items, the
    // whole list is written from memory: the base URL, after the byte-order
    // mark it was read with, then each item's path, with a TAB and its date
    // when it has one, every line ended by CR LF. Otherwise (another copy or
    // an editor changed it, a load cut a line at a NUL, or the list was never
    // read) the date is recorded in the file as it is on disk now: the lines
    // that name its path get its date, a line without TAB whose date the load
    // computed gets that date, and every other line keeps its bytes; memory
    // then no longer mirrors the file, and when no line names the path and
    // none takes a computed date, nothing is written. Either way the dates of
    // earlier replaced items whose save failed are written with it, and what
    // follows a Ctrl-Z is dropped. A list
    // written by someone else while the save is made (replaced, or written in
    // place) is read again and the save made again; one that keeps changing
    // fails the save as a sharing violation, the dates owed. On failure
    // it has logged one line and returns false, and the old file stays whole;
    // reading the file again fails like a load. A failure of the final close
    // is not handled here: it leaves as a CFileException (disk full).
    //
    // The new file's data is on disk before it replaces the old one. The
    // rename itself is made durable only by a later sync of the same folder
    // or the batch's end (CReplaceBatch::SyncPending): a list whose rename is
    // lost in a crash is the older list, which only asks for a file again.
    bool SaveUpdateList(const CUpdateItem& replaced, CReplaceBatch& batch);
    // A save on its own: a batch of one, synced at once.
    bool SaveUpdateList(const CUpdateItem& replaced);

    // Whether norvane.ini is no longer the file this list last read or wrote
    // whole, so that memory no longer mirrors it. False for a list that was
    // never read.
    bool ChangedOnDisk() const;

    // Where the list's own failure lines go; a run takes them for a while.
    IUpdateLog& Log() const { return *m_log; }
    void LogTo(IUpdateLog& log) { m_log = &log; }

    std::string m_strBaseURL;
    std::vector<std::unique_ptr<CUpdateItem>> m_items;

protected:
    // Called once a save's new file is on disk, just before it swaps names
    // with the list and checks that what came out is the list as read, with
    // no writer waiting for it: where another writer's change would land.
    // Tests change the list here; it does nothing otherwise.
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
    std::optional<bool> SaveOnce(const CUpdateItem& replaced, CReplaceBatch& batch);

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

    // Whether the file just read is the one memory mirrors, and replaced is
    // one of the items: memory is then written whole.
    bool MirroredBy(const CUpdateItem& replaced) const;
    // Brings m_saved to memory's lines; the first time after a load they are
    // built whole, later only the lines of the paths that changed.
    void TakeLinesFromMemory();
    // Brings m_saved to the file read, with the dates owed and computed;
    // false when no line changes.
    bool MergeIntoFile();
    void StopMirroring();

    IUpdateLog* m_log;
    // Dates by path of replaced items that no save has written yet.
    std::unordered_map<std::string, std::string> m_unsavedDates;
    // Dates the last load computed for lines without TAB, by path.
    std::unordered_map<std::string, std::string> m_computedDates;
    // The file's bytes as the load read them or a save wrote them from
    // memory, while memory mirrors the file.
    std::optional<std::string> m_mirrorBytes;
    bool m_byteOrderMark = false;         // the base URL was read after one
    bool m_linesFromMemory = false;       // m_saved holds memory's lines, not the file's
    std::optional<FileStamp> m_mirrored;  // the file when memory last mirrored it
    bool m_stale = false;                 // a save found the file changed by someone else
    // The list as a save last found or wrote it.
    CSavedLines m_saved;
    std::string m_onDisk;  // the file as a save found it; its storage is reused
};

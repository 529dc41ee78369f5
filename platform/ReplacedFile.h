// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FolderEntry.h"
#include "platform/HiddenName.h"
#include "platform/StagingLeftovers.h"
#include "platform/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Every file the program replaces (a download's local file, the list) is
// replaced the same way, through a descriptor of the folder that holds it: a
// new, private (0600) file is created there exclusively, so that nothing that
// exists is ever opened, truncated or followed; it is written and synced,
// takes the old file's mode and owner, and is renamed over the old file. The
// new file has no name until it is complete where the file system allows
// (O_TMPFILE, then linked under a hidden name just before the rename);
// elsewhere it is a hidden file, ".<name>.norvane-XXXXXX" (HiddenName.h).
// Either holds a flock while in use and carries our mark naming the file it
// replaces (OwnMark.h) until it has taken its place, by which a later run
// tells a killed run's leftover (CStagingLeftovers) from a file in use and
// from the user's own files. It is removed again on every path that does
// not end in the rename.

// The durability bookkeeping of a run of replaces: a rename is durable once
// its folder has been synced after it. A rename that must be durable before
// the next step syncs its folder at once (SyncNow); one that may wait is left
// for the next sync of the same folder or the end of the batch (SyncLater,
// SyncPending), so each folder is synced once where the order allows. It
// also holds what a batch asks of the disk only once: the listing of each
// folder for leftovers, and the mode new files get.
class CReplacedFile;

class CReplaceBatch {
public:
    CReplaceBatch() = default;
    CReplaceBatch(const CReplaceBatch&) = delete;
    CReplaceBatch& operator=(const CReplaceBatch&) = delete;

    // Syncs the folder of file, which has replaced its old file; the
    // renames left pending there are durable with it. Returns 0 or the errno
    // of the failure.
    int SyncNow(const CReplacedFile& file);
    // The rename of file left for a later sync of its folder; a failure of
    // that sync names the full path of name.
    void SyncLater(const CReplacedFile& file, const std::string& name);
    // Syncs every folder that a pending rename was made in. A failure is a
    // disk-full file error naming the full path given to SyncLater.
    void SyncPending();

    CStagingLeftovers& Leftovers() { return m_leftovers; }
    // The mode a newly created file gets under the process's umask, read
    // once per batch.
    mode_t NewFileMode();

private:
    struct Pending {
        UniqueFd folder;
        struct stat status;  // to know the folder again
        std::string name;
    };
    std::vector<Pending> m_pending;
    CStagingLeftovers m_leftovers;
    std::optional<mode_t> m_newFileMode;
};

// The new file of one replace: created privately beside the file it is to
// replace, then put in its place. The folder's descriptor must outlive it.
class CReplacedFile {
public:
    enum class Placement {
        unnamedWhereSupported,
        named,  // the hidden file alone, as on a file system without unnamed files
    };

    CReplacedFile() = default;
    // Closes the file and removes it, unless it took its place; an exchange
    // neither kept nor undone is undone first.
    ~CReplacedFile() { ExchangeBack(); }
    CReplacedFile(CReplacedFile&&) = default;
    CReplacedFile& operator=(CReplacedFile&&) = default;

    // Creates the new file in folder beside the file called name there,
    // after removing what killed runs left beside it (through the batch's
    // leftovers, which list each folder once). Returns 0 or the errno of the
    // failure.
    int Create(int folder, const std::string& name, Placement placement, CReplaceBatch& batch);

    int Fd() const { return m_fd.get(); }
    int Folder() const { return m_folder; }
    // The folder's status, taken at Create.
    const struct stat& FolderStatus() const { return m_folderStatus; }
    explicit operator bool() const { return static_cast<bool>(m_fd); }

    // Gives the new file the owner and group of the file it replaces
    // (replaced) where the process may set them, and its permission bits
    // only when the owner is ours or was kept: another user's mode on our
    // file could grant what they never meant to. Set-uid, set-gid and sticky
    // bits are never taken over, so a download never becomes a set-id
    // program. Without a file to replace, or without its owner, the file
    // gets a new file's mode. Returns 0 or the errno of a failed fchmod.
    int TakeOverModeAndOwner(const struct stat* replaced, CReplaceBatch& batch);
    // Brings the new file's bytes and mode to disk; 0 or the errno.
    int Sync() const;

    // Gives an unnamed file its hidden name, checks that a named one is
    // still ours under its name (whoever may write the folder could have put
    // something else there), renames it over the file it replaces and closes
    // it. The folder is not synced: that is the batch's (SyncNow, SyncLater).
    // Returns 0 or the errno of the failed step; EACCES when the name no
    // longer holds our file.
    int Replace();

    // As Replace, but the new file and the old one swap names (renameat2
    // with RENAME_EXCHANGE), so that what the name held until then stays
    // to be judged under the new file's hidden name: the caller then
    // either keeps the exchange (FinishExchange) or undoes it
    // (ExchangeBack). EINVAL or ENOSYS where the file system or kernel
    // cannot exchange; Replace is then the only way.
    int Exchange();
    // Whether what came out of the name at Exchange is the file replaced.
    bool CameOut(const struct stat& replaced) const;
    // Gives the name back what it held; the new file is removed later as
    // one that never took its place, unless the name meanwhile got another
    // writer's file, which stays. Returns 0 or the errno of the failure.
    int ExchangeBack();
    // Removes what came out, when it is still replaced, and closes the new
    // file as Replace does. Returns 0 or the errno of the failed step;
    // EACCES when what came out is not replaced.
    int FinishExchange(const struct stat& replaced);

    // Takes over file, the checked file called entry in folder, as the new
    // file for the file called name there, so that more can be written to
    // it; it is removed like a new one unless it takes its place or is kept.
    // Returns 0 or the errno of the failure.
    int Adopt(int folder, const std::string& name, const std::string& entry, UniqueFd file);
    // Gives the file the name entry instead of taking its place, and closes
    // it; the file stays. Returns 0 or the errno of the failed step; EEXIST
    // when entry is taken.
    int Keep(const std::string& entry);

private:
    int CreateNamed();
    int LinkUnnamed();
    // Gives an unnamed file its hidden name, or checks that the named one
    // still holds it.
    int NameHoldsOurs();
    // After the rename or the exchange: the new file is in its place.
    int Placed();

    int m_folder = -1;
    std::string m_name;             // the name of the file it replaces
    CFolderEntry m_entry;           // the new file's name, once it has one
    UniqueFd m_fd;                  // declared after the name: closed first, then removed
    struct stat m_created {};       // to know the file again at the rename
    struct stat m_folderStatus {};  // to know the folder again
    bool m_exchanged = false;       // m_entry names what came out at Exchange
};

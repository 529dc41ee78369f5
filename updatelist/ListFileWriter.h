// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ReplacedFile.h"
#include "updatelist/ListFilePlace.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Writes the list file anew so that a failure never leaves it half-written:
// the text goes to a new file in the same folder (CReplacedFile, always
// named), which replaces the old one only at PutInPlace, with the old one's mode
// and owner. A folder that takes no new file fails the save, as the old file
// is never rewritten in place. What killed saves left beside the list is
// removed first (CStagingLeftovers).
//
// Bytes of a text of up to 4096 bytes, counted with LF line ends, reach the
// file only at Flush; a longer text's are written at once.
class CListFileWriter {
public:
    static constexpr std::size_t kBufferSize = 4096;

    // The new file for the list found at place (FindListFile) and read,
    // whose status is replaced: it is not looked for again, but one that is
    // read-only for everyone or that we may not write is refused as access
    // denied. Throws the failure to create the file as a file error naming
    // name as passed. Leftovers are looked for through the batch, which
    // lists each folder once.
    CListFileWriter(const std::string& name, FileInFolder place, const struct stat& replaced,
                    CReplaceBatch& batch);

    // Bytes that have their CR LF line ends already, on a writer nothing was
    // written to yet, of a text of textLength bytes counted with LF line
    // ends. Throws a failure to write as a disk-full file error naming the
    // full path.
    void Write(std::string_view bytes, std::size_t textLength);

    // Writes out the rest and brings it to disk. Throws a failure as a
    // disk-full file error naming the full path.
    void Flush();
    // Whether the list's name still holds the file this writer replaces:
    // another writer that renamed its own list over it since it was read
    // would lose its lines to this one.
    bool StillReplaces() const;
    // Puts the flushed new file in place of the list, unless the list
    // changed: the two swap names (CReplacedFile::Exchange), and only when
    // what came out is the list read and unchanged() (no writer waits for
    // it, its bytes are as read) is the old list removed; otherwise they
    // swap back and this returns false, the new file to be removed and the
    // list as the other writer left it. Where the file system cannot swap
    // names, StillReplaces() and unchanged() are checked just before a
    // plain rename. Throws a failure as a disk-full file error naming the
    // full path; what unchanged() throws leaves after the swap is undone.
    // The rename is left to the batch to make durable (SyncLater), so that
    // one sync of the folder can cover several saves.
    bool PutInPlace(const std::function<bool()>& unchanged);

private:
    bool Place(const std::function<bool()>& unchanged);
    void WriteOut(std::string_view bytes);
    [[noreturn]] void ThrowDiskFull(int osError) const;

    std::string m_name;
    FileInFolder m_place;  // the folder and name of the list, links followed
    CReplaceBatch& m_batch;
    struct stat m_replaced;   // the list read, to know it again at the rename
    CReplacedFile m_newFile;  // removed unless PutInPlace puts it there
    std::string m_held;       // bytes held for Flush by Write
};

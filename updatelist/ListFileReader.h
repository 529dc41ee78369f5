// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "updatelist/ListFilePlace.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The list file opened for reading for as long as this lives.
// Only the list's own rule lets it be read (ListFilePlace.h): a list, or a
// link to one, that another user owns or could have put there is refused as
// access denied, and one that is no regular file or larger than
// kListFileLimit is refused with a line that says so.
class CListFileReader {
public:
    // Throws the open failure as a file error naming name as passed.
    explicit CListFileReader(const std::string& name);

    // Reads up to size bytes; 0 at the end of the file. A failure is a file
    // error of the generic kind naming the full path; reading past
    // kListFileLimit is refused as a list too large, naming name.
    std::size_t Read(char* buffer, std::size_t size);
    // Asks the kernel to hold back anyone who opens the file for writing
    // from now on until this reader is gone, and to tell it so (a read
    // lease). False when someone has it open for writing already: an editor
    // may be halfway through writing it. True as well where the file system
    // has no leases; StillHolds is then the only guard.
    bool TakeReadLease();
    // Whether someone has tried to open the file for writing since the lease
    // was taken, and waits for this reader to be gone. False without a lease.
    bool WriterWaiting() const;
    // Whether the file opened still holds bytes, read again: a write made in
    // place since it was read shows here. A failure to read is a file error
    // of the generic kind naming the full path.
    bool StillHolds(std::string_view bytes);

    // The file as it was opened, and where it was found, for a save that
    // replaces it: so it is not looked for again.
    const struct stat& Status() const { return m_status; }
    FileInFolder TakePlace() { return std::move(m_place); }

private:
    std::string m_name;
    FileInFolder m_place;
    struct stat m_status {};
    UniqueFd m_fd;
    std::uint64_t m_total = 0;  // bytes read so far
    bool m_leased = false;
};

// The whole file into bytes, whose storage is reused; failures as Read's.
void ReadAllBytes(CListFileReader& reader, std::string& bytes);

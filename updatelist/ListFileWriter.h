// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HiddenFile.h"
#include "platform/UniqueFd.h"
#include "updatelist/ListFilePlace.h"

#include <cstddef>
#include <string>
#include <string_view>

class CStagingLeftovers;

// Writes the list file anew so that a failure never leaves it half-written:
// the text goes to a new file in the same folder, which replaces the old one
// only at Close, with the old one's permissions. The list is found as
// FindListFile finds it: a link of the user's own is followed, and the old
// file stays locked throughout. A device is written into, never replaced; a
// folder that takes no new file fails the save, as the old file is never
// rewritten in place. What killed saves left beside the list is removed
// first (CStagingLeftovers).
//
// Text passes through a buffer of 4096 bytes, counted with LF line ends,
// which is written out with CR LF line ends whenever it is full and more
// comes, and at Close; so a short text reaches the file only at Close. The
// full buffers of one Write go out in a single write call.
class CListFileWriter {
public:
    static constexpr std::size_t kBufferSize = 4096;

    // Throws the failure to create the file as a file error naming name as
    // passed; a file without any write-permission bit is refused. Leftovers
    // are looked for through leftovers, which lists each folder once, or,
    // without them, by listing the folder now.
    explicit CListFileWriter(const std::string& name, CStagingLeftovers* leftovers = nullptr);

    // Throws a failure to write the buffer out as a disk-full file error
    // naming the full path.
    void Write(std::string_view text);
    // Bytes that have their CR LF line ends already, on a writer nothing was
    // written to yet: held for Close as Write would hold text of textLength
    // (counted with LF line ends), else written out at once. Spares a long
    // list the conversion on every save.
    void WriteConverted(std::string_view bytes, std::size_t textLength);

    // Writes out the rest, brings it to disk and puts the new file in place.
    // Throws a failure as a disk-full file error naming the full path.
    // Without Close, the new file is removed and the old one stays as it was.
    void Close();
    // As Close, but the rename is left for the caller to make durable, so
    // that one sync of the folder can cover several saves: returns the
    // folder the new file was renamed in, none when nothing was renamed.
    UniqueFd CloseWithoutFolderSync();

private:
    void CreateNewFile(const std::string& name, const struct stat* replaced);
    void FlushBuffer();
    void WriteOut(std::string_view bytes);
    [[noreturn]] void ThrowDiskFull(int osError) const;
    UniqueFd& Output() { return m_newFile.fd ? m_newFile.fd : m_existing; }

    std::string m_name;
    CListFilePlace m_place;    // the folder and name of the list, links followed
    UniqueFd m_existing;       // the old file, locked; the output when written in place
    CHiddenFile m_newFile;     // removed unless Close puts it in place
    bool m_syncOutput = true;  // devices take no fsync
    std::string m_buffer;
    std::string m_converted;  // held for Close by WriteConverted
};

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeptPart.h"
#include "platform/LocalFileFolder.h"
#include "platform/PathWalk.h"

#include <optional>
#include <string>

// One listed file's place for its whole turn in a run, reached by a single
// walk of its path (OpenLocalFileFolder's rules): its status, its kept part,
// its new file and its replace all go through the folder's descriptor, so
// nothing walks the path again and nothing swapped in at the path meanwhile
// can send a step elsewhere. A folder on the way that does not exist yet is
// made only when a new file needs it (Place), so a 304 or a failed request
// leaves no empty folders.
class ItemSlot {
public:
    // Walks localPath, a file-system path. Never throws: what the walk met
    // is reported by the first step that needs the folder.
    explicit ItemSlot(std::string localPath);

    // Whether nothing stands under the file's name, as lstat would find it
    // missing: a link there, followed or not, is something.
    bool FileIsGone() const;

    // The kept part beside the file, read without keeping it open; nothing
    // when there is none, it may not be used, or the folder was not reached.
    std::optional<KeptPart> FindKeptPart() const;
    // Removes the kept part when it is ours; never throws.
    void DropKeptPart() const;

    // The folder and the file's name in it, for the new file and the
    // replace. Folders on the way that do not exist yet are made now (the
    // one case that walks again, as the first walk stopped at them).
    // Failures as OpenLocalFileFolder's.
    const FileInFolder& Place();

    // The descriptor of the folder the path itself names, where the walk
    // reached it and no link at the last part led elsewhere; else -1.
    int FolderOfPath() const { return m_local.folder && m_local.path == m_path ? m_local.folder.get() : -1; }
    const std::string& LocalPath() const { return m_path; }

private:
    std::string m_path;
    FileInFolder m_local;  // no folder when the walk failed
    CWalkFailure m_failure;
};

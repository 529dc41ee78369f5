// SPDX-License-Identifier: MIT
#include "platform/ItemSlot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

// Walks the path once and keeps the folder's descriptor for the later steps. An empty
// m_local.folder marks a failed walk, its reason in m_failure. The queries then answer from that
// state alone, while Place walks again, making folders.
ItemSlot::ItemSlot(std::string localPath) : m_path(std::move(localPath)) {
    FileInFolder walked;
    m_failure = WalkToLastPart(m_path, LastLinkRule::protectedLinks, walked);
    if (m_failure.error != 0)
        return;
    int error = 0;
    m_local.folder = OpenWalkedFolder(walked.folder.get(), error);
    if (!m_local.folder) {
        m_failure.error = error;
        return;
    }
    m_local.name = std::move(walked.name);
    m_local.path = std::move(walked.path);
}

bool ItemSlot::FileIsGone() const {
    // Only a missing folder proves the file absent; after EACCES, say, nothing is known, so the
    // answer is false.
    if (!m_local.folder)
        return m_failure.folderMissing && m_failure.error == ENOENT;
    // A link at the last part was followed: the link itself is there.
    if (m_local.path != m_path)
        return false;
    struct stat status {};
    return ::fstatat(m_local.folder.get(), m_local.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

std::optional<KeptPart> ItemSlot::FindKeptPart() const {
    if (!m_local.folder)
        return std::nullopt;
    return OpenKeptPart(m_local.folder.get(), m_local.name, nullptr);
}

void ItemSlot::DropKeptPart() const {
    if (m_local.folder)
        RemoveKeptPart(m_local.folder.get(), m_local.name);
}

const FileInFolder& ItemSlot::Place() {
    if (!m_local.folder) {
        m_local = OpenLocalFileFolder(m_path, MissingFolders::make);
        // Reached only when the second walk did not throw; otherwise the folder stays empty and
        // the next call tries again.
        m_failure = CWalkFailure();
    }
    return m_local;
}

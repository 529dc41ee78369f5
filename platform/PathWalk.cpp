// SPDX-License-Identifier: MIT
#include "platform/PathWalk.h"

#include "platform/FilePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

constexpr int kMaxLinkHops = 40;

// The working folder a WorkingFolderHold keeps open on this thread, else -1.
thread_local int t_workingFolder = -1;

UniqueFd OpenPath(int base, const char* name) {
    return UniqueFd(::openat(base, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// The target of the link opened as link: read through the descriptor itself,
// so it is the target of the link that was judged.
bool ReadLinkTarget(int link, std::string& target) {
    target.assign(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
    if (length < 0)
        return false;
    target.resize(static_cast<std::size_t>(length));
    return true;
}

bool MayFollow(const struct stat& link, int folder, bool last, LastLinkRule rule, int& error) {
    struct stat folderStatus {};
    if (::fstat(folder, &folderStatus) != 0) {
        error = errno;
        return false;
    }
    if (last && rule == LastLinkRule::ownInSafeFolder)
        return link.st_uid == ::geteuid() && IsSafeFolder(folder, folderStatus);
    return MayFollowLink(link, folderStatus) && MayStepInto(folderStatus, link);
}

// One walk: the folder reached so far and the parts still to go.
class CWalk {
public:
    CWalk(LastLinkRule rule, bool toFolder, bool createFolders = false)
        : m_rule(rule), m_toFolder(toFolder), m_createFolders(createFolders) {}

    CWalkFailure Run(const std::string& path, FileInFolder& walked) {
        if (path.empty())
            return Failed(ENOENT);
        // An absolute path starts from "/" (Begin), never from here.
        if (!path.starts_with('/')) {
            m_folder = t_workingFolder >= 0 ? UniqueFd(::fcntl(t_workingFolder, F_DUPFD_CLOEXEC, 0))
                                            : UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!m_folder)
                return Failed(errno);
        }
        m_shown = path;
        if (!Begin(path))
            return m_failure;
        m_listedTail = m_rest.size();
        for (;;) {
            if (m_toFolder && m_rest.empty()) {
                walked.folder = std::move(m_folder);
                return m_failure;
            }
            // The rest still to go is all of the listed path's own while
            // no link's target stands before it.
            const bool listed = m_rest.size() <= m_listedTail;
            const std::size_t slash = m_rest.find('/');
            const bool last = slash == std::string::npos;
            const std::string part = last ? m_rest : m_rest.substr(0, slash);
            m_rest = last ? std::string() : m_rest.substr(slash + 1);
            // "a//b": only a path's first slash makes it absolute.
            m_rest.erase(0, m_rest.find_first_not_of('/'));
            const bool ok = last && !m_toFolder ? LastPart(part, walked) : FolderPart(part, listed);
            if (!ok || walked.folder)
                return m_failure;
        }
    }

private:
    CWalkFailure Failed(int error) {
        m_failure.error = error;
        return m_failure;
    }

    bool Fail(int error, bool folderMissing = false) {
        m_failure.error = error;
        m_failure.folderMissing = folderMissing;
        return false;
    }

    // Starts on path: from "/" when it is absolute, else where the walk is.
    bool Begin(const std::string& path) {
        m_rest = path;
        if (path.starts_with('/')) {
            m_folder = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!m_folder)
                return Fail(errno);
            m_rest.erase(0, m_rest.find_first_not_of('/'));
        }
        return true;
    }

    // A link opened as link, standing at the last part or on the way: the
    // walk goes on at its target when the rule allows it.
    bool Follow(const UniqueFd& link, const struct stat& status, bool last) {
        if (++m_hops > kMaxLinkHops)
            return Fail(ELOOP, true);
        int error = 0;
        if (!MayFollow(status, m_folder.get(), last, m_rule, error)) {
            if (error != 0)
                return Fail(error);
            m_failure.linkRefused = true;
            return Fail(EACCES);
        }
        std::string target;
        if (!ReadLinkTarget(link.get(), target))
            return Fail(errno);
        if (last)
            m_shown = target.starts_with('/') ? target : FolderOf(m_shown) + target;
        const std::string rest = m_rest;
        m_listedTail = std::min(m_listedTail, rest.size());
        if (!Begin(target))
            return false;
        if (!rest.empty())
            m_rest += '/' + rest;
        return true;
    }

    // Whether the walk may step from where it is into the folder folder:
    // never into another user's from a folder of ours or root's.
    bool MayEnter(const struct stat& folder) {
        struct stat here {};
        if (::fstat(m_folder.get(), &here) != 0)
            return Fail(errno);
        if (MayStepInto(here, folder))
            return true;
        m_failure.linkRefused = true;
        return Fail(EACCES);
    }

    // A part that must be a folder, or a link to one; made when missing, as
    // the walk asks, if the listed path itself names it.
    bool FolderPart(const std::string& part, bool listed) {
        if (part.empty() || part == ".")
            return true;
        UniqueFd fd = OpenPath(m_folder.get(), part.c_str());
        if (!fd && errno == ENOENT && m_createFolders && listed) {
            // Made by another meanwhile is as good: what stands there now is
            // opened and judged like any part.
            if (::mkdirat(m_folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                m_failure.folderNotMade = true;
                return Fail(errno);
            }
            fd = OpenPath(m_folder.get(), part.c_str());
        }
        if (!fd)
            return Fail(errno, errno == ENOENT || errno == ENOTDIR);
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0)
            return Fail(errno);
        if (S_ISDIR(status.st_mode)) {
            if (!MayEnter(status))
                return false;
            m_folder = std::move(fd);
            return true;
        }
        if (!S_ISLNK(status.st_mode))
            return Fail(ENOTDIR, true);
        return Follow(fd, status, false);
    }

    // The last part: where the walk ends, unless it is a link to follow.
    // Only a link is opened, to be judged and read through its own
    // descriptor; whatever else stands there is left to the caller's opens,
    // which never follow a link (O_NOFOLLOW), so one swapped in meanwhile
    // is refused there.
    bool LastPart(const std::string& part, FileInFolder& walked) {
        if (part.empty() || part == "." || part == "..")
            return Fail(EISDIR, true);
        struct stat status {};
        if (::fstatat(m_folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return Fail(errno);
        } else if (S_ISLNK(status.st_mode)) {
            const UniqueFd fd = OpenPath(m_folder.get(), part.c_str());
            if (fd && ::fstat(fd.get(), &status) == 0 && S_ISLNK(status.st_mode))
                return Follow(fd, status, true);
            if (!fd && errno != ENOENT)
                return Fail(errno);
        }
        walked.folder = std::move(m_folder);
        walked.name = part;
        walked.path = m_shown;
        return true;
    }

    LastLinkRule m_rule;
    bool m_toFolder;
    bool m_createFolders;
    // How much of the end of m_rest is the listed path's own, as against a
    // link's target put before it.
    std::size_t m_listedTail = 0;
    UniqueFd m_folder;
    std::string m_rest;
    std::string m_shown;
    int m_hops = 0;
    CWalkFailure m_failure;
};

}  // namespace

CWalkFailure WalkToLastPart(const std::string& path, LastLinkRule rule, FileInFolder& walked) {
    walked = FileInFolder();
    return CWalk(rule, false).Run(path, walked);
}

CWalkFailure WalkCreatingFolders(const std::string& path, FileInFolder& walked) {
    walked = FileInFolder();
    return CWalk(LastLinkRule::protectedLinks, false, true).Run(path, walked);
}

CWalkFailure WalkToFolder(const std::string& path, UniqueFd& folder) {
    FileInFolder walked;
    const CWalkFailure failure = CWalk(LastLinkRule::protectedLinks, true).Run(path, walked);
    folder = std::move(walked.folder);
    return failure;
}

WorkingFolderHold::WorkingFolderHold() : m_folder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    // An outer hold stays in force; one that could not open "." holds nothing.
    if (m_folder && t_workingFolder < 0)
        t_workingFolder = m_folder.get();
}

WorkingFolderHold::~WorkingFolderHold() {
    if (m_folder && t_workingFolder == m_folder.get())
        t_workingFolder = -1;
}

UniqueFd OpenWalkedFolder(int folder, int& error) {
    UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    error = fd ? 0 : errno;
    return fd;
}

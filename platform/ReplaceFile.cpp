#include "platform/ReplaceFile.h"

#include "platform/UniqueFd.h"
#include "update/failure/Exceptions.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ParentOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

[[noreturn]] void ThrowUnnamed(int error) { ThrowFileErrorFromOs(error, ""); }

// A rename that fails with ENOENT while the staging file is there means the
// local path's folder is missing: an invalid path, as the user sees it.
[[noreturn]] void ThrowRenameError(int error, const std::string& source) {
    struct stat st {};
    if (error == ENOENT && ::stat(source.c_str(), &st) == 0)
        ThrowFileError(CFileException::badPath, error, "");
    ThrowUnnamed(error);
}

void SyncFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());  // best effort: the rename itself has happened
}

// Removes a temporary copy unless it was renamed into place.
class TemporaryCopy {
public:
    explicit TemporaryCopy(std::string path) : m_path(std::move(path)) {}
    ~TemporaryCopy() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    const std::string& path() const { return m_path; }
    void keep() { m_path.clear(); }

private:
    std::string m_path;
};

void CopyAcrossFileSystems(const std::string& source, const std::string& localPath) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        ThrowUnnamed(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        ThrowUnnamed(errno);

    std::string pattern = localPath + ".XXXXXX";
    UniqueFd out(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!out)
        ThrowRenameError(errno, source);
    TemporaryCopy copy(pattern);
    // mkostemp makes the copy private; give it the mode a new file gets.
    ::fchmod(out.get(), 0666 & ~CurrentUmask());

    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t sent = ::sendfile(out.get(), in.get(), &offset, static_cast<size_t>(st.st_size - offset));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            ThrowUnnamed(errno);
        if (sent == 0)
            ThrowFileError(CFileException::diskFull, -1, "");
    }
    if (::fsync(out.get()) != 0)
        ThrowUnnamed(errno);
    if (::close(out.release()) != 0)
        ThrowUnnamed(errno);
    if (::rename(copy.path().c_str(), localPath.c_str()) != 0)
        ThrowUnnamed(errno);
    copy.keep();
    ::unlink(source.c_str());
}

}  // namespace

void ReplaceLocalFile(const std::string& stagingName, const std::string& localPath) {
    struct stat st {};
    if (::stat(localPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            ThrowUnnamed(EISDIR);
        // No write-permission bit at all: read-only for everyone, root included.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            ThrowUnnamed(EACCES);
    }

    if (::rename(stagingName.c_str(), localPath.c_str()) != 0) {
        if (errno != EXDEV)
            ThrowRenameError(errno, stagingName);
        CopyAcrossFileSystems(stagingName, localPath);
    }
    SyncFolder(ParentOf(localPath));
}

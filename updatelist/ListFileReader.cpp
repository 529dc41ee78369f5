// SPDX-License-Identifier: MIT
#include "updatelist/ListFileReader.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

CListFileReader::CListFileReader(const std::string& name) : m_name(name), m_place(FindListFile(name)) {
    m_fd = OpenListFile(m_place, O_RDONLY, true, m_status, name);
    if (static_cast<std::uint64_t>(m_status.st_size) > kListFileLimit)
        throw CFileRefusedException(CFileRefusedException::tooLarge, name, kListFileLimit);
}

std::size_t CListFileReader::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(m_fd.get(), buffer, size);
        if (count >= 0) {
            // A list that grows while it is read is held to the same limit.
            m_total += static_cast<std::uint64_t>(count);
            if (m_total > kListFileLimit)
                throw CFileRefusedException(CFileRefusedException::tooLarge, m_name, kListFileLimit);
            return static_cast<std::size_t>(count);
        }
        // The full path is made only here: the working directory never changes.
        if (const int error = errno; error != EINTR)
            ThrowFileError(CFileException::genericException, error, FullPathOf(m_name));
    }
}

bool CListFileReader::TakeReadLease() {
    // The kernel signals a broken lease to the file's owner, SIGIO by
    // default, which would end the process: SIGURG is ignored unless handled,
    // and the owner is cleared once the lease is taken. A break is asked for
    // with WriterWaiting instead.
    if (::fcntl(m_fd.get(), F_SETSIG, SIGURG) != 0)
        return true;
    if (::fcntl(m_fd.get(), F_SETLEASE, F_RDLCK) != 0)
        return errno != EAGAIN;
    ::fcntl(m_fd.get(), F_SETOWN, 0);
    m_leased = true;
    return true;
}

bool CListFileReader::WriterWaiting() const {
    return m_leased && ::fcntl(m_fd.get(), F_GETLEASE) != F_RDLCK;
}

bool CListFileReader::StillHolds(std::string_view bytes) {
    struct stat now {};
    if (::fstat(m_fd.get(), &now) != 0)
        ThrowFileError(CFileException::genericException, errno, FullPathOf(m_name));
    if (static_cast<std::uint64_t>(now.st_size) != bytes.size())
        return false;
    // Piece by piece through one small buffer, which stays in the cache: a
    // long list is compared at every save.
    std::array<char, 64 * 1024> piece;
    for (std::size_t at = 0;;) {
        const ssize_t count = ::pread(m_fd.get(), piece.data(), piece.size(), static_cast<off_t>(at));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            ThrowFileError(CFileException::genericException, errno, FullPathOf(m_name));
        if (count == 0)
            return at == bytes.size();
        const auto length = static_cast<std::size_t>(count);
        if (length > bytes.size() - at || bytes.compare(at, length, piece.data(), length) != 0)
            return false;
        at += length;
    }
}

void ReadAllBytes(CListFileReader& reader, std::string& bytes) {
    constexpr std::size_t kStep = 64 * 1024;
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() < used + kStep)
            bytes.resize(used + kStep);
        const std::size_t count = reader.Read(bytes.data() + used, kStep);
        if (count == 0)
            break;
        used += count;
    }
    bytes.resize(used);
}

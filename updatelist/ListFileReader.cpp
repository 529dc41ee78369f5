// SPDX-License-Identifier: MIT
#include "updatelist/ListFileReader.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/LockedOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

CListFileReader::CListFileReader(const std::string& name)
    : m_fullPath(FullPathOf(name)), m_fd(OpenLocked(name, O_RDONLY, name)) {}

std::size_t CListFileReader::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(m_fd.get(), buffer, size);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            ThrowFileError(CFileException::genericException, errno, m_fullPath);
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

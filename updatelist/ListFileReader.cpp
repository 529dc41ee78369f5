// SPDX-License-Identifier: MIT
#include "updatelist/ListFileReader.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <string>

// The list file opened for reading and locked for as long as this lives.
class CListFileReader {
public:
    // Throws the open failure as a file error naming name as passed.
    explicit CListFileReader(const std::string& name);

    // Reads up to size bytes; 0 at the end of the file. A failure is a file
    // error of the generic kind naming the full path.
    std::size_t Read(char* buffer, std::size_t size);

private:
    std::string m_fullPath;
    UniqueFd m_fd;
};

// The whole file into bytes, whose storage is reused; failures as Read's.
void ReadAllBytes(CListFileReader& reader, std::string& bytes);

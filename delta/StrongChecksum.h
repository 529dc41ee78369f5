// SPDX-License-Identifier: MIT
#pragma once

#include <nettle/sha1.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The control file's strong checksum of one block: MD4, of which the file
// keeps only the first bytes.
constexpr std::size_t kMd4Size = 16;
using Md4Digest = std::array<std::uint8_t, kMd4Size>;

Md4Digest Md4Of(std::span<const std::uint8_t> bytes);

// SHA-1 over bytes given piece by piece, for the whole file.
constexpr std::size_t kSha1Size = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Size>;

class Sha1Stream {
public:
    Sha1Stream();
    void Add(std::span<const std::uint8_t> bytes);
    Sha1Digest Digest();

private:
    sha1_ctx m_context{};
};

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

// The weak checksum of a window of blockSize bytes, rolled one byte at a
// time: a is the sum of the bytes, b the sum of each byte times its distance
// from the window's end, both kept to 16 bits. Bytes count as unsigned.
class RollingChecksum {
public:
    RollingChecksum() = default;
    RollingChecksum(const std::uint8_t* window, std::size_t blockSize) { Reset(window, blockSize); }

    void Reset(const std::uint8_t* window, std::size_t blockSize) {
        m_shift = static_cast<std::uint32_t>(blockSize);
        m_a = 0;
        m_b = 0;
        for (std::size_t at = 0; at < blockSize; ++at) {
            m_a += window[at];
            m_b += static_cast<std::uint32_t>(blockSize - at) * window[at];
        }
    }

    // Moves the window one byte on: out leaves it at the front, in joins it
    // at the back. Unsigned wrap-around keeps both sums right modulo 2^16.
    void Roll(std::uint8_t out, std::uint8_t in) {
        m_a += static_cast<std::uint32_t>(in) - out;
        m_b += m_a - m_shift * out;
    }

    // a in the high half, b in the low half, as the control file stores it
    // (big-endian, cut to its last bytes).
    std::uint32_t Value() const { return ((m_a & 0xffffU) << 16) | (m_b & 0xffffU); }

private:
    std::uint32_t m_a = 0;
    std::uint32_t m_b = 0;
    std::uint32_t m_shift = 0;
};

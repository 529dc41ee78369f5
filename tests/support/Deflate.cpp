// SPDX-License-Identifier: MIT
#include "tests/support/Deflate.h"

#include <zlib.h>

#include <stdexcept>

// Compresses a string with a single zlib call into a buffer sized beforehand; the assertion ties
// the header's plain 15 to zlib's own maximum window.
static_assert(kZlibWindow == MAX_WBITS);

std::string Deflate(const std::string& plain, int window, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound is the worst case for this stream's settings, so one Z_FINISH call has room to end
    // the stream.
    std::string coded(deflateBound(&stream, plain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(coded.data());
    stream.avail_out = static_cast<uInt>(coded.size());
    const int rc = deflate(&stream, Z_FINISH);
    // Cuts off the unused tail of the buffer.
    coded.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return coded;
}

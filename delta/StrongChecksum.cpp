// SPDX-License-Identifier: MIT
#include "delta/StrongChecksum.h"

#include <nettle/md4.h>

// Computes MD4 in one call and SHA-1 over successive pieces, both through nettle contexts that
// must be initialised before the first update.
Md4Digest Md4Of(std::span<const std::uint8_t> bytes) {
    md4_ctx context;
    md4_init(&context);
    md4_update(&context, bytes.size(), bytes.data());
    Md4Digest digest{};
    md4_digest(&context, digest.size(), digest.data());
    return digest;
}

Sha1Stream::Sha1Stream() {
    sha1_init(&m_context);
}

void Sha1Stream::Add(std::span<const std::uint8_t> bytes) {
    sha1_update(&m_context, bytes.size(), bytes.data());
}

Sha1Digest Sha1Stream::Digest() {
    Sha1Digest digest{};
    // nettle also resets the context here, so a later Add starts a new message.
    sha1_digest(&m_context, digest.size(), digest.data());
    return digest;
}

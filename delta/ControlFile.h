// SPDX-License-Identifier: MIT
#pragma once

#include "delta/SpillFile.h"
#include "delta/StrongChecksum.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the control file keeps of each block: how many consecutive blocks a
// match needs, and how many bytes of the weak and of the strong checksum.
struct HashLengths {
    int seqMatches = 1;
    int rsumBytes = 4;
    int checksumBytes = kMd4Size;
};

// The blocks of the file the control file describes, each as the file
// stores it: the weak checksum's last rsumBytes bytes (big-endian, a before
// b) and the MD4's first checksumBytes bytes. The records stay packed,
// rsumBytes + checksumBytes bytes a block (8 as zsyncmake writes them for a
// file of 4 GiB), with no object per block: in memory, or for a large table
// in a spill file, written as they arrive, so that memory does not grow
// with the file. The last block may be short; its checksums are those of
// the block padded with zeros.
class BlockTable {
public:
    BlockTable() = default;
    // With spill, the records go to that file rather than to memory.
    BlockTable(std::int64_t fileLength, std::uint32_t blockSize, HashLengths lengths,
               std::unique_ptr<SpillFile> spill = nullptr);

    std::int64_t FileLength() const { return m_fileLength; }
    std::uint32_t BlockSize() const { return m_blockSize; }
    std::uint32_t BlockCount() const { return m_blockCount; }
    const HashLengths& Lengths() const { return m_lengths; }
    std::size_t RecordSize() const { return m_recordSize; }
    std::int64_t BlockOffset(std::uint32_t block) const {
        return static_cast<std::int64_t>(block) * m_blockSize;
    }
    // The bytes of the file in the block: BlockSize but for a short last one.
    std::uint32_t BlockLength(std::uint32_t block) const;

    // The mask that cuts a computed weak checksum (RollingChecksum::Value)
    // to the bytes stored.
    std::uint32_t WeakMask() const { return m_weakMask; }
    // What one record holds, the record given as its bytes.
    std::uint32_t WeakOf(const std::uint8_t* record) const;
    bool SameStrong(const std::uint8_t* record, const Md4Digest& digest) const {
        const std::uint8_t* stored = record + m_lengths.rsumBytes;
        return std::equal(stored, stored + m_lengths.checksumBytes, digest.begin());
    }

    // The records of count blocks from first, into out (count * RecordSize
    // bytes). Throws DeltaRefused when the spill file cannot be read.
    void ReadRecords(std::uint32_t first, std::uint32_t count, std::uint8_t* out) const;
    // All records where they lie in memory; null when they were spilled.
    const std::uint8_t* HeldRecords() const { return m_spill ? nullptr : m_records.data(); }
    // The spill file, or null; past the records (SpilledBytes) it is free
    // for the index over them.
    const SpillFile* Spill() const { return m_spill.get(); }
    std::int64_t SpilledBytes() const { return static_cast<std::int64_t>(m_tableBytes); }

    // One block's checksums, each read on its own: for checks, not for scans.
    std::uint32_t WeakChecksum(std::uint32_t block) const;
    std::vector<std::uint8_t> StrongChecksum(std::uint32_t block) const;

    // The records still to come, as the control file has them.
    std::size_t MissingRecordBytes() const { return m_tableBytes - m_received; }
    // Throws DeltaRefused, also when the spill file cannot be written.
    void AppendRecordBytes(std::span<const std::uint8_t> bytes);

    // Heap bytes the table holds.
    std::size_t MemoryBytes() const { return m_records.capacity(); }

private:
    void FlushSpill();

    std::int64_t m_fileLength = 0;
    std::uint32_t m_blockSize = 0;
    std::uint32_t m_blockCount = 0;
    HashLengths m_lengths;
    std::size_t m_recordSize = 0;
    std::size_t m_tableBytes = 0;
    std::size_t m_received = 0;
    std::uint32_t m_weakMask = 0;
    // The records, or with a spill file those not written to it yet.
    std::vector<std::uint8_t> m_records;
    std::unique_ptr<SpillFile> m_spill;
};

// Where a large block table goes: a spill file in folder (a descriptor; -1
// keeps every table in memory) once it takes more than fromTableBytes.
struct SpillPlace {
    static constexpr std::size_t kDefaultFromTableBytes = 1024 * 1024;
    int folder = -1;
    std::size_t fromTableBytes = kDefaultFromTableBytes;
};

// A control file of the format zsyncmake writes ("zsync: 0.6.2"): a header
// of "Name: value" lines, each ended by a line feed, an empty line, then the
// block table. Only a plain file's: the variant zsyncmake writes for a gzip
// file (its Z- headers and Recompress) is refused.
struct ControlFile {
    std::string version;
    std::string fileName;  // Filename, as the publisher gave it; not used for a path
    std::string mtime;
    std::vector<std::string> urls;
    Sha1Digest sha1{};
    BlockTable table;

    std::int64_t Length() const { return table.FileLength(); }
};

// Reads a control file as it arrives, and refuses (DeltaRefused, with the
// reason) as soon as the bytes cannot be one: a page that is no control file
// is refused at its first bytes, a table larger than the limits before any
// of it is stored.
class ControlFileReader {
public:
    static constexpr std::size_t kMaxHeaderSize = 64 * 1024;
    static constexpr std::uint32_t kMinBlockSize = 64;
    static constexpr std::uint32_t kMaxBlockSize = 1024 * 1024;
    // 2^24 blocks: 64 GiB in zsyncmake's 4 KiB blocks.
    static constexpr std::uint32_t kMaxBlocks = 1U << 24;
    static constexpr std::size_t kMaxTableBytes = 128 * 1024 * 1024;

    explicit ControlFileReader(SpillPlace spill = {}) : m_spill(spill) {}

    // Throws DeltaRefused.
    void Feed(std::span<const char> bytes);
    // The control file, once all of it has been fed. Throws DeltaRefused
    // when it ended short.
    ControlFile Finish();

private:
    void TakeHeaderLine(std::string_view line);
    void TakeField(std::string_view name, std::string_view value);
    void EndHeader();

    SpillPlace m_spill;
    ControlFile m_file;
    std::string m_line;
    std::size_t m_headerBytes = 0;
    bool m_headerDone = false;
    bool m_finished = false;
    // Fields seen, and what they said, until the table is laid out.
    std::vector<std::string> m_seen;
    std::vector<std::string> m_safe;
    std::int64_t m_length = -1;
    std::int64_t m_blockSize = -1;
    HashLengths m_lengths;
    bool m_haveLengths = false;
    bool m_haveSha1 = false;
};

// The whole control file in one piece. Throws DeltaRefused.
ControlFile ParseControlFile(std::string_view bytes, SpillPlace spill = {});

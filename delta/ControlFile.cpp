// SPDX-License-Identifier: MIT
#include "delta/ControlFile.h"

#include "delta/DeltaRefused.h"

#include <algorithm>
#include <charconv>

namespace {

// Turns the bytes of a control file, fed in pieces of any size, into a ControlFile. Feed gathers
// the header's lines, and TakeHeaderLine and TakeField check and keep each one's value; the empty
// line leads to EndHeader, which judges the sizes together and lays out the block table. From then
// on the bytes go to the table unparsed, which keeps them in memory or writes them to its spill
// file in chunks. Finish hands the result out once, and only when no record byte is missing.
constexpr std::string_view kMagic = "zsync: ";
constexpr std::size_t kFirstReserve = 64 * 1024;
constexpr std::size_t kSpillChunk = 64 * 1024;

[[noreturn]] void Refuse(const std::string& reason) {
    throw DeltaRefused("control file: " + reason);
}

std::int64_t DecimalField(std::string_view name, std::string_view value) {
    std::int64_t number = 0;
    const auto* end = value.data() + value.size();
    const auto [at, error] = std::from_chars(value.data(), end, number);
    // from_chars would take a leading minus, so the first character must be a digit. The result is
    // thus never negative, which leaves -1 free to mean a field not given. Trailing text and
    // overflow are refused too.
    if (value.empty() || value.front() < '0' || value.front() > '9' || error != std::errc() || at != end)
        Refuse(std::string(name) + " is not a number: \"" + std::string(value) + "\"");
    return number;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsVersion(std::string_view version) {
    if (version.empty() || version.front() == '.' || version.back() == '.')
        return false;
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Names whose value may be given once only.
bool IsSingle(std::string_view name) {
    return name == "zsync" || name == "Filename" || name == "MTime" || name == "Blocksize" ||
           name == "Length" || name == "Hash-Lengths" || name == "SHA-1" || name == "Safe";
}

}  // namespace

BlockTable::BlockTable(std::int64_t fileLength, std::uint32_t blockSize, HashLengths lengths,
                       std::unique_ptr<SpillFile> spill)
    : m_fileLength(fileLength), m_blockSize(blockSize), m_lengths(lengths), m_spill(std::move(spill)) {
    // Rounds up for a short last block: 10000 bytes in blocks of 4096 give 14095 / 4096 = 3.
    // EndHeader has bounded the count before, so the sum and the cast fit.
    m_blockCount = static_cast<std::uint32_t>((fileLength + blockSize - 1) / blockSize);
    m_recordSize =
        static_cast<std::size_t>(lengths.rsumBytes) + static_cast<std::size_t>(lengths.checksumBytes);
    m_tableBytes = m_recordSize * m_blockCount;
    // Two bytes give 0xffff. Four are a case of their own, since shifting a 32-bit value by 32 is
    // undefined.
    m_weakMask = lengths.rsumBytes >= 4 ? 0xffffffffU : (1U << (8 * lengths.rsumBytes)) - 1;
}

std::uint32_t BlockTable::BlockLength(std::uint32_t block) const {
    const std::int64_t rest = m_fileLength - BlockOffset(block);
    // Of 10000 bytes in blocks of 4096, block 2 starts at 8192 and has 1808 left.
    return rest < m_blockSize ? static_cast<std::uint32_t>(rest) : m_blockSize;
}

std::uint32_t BlockTable::WeakOf(const std::uint8_t* record) const {
    std::uint32_t value = 0;
    // The first byte ends up highest: 0x12 0x34 gives 0x1234, which compares with a computed sum
    // cut by WeakMask.
    for (int at = 0; at < m_lengths.rsumBytes; ++at)
        value = (value << 8) | record[at];
    return value;
}

void BlockTable::ReadRecords(std::uint32_t first, std::uint32_t count, std::uint8_t* out) const {
    const std::size_t offset = static_cast<std::size_t>(first) * m_recordSize;
    const std::size_t size = static_cast<std::size_t>(count) * m_recordSize;
    // Bytes still gathered in m_records are not looked at here, so a spilled table can be read in
    // full only after its last chunk was flushed.
    if (m_spill)
        m_spill->Read(static_cast<std::int64_t>(offset), {out, size});
    else
        std::copy_n(m_records.data() + offset, size, out);
}

std::uint32_t BlockTable::WeakChecksum(std::uint32_t block) const {
    std::vector<std::uint8_t> record(m_recordSize);
    ReadRecords(block, 1, record.data());
    return WeakOf(record.data());
}

std::vector<std::uint8_t> BlockTable::StrongChecksum(std::uint32_t block) const {
    std::vector<std::uint8_t> record(m_recordSize);
    ReadRecords(block, 1, record.data());
    record.erase(record.begin(), record.begin() + m_lengths.rsumBytes);
    return record;
}

void BlockTable::AppendRecordBytes(std::span<const std::uint8_t> bytes) {
    // Checked before anything is stored, so m_received never passes m_tableBytes and
    // MissingRecordBytes cannot wrap around.
    if (bytes.size() > MissingRecordBytes())
        Refuse("more block checksums than the file's " + std::to_string(m_blockCount) + " blocks");
    if (m_spill) {
        // Gathered to a fixed size, so the file takes few large writes.
        while (!bytes.empty()) {
            if (m_records.capacity() == 0)
                m_records.reserve(kSpillChunk);
            // Takes no more than fills the chunk, so the buffer stays within its first
            // reservation; the clear in FlushSpill keeps that capacity for the next chunk.
            const std::size_t take = std::min(bytes.size(), kSpillChunk - m_records.size());
            m_records.insert(m_records.end(), bytes.begin(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            // Counted before the flush, because FlushSpill works out its place in the file from
            // m_received.
            m_received += take;
            if (m_records.size() == kSpillChunk)
                FlushSpill();
        }
        // The last chunk is seldom full, so the table's end has to flush it. The swap then gives
        // the buffer's memory back, which clear alone would not.
        if (MissingRecordBytes() == 0) {
            FlushSpill();
            std::vector<std::uint8_t>().swap(m_records);
        }
        return;
    }
    m_received += bytes.size();
    // The table grows with what arrived, never past its size: a header that
    // announces a large table costs nothing until the table comes.
    const std::size_t needed = m_records.size() + bytes.size();
    // Doubles from 64 KiB up to the table's size: with 64 KiB reserved and 70000 bytes needed, it
    // reserves 128 KiB, or the whole table if that is less. The cap is never below needed, as the
    // check at the top saw to that.
    if (needed > m_records.capacity())
        m_records.reserve(
            std::min(m_tableBytes, std::max({needed, 2 * m_records.capacity(), kFirstReserve})));
    m_records.insert(m_records.end(), bytes.begin(), bytes.end());
}

void BlockTable::FlushSpill() {
    // The gathered bytes are the last ones received, so they start that far back: with 131072
    // received and 65536 gathered, they go to offset 65536.
    m_spill->Write(static_cast<std::int64_t>(m_received - m_records.size()), m_records);
    m_records.clear();
}

void ControlFileReader::Feed(std::span<const char> bytes) {
    // The header is read byte by byte, since a line, or the header's end, may fall anywhere within
    // a piece; m_line carries an unfinished line over to the next call.
    while (!bytes.empty() && !m_headerDone) {
        const char c = bytes.front();
        bytes = bytes.subspan(1);
        // Refused at the first byte that a control file could not start with.
        if (m_headerBytes < kMagic.size() && c != kMagic[m_headerBytes])
            Refuse("it does not start with \"zsync: \"");
        // Line feeds count as well, so the limit is for the whole header and also bounds m_line
        // and the lists of names.
        if (++m_headerBytes > kMaxHeaderSize)
            Refuse("its header is longer than " + std::to_string(kMaxHeaderSize) + " bytes");
        if (c != '\n') {
            if (c == '\0' || c == '\r')
                Refuse("its header holds a NUL or a carriage return");
            m_line += c;
            continue;
        }
        // A line feed right after another ends the header. What is left of this piece is already
        // block table and goes to AppendRecordBytes below.
        if (m_line.empty()) {
            EndHeader();
            break;
        }
        TakeHeaderLine(m_line);
        m_line.clear();
    }
    if (!bytes.empty())
        m_file.table.AppendRecordBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void ControlFileReader::TakeHeaderLine(std::string_view line) {
    // The first colon splits the line, so a value such as a URL may hold more of them.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        Refuse("a header line is not \"Name: value\": \"" + std::string(line) + "\"");
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    // Blanks at the end stay in the value, so a number followed by one is refused.
    while (value.starts_with(' '))
        value.remove_prefix(1);
    if (m_seen.empty() && name != "zsync")
        Refuse("it does not start with \"zsync: \"");
    if (IsSingle(name) && std::find(m_seen.begin(), m_seen.end(), name) != m_seen.end())
        Refuse(std::string(name) + " is given twice");
    // Kept as a copy, since name points into m_line, which Feed clears after this line.
    m_seen.emplace_back(name);
    TakeField(name, value);
}

void ControlFileReader::TakeField(std::string_view name, std::string_view value) {
    if (name == "zsync") {
        if (!IsVersion(value))
            Refuse("the version \"" + std::string(value) + "\" is not a version");
        m_file.version = value;
    } else if (name == "Filename") {
        m_file.fileName = value;
    } else if (name == "MTime") {
        m_file.mtime = value;
    } else if (name == "URL") {
        if (value.empty())
            Refuse("a URL is empty");
        m_file.urls.emplace_back(value);
    } else if (name == "Blocksize") {
        m_blockSize = DecimalField(name, value);
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3000 &
        // 2999 is not.
        if (m_blockSize < kMinBlockSize || m_blockSize > kMaxBlockSize ||
            (m_blockSize & (m_blockSize - 1)) != 0)
            Refuse("Blocksize " + std::string(value) + " is not a power of two from " +
                   std::to_string(kMinBlockSize) + " to " + std::to_string(kMaxBlockSize));
    } else if (name == "Length") {
        m_length = DecimalField(name, value);
    } else if (name == "Hash-Lengths") {
        const auto first = value.find(',');
        // A missing first comma makes second npos as well, so one check covers both. A third comma
        // would end up in the last number, where DecimalField refuses it.
        const auto second = first == std::string_view::npos ? first : value.find(',', first + 1);
        if (second == std::string_view::npos)
            Refuse("Hash-Lengths is not three numbers: \"" + std::string(value) + "\"");
        const auto seq = DecimalField(name, value.substr(0, first));
        const auto rsum = DecimalField(name, value.substr(first + 1, second - first - 1));
        const auto checksum = DecimalField(name, value.substr(second + 1));
        if (seq < 1 || seq > 2 || rsum < 1 || rsum > 4 || checksum < 3 ||
            checksum > static_cast<int>(kMd4Size))
            Refuse("Hash-Lengths " + std::string(value) + " is out of range (1-2, 1-4, 3-16)");
        // "2,2,5" asks for two blocks in a row and stores 2 + 5 = 7 bytes a block.
        m_lengths = {static_cast<int>(seq), static_cast<int>(rsum), static_cast<int>(checksum)};
        m_haveLengths = true;
    } else if (name == "SHA-1") {
        // With the size settled first, the loop can index both digits of each byte without a check
        // of its own.
        if (value.size() != 2 * kSha1Size)
            Refuse("SHA-1 is not 40 hexadecimal digits");
        for (std::size_t at = 0; at < kSha1Size; ++at) {
            const int high = HexDigit(value[2 * at]);
            const int low = HexDigit(value[2 * at + 1]);
            if (high < 0 || low < 0)
                Refuse("SHA-1 is not 40 hexadecimal digits");
            m_file.sha1[at] = static_cast<std::uint8_t>(high * 16 + low);
        }
        m_haveSha1 = true;
    } else if (name == "Safe") {
        // Names of fields that a reader which does not know them may skip.
        std::size_t at = 0;
        while (at < value.size()) {
            // The last name has no space after it, so the value's end stands in for one. Doubled
            // spaces give empty names, which are left out.
            const auto space = std::min(value.find(' ', at), value.size());
            if (space > at)
                m_safe.emplace_back(value.substr(at, space - at));
            at = space + 1;
        }
    } else if (name.starts_with("Z-") || name == "Recompress") {
        // Comes before the look at m_safe, so a Safe line cannot let these fields through.
        Refuse("it describes the content of a compressed file (" + std::string(name) +
               "); make it with zsyncmake -Z or from the plain file");
    } else if (std::find(m_safe.begin(), m_safe.end(), name) == m_safe.end()) {
        // Each field is judged as it comes, so a Safe line counts only for the fields after it.
        Refuse("unknown field \"" + std::string(name) + "\"");
    }
}

void ControlFileReader::EndHeader() {
    // Filename, MTime and URL may be missing. A Length of 0 is accepted and gives a table of no
    // blocks, complete at once.
    if (m_blockSize < 0 || m_length < 0 || !m_haveLengths || !m_haveSha1)
        Refuse("Blocksize, Length, Hash-Lengths or SHA-1 is missing");
    // Divides first rather than adding the block size, as Length may be close to the largest
    // 64-bit number and the sum would overflow.
    const std::int64_t blocks = m_length / m_blockSize + (m_length % m_blockSize != 0 ? 1 : 0);
    if (blocks > kMaxBlocks)
        Refuse("Length " + std::to_string(m_length) + " in blocks of " + std::to_string(m_blockSize) +
               " is more than " + std::to_string(kMaxBlocks) + " blocks");
    const std::int64_t recordSize = std::int64_t{m_lengths.rsumBytes} + m_lengths.checksumBytes;
    // The product cannot overflow: at most 2^24 blocks of 4 + 16 bytes. With 8 bytes a block, 2^24
    // blocks come to exactly 128 MiB and still pass.
    if (blocks * recordSize > static_cast<std::int64_t>(kMaxTableBytes))
        Refuse("its block table would take more than " + std::to_string(kMaxTableBytes) + " bytes");
    // A file system that takes no unnamed file leaves the table in memory.
    std::unique_ptr<SpillFile> spill;
    if (m_spill.folder >= 0 && static_cast<std::size_t>(blocks * recordSize) > m_spill.fromTableBytes)
        spill = SpillFile::Open(m_spill.folder);
    m_file.table = BlockTable(m_length, static_cast<std::uint32_t>(m_blockSize), m_lengths, std::move(spill));
    m_headerDone = true;
}

ControlFile ControlFileReader::Finish() {
    // Looked at first, because after one success m_file has been moved from and its fields say
    // nothing reliable.
    if (m_finished)
        Refuse("read twice");
    if (!m_headerDone)
        Refuse("it ends within its header");
    if (m_file.table.MissingRecordBytes() != 0)
        Refuse("its block table ends " + std::to_string(m_file.table.MissingRecordBytes()) +
               " bytes short of the file's " + std::to_string(m_file.table.BlockCount()) + " blocks");
    m_finished = true;
    return std::move(m_file);
}

ControlFile ParseControlFile(std::string_view bytes, SpillPlace spill) {
    ControlFileReader reader(spill);
    reader.Feed(bytes);
    return reader.Finish();
}

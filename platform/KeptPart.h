// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The part of a download that arrived before the download was cut, kept
// beside its local file so that a later run asks only for the rest. It is a
// hidden file ".<name>.partial", private (0600) and ours alone; a name too
// long for that (over 246 bytes) is cut to its first 229 bytes and followed
// by the first 16 hex digits of the SHA-256 digest of the whole name:
// ".<cut name>.<digest>.partial", so that two names never share a part. The
// bytes received are followed by a trailer that holds the whole name of the
// file (in hex, so that no name can make a line of its own), the answer's
// validator and the full length, so nothing else (an xattr, a second file)
// has to survive with it. A file under that name is used only when it is a
// regular file of our uid with mode 0600, one link and a whole trailer that
// names exactly its file; a trailer of the first kind (NVPART1), which named
// none, only where the name was never cut. It is removed only when it is
// such a file and its trailer names its file, or, its trailer broken, it
// carries our mark naming that file (OwnMark.h); one that names another
// file is left to the sweep of stale parts.

// What is known of a kept part.
struct KeptPart {
    std::int64_t length = 0;      // bytes of the file kept
    std::int64_t fullLength = 0;  // of the whole file
    std::string etag;             // the answer's, "" without one
    std::string lastModified;     // the answer's, "" without one
    bool byEtag = false;          // the ETag, else the Last-Modified, is the validator sent back
    // The If-Range value: the validator named by byEtag.
    const std::string& Validator() const { return byEtag ? etag : lastModified; }
};

// The part is given up after this long.
inline constexpr std::chrono::hours kKeptPartLifetime{7 * 24};
// Less than this is not worth keeping.
inline constexpr std::int64_t kKeptPartMinimum = 1024 * 1024;

// ".<name>.partial", or ".<cut name>.<digest>.partial" for a name too long
// for that, so that the whole stays within NAME_MAX.
std::string KeptPartNameFor(const std::string& name);
// Whether entry could be a name KeptPartNameFor made.
bool MayBeKeptPartName(const std::string& entry);

// The kept part of the file called name in folder, opened for writing and
// read; nothing when there is none or it may not be used. One that is
// name's but broken or older than kKeptPartLifetime is removed; one whose
// trailer names another file stays. The trailer is left
// in place: the caller cuts the file back to part.length before it writes.
std::optional<KeptPart> OpenKeptPart(int folder, const std::string& name, UniqueFd* file);

// Removes the kept part of the file called name in folder when it is ours.
void RemoveKeptPart(int folder, const std::string& name);

// Removes the kept parts in folder whose file is not among listed (the
// names of the files the list names there), and those older than
// kKeptPartLifetime. Only parts with a whole trailer go, and of those that
// name their file only the ones kept under that file's part name. A part
// whose trailer names the list it was kept for (the working folder, by
// device and inode) goes before its time only in a run of that list: a
// folder that several lists share keeps each list's parts.
void RemoveStaleKeptParts(int folder, const std::set<std::string>& listed);

// The trailer that follows the kept bytes of the file called name.
std::string KeptPartTrailer(const KeptPart& part, const std::string& name);

// A part as its trailer describes it: the name of its file is known for a
// trailer that names one, nothing for one of the first kind.
struct StoredKeptPart {
    KeptPart part;
    std::optional<std::string> name;
    std::optional<std::string> list;  // the list whose run kept it, when the trailer says
};

// The trailer at the end of a part's file of fileSize bytes, read from tail,
// the file's last bytes (all of the trailer, or the trailer is not whole);
// nothing when it is not whole or describes no part worth keeping.
std::optional<StoredKeptPart> ParseKeptPartTrailer(std::string_view tail, std::int64_t fileSize);

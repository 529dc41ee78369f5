#pragma once

#include <string>

// Moves the closed staging file onto the local path in one atomic step, so
// the local file is at every moment either its old or its new version.
// Across file systems the staging file is first copied beside the path.
// Failures raise CFileException naming no file: a missing folder is a bad
// path; a directory or a read-only local file is access denied, and the
// local file is then left as it was.
void ReplaceLocalFile(const std::string& stagingName, const std::string& localPath);

// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

// Whether no one but the owner of the file or folder open as fd (O_PATH
// will do) may write to it, judged by its mode and, where it has one, its
// access ACL: a write grant to a named user other than the owner, to its
// group or a named group, or to others makes it writable by someone else,
// as far as the ACL's mask lets the grant through. A group counts as the
// owner when it is the owner's private group (as pam_umask's usergroups has
// it). An ACL that cannot be read where the mode lets a grant through is
// taken to grant it. status is fd's.
bool OnlyOwnerMayWrite(int fd, const struct stat& status);

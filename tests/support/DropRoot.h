// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

// The user and group nobody.
inline constexpr uid_t kNobody = 65534;

// In a child process about to exec or do its work: gives up root for user
// and group id, supplementary groups included, as `setpriv --reuid --regid
// --clear-groups` would, so that permissions refuse it as they refuse an
// ordinary user. Returns false when that failed; does nothing and returns
// true when not root.
bool DropRootInChild(uid_t id = kNobody);

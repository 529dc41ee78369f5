// SPDX-License-Identifier: MIT
#include "tests/support/DropRoot.h"

#include <grp.h>
#include <unistd.h>

bool DropRootInChild(uid_t id) {
    if (::geteuid() != 0)
        return true;
    // Groups first: once the uid is gone, so is the right to change them.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 && ::setresuid(id, id, id) == 0;
}

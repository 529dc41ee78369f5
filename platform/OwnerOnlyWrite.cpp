// SPDX-License-Identifier: MIT
#include "platform/OwnerOnlyWrite.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Whether the group gid is the private group of user uid: the user's
// primary group, named as the user, with no other listed member.
bool IsPrivateGroupOf(gid_t gid, uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* userFound = nullptr;
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size() / 2, &userFound) != 0 || !userFound ||
        user.pw_gid != gid)
        return false;
    struct group group {};
    struct group* groupFound = nullptr;
    if (::getgrgid_r(gid, &group, buffer.data() + buffer.size() / 2, buffer.size() / 2, &groupFound) != 0 ||
        !groupFound || std::strcmp(group.gr_name, user.pw_name) != 0)
        return false;
    for (char** member = group.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    return true;
}

struct FreeAcl {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, FreeAcl>;

// The access ACL of fd; an O_PATH descriptor takes no xattr calls, so that
// one is read through its /proc link, which names the same file. errno
// tells a failure: ENOTSUP where the file system has no ACLs.
AclPtr AccessAclOf(int fd) {
    AclPtr acl(::acl_get_fd(fd));
    if (!acl && errno == EBADF)
        acl.reset(::acl_get_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), ACL_TYPE_ACCESS));
    return acl;
}

bool GrantsWrite(acl_entry_t entry) {
    acl_permset_t permissions = nullptr;
    return ::acl_get_permset(entry, &permissions) != 0 || ::acl_get_perm(permissions, ACL_WRITE) != 0;
}

// An ACL whose mask lets write through (the mode's group bits say so):
// whether any entry grants it to someone but the owner.
bool AclGrantsOnlyOwner(acl_t acl, const struct stat& status) {
    acl_entry_t entry = nullptr;
    for (int got = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); got == 1;
         got = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0)
            return false;
        if (tag == ACL_USER_OBJ || tag == ACL_MASK || !GrantsWrite(entry))
            continue;
        const auto* qualifier = static_cast<const id_t*>(::acl_get_qualifier(entry));
        const bool owner = (tag == ACL_USER && qualifier && *qualifier == status.st_uid) ||
                           (tag == ACL_GROUP && qualifier && IsPrivateGroupOf(*qualifier, status.st_uid)) ||
                           (tag == ACL_GROUP_OBJ && IsPrivateGroupOf(status.st_gid, status.st_uid));
        if (qualifier)
            ::acl_free(const_cast<id_t*>(qualifier));
        if (!owner)
            return false;
    }
    return true;
}

}  // namespace

bool OnlyOwnerMayWrite(int fd, const struct stat& status) {
    if ((status.st_mode & S_IWOTH) != 0)
        return false;
    // With an ACL the group bits are its mask: without write there, no
    // entry but the owner's and others' grants it.
    if ((status.st_mode & S_IWGRP) == 0)
        return true;
    const AclPtr acl = AccessAclOf(fd);
    if (!acl)
        return errno == ENOTSUP && IsPrivateGroupOf(status.st_gid, status.st_uid);
    return AclGrantsOnlyOwner(acl.get(), status);
}

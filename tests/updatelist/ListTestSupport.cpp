// SPDX-License-Identifier: MIT
#include "tests/updatelist/ListTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iomanip>
#include <stdexcept>

#include "tests/support/DropRoot.h"

// Support for the list tests: plain-text copies of a list's items to compare and print, a way to
// add items without a file, a lock as another process would hold it, and a child process without
// root's rights. std::quoted makes tabs' neighbours and empty texts visible in failures, and
// doubles backslashes.
std::ostream& operator<<(std::ostream& out, const ItemText& item) {
    return out << "{" << std::quoted(item.path) << ", " << std::quoted(item.date) << "}";
}

std::vector<ItemText> ItemsOf(const CUpdateList& list) {
    std::vector<ItemText> items;
    for (const auto& item : list.m_items)
        items.push_back({item->m_strPath, item->m_strDate});
    return items;
}

void AddItem(CUpdateList& list, const std::string& path, const std::string& date) {
    auto item = std::make_unique<CUpdateItem>();
    item->m_strPath = path;
    item->m_strDate = date;
    list.m_items.push_back(std::move(item));
}

// A flock belongs to the open file description, so this separate open conflicts even within one
// process. LOCK_NB throws instead of waiting.
ForeignLock::ForeignLock(const std::filesystem::path& file)
    : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("cannot lock " + file.string());
}

ForeignLock::~ForeignLock() {
    ::close(m_fd);
}

int RunUnprivileged(const std::filesystem::path& folder, const std::function<int()>& body) {
    const bool root = ::geteuid() == 0;
    if (root && ::chown(folder.c_str(), kNobody, kNobody) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, so it runs none of the parent's exit handlers. Status
        // 126 means that dropping root failed.
        if (!DropRootInChild())
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    // A failed fork is tested first, because waitpid with -1 would wait for any child.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    // Only the low 8 bits of body's result arrive, so it should lie in 0 to 255.
    return WEXITSTATUS(status);
}

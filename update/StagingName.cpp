#include "update/StagingName.h"

#include "http/UrlSplit.h"
#include "updatelist/UpdateList.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    return !ea && !eb && ca == cb;
}

}  // namespace

std::string StagingNameFor(const std::string& localPath) {
    const std::string name = FileNamePart(localPath);
    // Neither the local file nor the list file may be written over before
    // the download is complete.
    if (name.empty() || (!SameFile(name, localPath) && !SameFile(name, CUpdateList::kFileName)))
        return name;
    return name + ".download";
}

// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// An exclusive flock on a folder, through a descriptor of the folder itself,
// so no file is created for it and a killed holder leaves nothing behind.
// Held from a successful TryLock until the owner goes.
class CFolderLock {
public:
    // Opens the folder; a failure is a file error from errno naming reportName.
    CFolderLock(const std::string& folder, const std::string& reportName);

    // Takes the lock without waiting: false while another open of the folder
    // holds it. Any other failure is a file error naming reportName.
    bool TryLock();

private:
    std::string m_reportName;
    UniqueFd m_fd;
};

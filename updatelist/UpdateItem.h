// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// One entry of the update list: a local file and the date text of its copy.
class CUpdateItem {
public:
    std::string m_strPath;  // local path, exactly as in the item line
    std::string m_strDate;  // date text sent as If-Modified-Since; may be empty
};

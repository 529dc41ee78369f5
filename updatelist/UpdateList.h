// SPDX-License-Identifier: MIT
#pragma once

#include "updatelist/UpdateItem.h"

#include <memory>
#include <string>
#include <vector>

class IUpdateLog;

// The update list file norvane.ini in the working directory, and its contents
// in memory. Items are owned here and deleted only by the destructor.
class CUpdateList {
public:
    static constexpr const char* kFileName = "norvane.ini";

    explicit CUpdateList(IUpdateLog& log) : m_log(log) {}
    CUpdateList(const CUpdateList&) = delete;
    CUpdateList& operator=(const CUpdateList&) = delete;

    // Fills m_strBaseURL and m_items from the file. On failure it has logged
    // one line and returns false; m_items is then empty.
    bool LoadUpdateList();

    // Rewrites the file from memory. On failure it has logged one line and
    // returns false, and the old file stays whole. A failure of the final
    // close is not handled here: it leaves as a CFileException (disk full).
    bool SaveUpdateList();

    std::string m_strBaseURL;
    std::vector<std::unique_ptr<CUpdateItem>> m_items;

private:
    IUpdateLog& m_log;
    std::string m_savedText;  // the text of the last save; its storage is reused
};

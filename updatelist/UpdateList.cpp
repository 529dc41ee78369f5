// SPDX-License-Identifier: MIT
#include "updatelist/UpdateList.h"

#include "failure/FailureReport.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileReader.h"
#include "updatelist/ListFileWriter.h"
#include "updatelist/ListText.h"

#include <optional>

bool CUpdateList::LoadUpdateList() {
    m_items.clear();
    try {
        CListFileReader file(kFileName);
        CListLineReader lines([&file](char* buffer, std::size_t size) { return file.Read(buffer, size); });
        // Taken over only when the whole file was read: a list missing lines
        // that were never read must not be saved later.
        std::string baseUrl;
        UpdateItems items;
        ReadListLines(lines, baseUrl, items, [](const std::string& path) { return GetFileDateText(path); });
        m_strBaseURL = std::move(baseUrl);
        m_items = std::move(items);
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    return true;
}

bool CUpdateList::SaveUpdateList() {
    std::optional<CListFileWriter> file;
    try {
        file.emplace(kFileName);
        // Built whole and handed over at once: a save comes after every
        // replaced file, so its cost must not be paid per line.
        BuildListFileText(m_strBaseURL, m_items, m_savedText);
        file->Write(m_savedText);
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    // A failure here is the caller's to report.
    file->Close();
    return true;
}

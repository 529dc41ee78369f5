// SPDX-License-Identifier: MIT
// The user's own hidden files beside a local file and the list, named as the
// program's temporary files once were (".NAME." and six letters or digits):
// a run that replaces the file and saves the list never takes them for its
// own leftovers, while what a killed run of the program left there goes.
#include "tests/support/HiddenFiles.h"
#include "tests/support/KilledRunLeftover.h"
#include "tests/support/WorkFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Reply = TestHttpServer::Reply;

class UsersHiddenFilesRunTest : public WorkFolderTest {};

TEST_F(UsersHiddenFilesRunTest, StayByteForByteWhileKilledRunsLeftoversGo) {
    const std::map<std::string, std::string> users = {
        {".A.backup", "the user's backup of A\n"},
        {".A.Before", "A as it was before\n"},
        {".norvane.ini.backup", "the user's copy of the list\n"},
    };
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : users) {
        WriteFileBytes(m_dir / name, bytes);
        // Private as the program's own files are: mode bits prove nothing.
        ASSERT_EQ(::chmod((m_dir / name).c_str(), 0600), 0);
        expected.push_back(name);
    }
    WriteFileBytes(m_dir / "A", "old A");
    WriteList({"A\tMon, 10 Jul 2006 19:00:00 GMT"});
    const std::string leftoverOfA = LeaveKilledRunsStagingFile(m_dir.path(), "A");
    const std::string leftoverOfList = LeaveKilledRunsStagingFile(m_dir.path(), CUpdateList::kFileName);
    ASSERT_NE(leftoverOfA, "");
    ASSERT_NE(leftoverOfList, "");
    ASSERT_EQ(HiddenFilesIn(m_dir.path()).size(), users.size() + 2);

    m_server.setHandler(TestHttpServer::ServeFiles({{"/A", {"new A", "Tue, 11 Jul 2006 08:30:00 GMT"}}}));
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");

    EXPECT_EQ(ReadFileBytes(m_dir / "A"), "new A");
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\nA\tTue, 11 Jul 2006 08:30:00 GMT\r\n");
    for (const auto& [name, bytes] : users)
        EXPECT_EQ(ReadFileBytes(m_dir / name), bytes) << name;
    EXPECT_EQ(HiddenFilesIn(m_dir.path()), expected) << "the killed runs' leftovers are gone, nothing else";
}

}  // namespace

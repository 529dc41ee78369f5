// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/PrivateMounts.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <string>
#include <vector>

// Runs under faults in the shared working folder.
class FaultRunTest : public WorkFolderTest {
protected:
    using Reply = TestHttpServer::Reply;
};

// True when any byte is a control byte other than TAB.
bool HoldsControlBytes(const std::string& text);

// Runs args (argv[0] looked up in PATH) with standard output and error
// dropped; its exit status, or -1 when it could not run or was killed.
int Spawn(std::vector<std::string> args);

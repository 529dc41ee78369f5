// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/PrivateMounts.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <string>

// Runs under faults in the shared working folder.
class FaultRunTest : public WorkFolderTest {
protected:
    using Reply = TestHttpServer::Reply;
};

// True when any byte is a control byte other than TAB.
bool HoldsControlBytes(const std::string& text);

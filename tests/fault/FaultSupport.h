// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/PrivateMounts.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <string>

// Runs under faults: the shared working folder with time-outs short enough
// that a stalled server fails its run within the test's time.
class FaultRunTest : public WorkFolderTest {
protected:
    using Reply = TestHttpServer::Reply;

    FaultRunTest();
};

// True when any byte is a control byte other than TAB.
bool HoldsControlBytes(const std::string& text);

// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"

#include <chrono>

class CUpdateList;
class RunEvents;
class RunControl;

// How a run ended. A run that loaded its list ends its log with the
// outcome's line; one that could not load it has logged why and done nothing.
enum class RunOutcome {
    NotLoaded,
    Succeeded,  // "Update completed successfully!"
    Failed,     // "Update completed with one or more errors."
    // "Update completed with one or more errors." too, the run having ended
    // because neither the server nor its proxy could be connected to.
    NotReached,
    // "Update completed with one or more errors." too, the run having given
    // up waiting for another copy in its folder: worth a later try.
    Postponed,
    // "Update completed with one or more errors." too, the user having
    // asked the run to stop ("Aborted by user.").
    Stopped,
};

// How long a run waits for another copy in its folder to finish. The
// timer's run retries a postponed run after 15 minutes; a copy that runs
// longer than this is usually a large download in the window.
inline constexpr std::chrono::minutes kLockWaitLimit{10};

// One update run over the whole list: a conditional GET per item, downloads
// staged beside their local files and renamed onto them, the list
// saved after each replaced file. Reports only through events (RunEvents.h),
// and is serviced and stopped through control. Another copy in the folder is
// waited for at most lockWaitLimit.
RunOutcome OnCheckForUpdates(CUpdateList& list, RunEvents& events, RunControl& control,
                             const HttpSessionOptions& options = HttpSessionOptions(),
                             std::chrono::milliseconds lockWaitLimit = kLockWaitLimit);

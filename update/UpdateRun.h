// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"

class CUpdateList;
class IUpdateWindow;

// How a run ended. A run that loaded its list ends its log with the
// outcome's line; one that could not load it has logged why and done nothing.
enum class RunOutcome {
    NotLoaded,
    Succeeded,  // "Update completed successfully!"
    Failed,     // "Update completed with one or more errors."
    // "Update completed with one or more errors." too, the run having ended
    // because neither the server nor its proxy could be connected to.
    NotReached,
};

// One update run over the whole list: a conditional GET per item, downloads
// staged beside their local files and renamed onto them, the list
// saved after each replaced file. Reports only through the window operations.
RunOutcome OnCheckForUpdates(CUpdateList& list, IUpdateWindow& window,
                             const HttpSessionOptions& options = HttpSessionOptions());

#pragma once

#include "http/HttpOptions.h"

class CUpdateList;
class IUpdateWindow;

// The outcome lines; every run that got its session ends with one of them.
inline constexpr const char* kUpdateSucceeded = "Update completed successfully!";
inline constexpr const char* kUpdateFailed = "Update completed with one or more errors.";

// One update run over the whole list: a conditional GET per item, downloads
// staged beside their local files and renamed onto them, the list
// saved after each replaced file. Reports only through the window operations.
void OnCheckForUpdates(CUpdateList& list, IUpdateWindow& window,
                       const HttpSessionOptions& options = HttpSessionOptions());

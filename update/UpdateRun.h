#pragma once

#include "http/HttpOptions.h"

class CUpdateList;
class IUpdateWindow;

// One update run over the whole list: a conditional GET per item, downloads
// staged in the working directory and moved onto their local paths, the list
// saved after each replaced file. Reports only through the window operations.
void OnCheckForUpdates(CUpdateList& list, IUpdateWindow& window,
                       const HttpSessionOptions& options = HttpSessionOptions());

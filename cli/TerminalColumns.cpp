// SPDX-License-Identifier: MIT
#include "cli/TerminalColumns.h"

#include <sys/ioctl.h>
#include <unistd.h>

int StderrColumns() {
    winsize size{};
    // The ioctl can succeed yet report 0 columns, which counts as unknown too.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

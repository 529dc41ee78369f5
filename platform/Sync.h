// SPDX-License-Identifier: MIT
#pragma once

// Brings a file's data, or a folder's names, to disk. Every sync of the
// program goes through here, so that what a run makes durable, and how a
// failure is reported, is decided in one place. Returns 0 or the errno of
// the failure.
int SyncToDisk(int fd);

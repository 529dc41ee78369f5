// SPDX-License-Identifier: MIT
#pragma once

// The width of the terminal on standard error, asked anew at each call so
// that a resized window is followed; 80 when it cannot be told.
int StderrColumns();

// SPDX-License-Identifier: MIT
#pragma once

#include "update/RunEvents.h"

#include <string>

// The one catalogue of the log's lines: the log pane and standard output
// carry exactly what this makes of a run's events, and nothing else.

// Sets line to the event's log line and returns true; false, line left
// alone, for an event that makes none (progress, hints, the buttons' state,
// a run whose list could not be loaded).
bool LogLineOf(const RunEvent& event, std::string& line);

// SPDX-License-Identifier: MIT
#pragma once

// The request to end the program that "Exit" makes while a run is on the
// stack. Like a posted quit message it stays pending: the dialog honours it
// once the run has returned.
void PostQuitRequest();
// True while a request is pending; it stays pending.
bool QuitRequestPending();
// True when a request was pending; it is cleared.
bool TakeQuitRequest();

// Handles every event already waiting, posted events and deferred deletes
// included, and returns without waiting for a new one: 0 while a request to
// end the program is pending, else 1.
int PumpWaitingMessages();

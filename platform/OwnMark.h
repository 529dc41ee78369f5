// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The proof, in a file itself, that this program made it and for which file:
// an extended attribute, user.norvane, holding "norvane-staging/" and the
// name of the file it was made for (a name never holds '/'). Every new file
// gets it right after its exclusive create, before it has a name where it
// starts unnamed. A name is no proof, as anyone may choose any name, and
// mode bits are none either: what is removed as a killed run's leftover must
// carry this mark naming exactly the file it is found beside. Where the file
// system takes no user attributes the file goes without, and nothing will
// ever prove it ours.

// Marks the file fd as made for the file called name; false when the file
// system refuses, which leaves the file usable but never removable as ours.
bool SetOwnMark(int fd, const std::string& name);
// Whether the file fd carries the mark naming exactly name.
bool HasOwnMarkFor(int fd, const std::string& name);
// Takes the mark off a file that has taken its place.
void ClearOwnMark(int fd);

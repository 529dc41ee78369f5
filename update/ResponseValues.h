#pragma once

#include <cstdint>
#include <string>

// Response header values on their way into the run and the list.

// Content-Length read as a decimal integer: leading white space skipped, an
// optional sign, then digits up to the first other character; 0 without
// digits. Saturates instead of overflowing; a negative length counts as 0.
std::int64_t ParseContentLength(const std::string& text);

// The date text to store for a Last-Modified value. A value holding control
// bytes becomes "": in norvane.ini a Ctrl-Z would end the data and a line
// break would split the line, and sent back it would inject header lines.
std::string DateTextFromLastModified(const std::string& value);

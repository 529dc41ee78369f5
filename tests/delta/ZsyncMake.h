// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Helpers of the delta tests: reproducible file contents, and control files
// made by the publisher's own tool, Debian's zsyncmake.

// size bytes that differ from seed to seed and repeat nowhere within a file.
std::string Bytes(std::size_t size, std::uint32_t seed);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Runs "zsyncmake [-b blockSize] -u NAME -o NAME.zsync NAME" in file's
// folder and returns the control file's bytes; extra options go first.
std::string ZsyncMake(const std::filesystem::path& file, int blockSize = 0,
                      const std::vector<std::string>& extra = {});

// The control file with the header line "name: ..." given value instead;
// an empty value takes the line out.
std::string WithField(const std::string& control, const std::string& name, const std::string& value);

// SPDX-License-Identifier: MIT
#include "tests/delta/ZsyncMake.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

std::string Bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ZsyncMake(const std::filesystem::path& file, int blockSize,
                      const std::vector<std::string>& extra) {
    const std::string name = file.filename().string();
    const std::filesystem::path output = file.parent_path() / (name + ".zsync");
    std::vector<std::string> arguments{"zsyncmake"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (blockSize > 0)
        arguments.insert(arguments.end(), {"-b", std::to_string(blockSize)});
    arguments.insert(arguments.end(), {"-u", name, "-o", output.string(), file.string()});
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // zsyncmake writes what it is given with -z beside the input: in the
    // test's own folder, as the working directory.
    posix_spawn_file_actions_addchdir_np(&actions, file.parent_path().c_str());
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "zsyncmake", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot run zsyncmake");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zsyncmake failed for " + file.string());
    return ReadFile(output);
}

std::string WithField(const std::string& control, const std::string& name, const std::string& value) {
    const auto end = control.find("\n\n");
    std::string header = "\n" + control.substr(0, end + 1);
    const std::string rest = control.substr(end + 1);
    const auto at = header.find("\n" + name + ": ");
    if (at == std::string::npos)
        throw std::runtime_error("no field " + name);
    const auto lineEnd = header.find('\n', at + 1);
    header.replace(at + 1, lineEnd - at, value.empty() ? "" : name + ": " + value + "\n");
    return header.substr(1) + rest;
}

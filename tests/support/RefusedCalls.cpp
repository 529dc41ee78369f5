// SPDX-License-Identifier: MIT
#include "tests/support/RefusedCalls.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>

#ifdef NORVANE_COVERAGE
// The child's counters are its own: cleared at the fork, so the parent's
// counts so far are not written twice, and written before _exit, which would
// drop them.
extern "C" void __gcov_reset(void);
extern "C" void __gcov_dump(void);
#endif

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // no filter written for this architecture
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kLowWord = 0;
#else
constexpr std::uint32_t kLowWord = 4;
#endif

constexpr std::uint32_t kArchAt = offsetof(seccomp_data, arch);
constexpr std::uint32_t kNumberAt = offsetof(seccomp_data, nr);
constexpr std::uint32_t kFirstArgumentAt = offsetof(seccomp_data, args);

sock_filter Load(std::uint32_t offset) {
    return {BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
}

// Goes on with the next instruction when equal, else skips `skip` of them.
sock_filter JumpUnlessEqual(std::uint32_t value, std::uint8_t skip) {
    return {BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
}

// Skips `skip` instructions when equal, else goes on with the next.
sock_filter JumpIfEqual(std::uint32_t value, std::uint8_t skip) {
    return {BPF_JMP | BPF_JEQ | BPF_K, skip, 0, value};
}

sock_filter Return(std::uint32_t action) {
    return {BPF_RET | BPF_K, 0, 0, action};
}

// Lets every call through but the refused ones. Each refused call is one
// block that starts by loading the call's number, so a block that does not
// match skips to the next.
std::vector<sock_filter> FilterFor(const std::vector<RefusedCall>& calls) {
    // Calls of another architecture's numbering (a 32-bit program's) pass.
    std::vector<sock_filter> program = {Load(kArchAt), JumpIfEqual(kArch, 1), Return(SECCOMP_RET_ALLOW)};
    for (const RefusedCall& call : calls) {
        const std::uint32_t refuse =
            SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & SECCOMP_RET_DATA);
        program.push_back(Load(kNumberAt));
        if (!call.firstArgument) {
            program.push_back(JumpUnlessEqual(static_cast<std::uint32_t>(call.number), 1));
        } else {
            const std::uint64_t argument = *call.firstArgument;
            program.push_back(JumpUnlessEqual(static_cast<std::uint32_t>(call.number), 5));
            program.push_back(Load(kFirstArgumentAt + kLowWord));
            program.push_back(JumpUnlessEqual(static_cast<std::uint32_t>(argument), 3));
            program.push_back(Load(kFirstArgumentAt + 4 - kLowWord));
            program.push_back(JumpUnlessEqual(static_cast<std::uint32_t>(argument >> 32), 1));
        }
        program.push_back(Return(refuse));
    }
    program.push_back(Return(SECCOMP_RET_ALLOW));
    return program;
}

// Sends what the child has to say, first a byte for its kind, and ends it.
[[noreturn]] void EndChild(int report, char kind, const std::string& text) {
    std::string message = kind + text;
    const char* data = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t n = ::write(report, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
#ifdef NORVANE_COVERAGE
    __gcov_dump();
#endif
    ::_exit(0);
}

constexpr char kRefusal = 'R';
constexpr char kText = 'T';

void Refuse(int report, const std::vector<RefusedCall>& calls) {
    if (kArch == 0)
        EndChild(report, kRefusal, "no seccomp filter is written for this architecture");
    std::vector<sock_filter> program = FilterFor(calls);
    const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    // Without the right to raise privileges, a filter needs no privilege itself.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0)
        EndChild(report, kRefusal, std::string("no seccomp filter: ") + std::strerror(errno));
}

}  // namespace

ChildOutcome RunInChild(const std::function<std::string(const RefuseCalls&)>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {"", std::string("no pipe: ") + std::strerror(errno)};
    const pid_t pid = ::fork();
    if (pid == 0) {
#ifdef NORVANE_COVERAGE
        __gcov_reset();
#endif
        ::close(pipeFds[0]);
        const int report = pipeFds[1];
        std::string text;
        try {
            text = body([report](const std::vector<RefusedCall>& calls) { Refuse(report, calls); });
        } catch (const std::exception& e) {
            text = std::string("the body threw: ") + e.what();
        } catch (...) {
            text = "the body threw";
        }
        EndChild(report, kText, text);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (pid < 0)
        return {"", std::string("no child: ") + std::strerror(errno)};
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return {"", std::string("the child was lost: ") + std::strerror(errno)};
    if (WIFSIGNALED(status))
        return {"", "the child was killed by signal " + std::to_string(WTERMSIG(status))};
    if (message.empty())
        return {"", "the child ended without a report, exit status " + std::to_string(WEXITSTATUS(status))};
    if (message[0] == kRefusal)
        return {message.substr(1), ""};
    return {"", message.substr(1)};
}

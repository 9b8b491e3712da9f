// Test helpers for faults that must not touch the test process itself: a body run in
// a forked child under an alarm (a hang fails instead of stalling the suite), and a
// seccomp filter that makes the child's file system refuse unnamed temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

// The exit status of a child that could not arrange its fault (see ChildSkip).
constexpr int kChildSkipStatus = 77;
inline const std::string kChildSkipped = "skipped";

[[noreturn]] inline void ChildSkip()
{
    std::fflush(stdout);
    _exit(kChildSkipStatus);
}

// Runs body in a forked child with alarm(seconds) armed; the body uses the usual
// EXPECT and ASSERT macros, whose failures the child prints. Returns "" when the body
// passed, kChildSkipped when it called ChildSkip, else how the child ended (SIGALRM
// means it hung).
inline std::string RunInChild(std::function<void()> const& body, unsigned seconds = 10)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        alarm(seconds);
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return std::string("child ended by signal ") + std::to_string(WTERMSIG(status)) +
               (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    if (WIFEXITED(status) && WEXITSTATUS(status) == kChildSkipStatus)
        return kChildSkipped;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    return "child failed (its messages are above)";
}

// Makes openat with O_TMPFILE fail with EOPNOTSUPP in this process from now on, as
// on a file system without unnamed temporaries. False where it cannot be done.
inline bool RefuseUnnamedTemporaries()
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // O_TMPFILE includes O_DIRECTORY; the bit of its own is what marks the call. The
    // flags are openat's third argument; its low 32 bits come first (little-endian).
    constexpr unsigned kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// The two ways an atomic save keeps its data until the commit.
enum class Temporaries { unnamed, named };

inline const char* ToString(Temporaries mode)
{
    return mode == Temporaries::unnamed ? "unnamed temporary" : "named temporary";
}

// In a child: makes saves into folder take the given way, or skips when this machine
// cannot (no O_TMPFILE there, or no seccomp).
inline void UseTemporaries(Temporaries mode, std::string const& folder)
{
    if (mode == Temporaries::named) {
        if (!RefuseUnnamedTemporaries())
            ChildSkip();
        return;
    }
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        ChildSkip();
    close(fd);
}

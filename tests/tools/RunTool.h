// Runs the built tessera tool and captures its exit status and output.
#pragma once

#include "TestFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ToolResult {
    int status;      // exit status, or -1 when the tool did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// args is appended to the tool's path as it stands (quote as in a shell).
inline ToolResult RunTool(std::string const& args)
{
    TempFolder capture;
    std::string cmd = std::string("'") + TESSERA_TOOL + "' " + args + " >'" + (capture / "out") + "' 2>'" +
                      (capture / "err") + "' </dev/null";
    int raw = std::system(cmd.c_str());
    ToolResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadWhole(capture / "out");
    r.err = ReadWhole(capture / "err");
    return r;
}

// Starts the tool with args (no shell) and returns its process id; stdout and stderr
// go to the files given, stdin reads /dev/null. `inChild` runs in the child just
// before exec (set a resource limit there); only async-signal-safe calls belong in it.
inline pid_t SpawnTool(std::vector<std::string> const& args, std::string const& outFile, std::string const& errFile,
                       std::function<void()> const& inChild = nullptr)
{
    std::vector<std::string> words = args;
    words.insert(words.begin(), TESSERA_TOOL);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (inChild)
            inChild();
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    close(in);
    return pid;
}

// Waits for the tool and returns the raw wait status.
inline int WaitTool(pid_t pid)
{
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return raw;
}

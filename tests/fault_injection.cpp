// SPDX-License-Identifier: MIT
//
// The fault injection: the tool runs under strace, which makes one chosen
// system call fail with a chosen error, on the record or on standard output
// alone (-P), as a full disk, a quota, NFS or a terminal that has gone make
// it fail. strace sees the calls of a native tool only: under an emulator it
// would see the emulator's.

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "driver.hpp"

namespace fastastub_test {

namespace {

// strace, found on PATH as execvp finds it; empty when there is none.
std::string strace_on_path()
{
#ifdef _WIN32
    return {};
#else
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        std::string candidate = (end == start ? "." : folders.substr(start, end - start)) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
#endif
}

} // namespace

std::string injection_missing(const Command &command)
{
    if (!command.launcher.empty())
        return "the tool runs under an emulator (" + command.launcher.front() +
               "), whose own system calls strace would see";
    static const std::string strace = strace_on_path();
    if (strace.empty())
        return "no strace on PATH, which makes the system calls fail (apt-get install strace)";
    return {};
}

std::vector<std::string> injected(const Injection &injection, const std::string &aim, const fs::path &log,
                                  const std::vector<std::string> &words)
{
    // strace 6.1 injects only into calls that it traces; its account goes
    // to the log beside the case's folder.
    std::vector<std::string> all = {"strace",
                                    "-f",
                                    "-qq",
                                    "-o",
                                    log.string(),
                                    "-e",
                                    "trace=" + injection.call,
                                    "-e",
                                    "inject=" + injection.call + ":error=" + injection.error +
                                        ":when=" + std::to_string(injection.when),
                                    "-P",
                                    aim};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitize build's tool is built as this driver is. Its leak check
    // cannot run under a tracer and would end the run, so it is left out.
    const char *options = std::getenv("ASAN_OPTIONS");
    all.insert(all.end(),
               {"-E", std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":detect_leaks=0"});
#endif
    all.emplace_back("--");
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

} // namespace fastastub_test

// SPDX-License-Identifier: MIT
//
// The fault injection: the tool runs under strace, which makes one chosen
// system call fail with a chosen error, on the record or on standard output
// alone (-P), as a full disk, a quota, NFS or a terminal that has gone make
// it fail; or on the C library, as the loader of a dynamically linked tool
// loads it before main. strace sees the calls of a native tool only: under an emulator it
// would see the emulator's.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if __has_include(<elf.h>)
#include <elf.h>
#endif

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

#if __has_include(<elf.h>)
template <typename Header, typename ProgramHeader> bool names_loader(std::ifstream &program)
{
    Header header = {};
    program.seekg(0);
    program.read(reinterpret_cast<char *>(&header), sizeof header);
    for (unsigned entry = 0; program && entry < header.e_phnum; ++entry) {
        ProgramHeader segment = {};
        program.seekg(static_cast<std::streamoff>(header.e_phoff + entry * header.e_phentsize));
        program.read(reinterpret_cast<char *>(&segment), sizeof segment);
        if (program && segment.p_type == PT_INTERP)
            return true;
    }
    return false;
}
#endif

} // namespace

// Whether the program names a loader (an ELF PT_INTERP entry), as one that
// is linked dynamically does. Read as this machine's byte order, since
// strace runs only a native tool.
bool links_dynamically(const fs::path &tool)
{
#if __has_include(<elf.h>)
    std::ifstream program(tool, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    program.read(reinterpret_cast<char *>(ident), sizeof ident);
    if (!program || ident[EI_MAG0] != ELFMAG0 || ident[EI_MAG1] != ELFMAG1 || ident[EI_MAG2] != ELFMAG2 ||
        ident[EI_MAG3] != ELFMAG3)
        return false;
    return ident[EI_CLASS] == ELFCLASS64 ? names_loader<Elf64_Ehdr, Elf64_Phdr>(program)
                                         : names_loader<Elf32_Ehdr, Elf32_Phdr>(program);
#else
    (void)tool;
    return false;
#endif
}

std::string c_library()
{
    static const std::string path = [] {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (const std::size_t at = line.find('/');
                at != std::string::npos && fs::path(line.substr(at)).filename() == "libc.so.6")
                return line.substr(at);
        return std::string();
    }();
    return path;
}

std::string loader_missing(const Command &command)
{
    if (std::string missing = injection_missing(command); !missing.empty())
        return missing;
    if (!links_dynamically(command.tool))
        return "the tool is statically linked: no loader runs before its main";
    if (c_library().empty())
        return "this driver runs on no libc.so.6 (glibc's), the library whose loading is made to fail";
    return {};
}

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

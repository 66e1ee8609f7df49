// SPDX-License-Identifier: MIT
//
// Drives the built tool as a separate process, the way the programs that
// launch it do, and compares the exact bytes it leaves on its streams, in its
// working folder and on a terminal, and the exit status as this platform's
// parent sees it.
//
// usage: fastastub_test --list              the names of the groups, one a line
//        fastastub_test TOOL GROUP [LAUNCHER...]
//
// With LAUNCHER words, each case runs `LAUNCHER... TOOL ARGS...`: a tool
// built for another CPU runs under its emulator (qemu-user), started by name,
// since this process's own exec goes to the kernel, which cannot run it.
//
// Each case runs in a fresh folder of its own, and after the run that folder
// must hold exactly the entries the case lists: a file the tool should not
// have made, or one it should not have touched, fails the case. A file that
// was there before the run must still be the same file afterwards: the tool
// writes in place, never removing a file and making another under its name.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "driver.hpp"

namespace fastastub_test {

const std::string &full_device()
{
    static const std::string path = full_device_path();
    return path;
}

namespace {

// Why this process cannot make a symbolic link, tried once in the current
// folder; empty when it can. Windows lets only some programs make them, and
// MinGW's run-time makes none.
const std::string &symbolic_link_failure()
{
    static const std::string failure = [] {
        const fs::path link = "symbolic-link-probe";
        std::error_code ignored;
        fs::remove(link, ignored);
        std::error_code error;
        fs::create_symlink("target", link, error);
        fs::remove(link, ignored);
        return error ? error.message() : std::string();
    }();
    return failure;
}

// What is missing for a row that needs `facility`, as the skip line says it;
// empty when nothing is.
std::string missing(Facility facility, const Command &command)
{
    switch (facility) {
    case Facility::wait_channel:
        return fs::exists("/proc/self/wchan") ? "" : "no /proc/PID/wchan, which shows where a process waits";
    case Facility::fault_injection:
        return injection_missing(command);
    case Facility::ignored_signals:
        if (!command.launcher.empty())
            return "the tool runs under an emulator (" + command.launcher.front() +
                   "), which catches the signals that its parent ignored, and then at times fails the call "
                   "they interrupt";
        return missing(Facility::wait_channel, command);
    case Facility::full_device:
        return full_device().empty() ? "no device that is always full, such as /dev/full" : "";
    case Facility::dev_fd:
        return dev_fd_names_descriptors() ? "" : "/dev/fd/N does not name descriptor N";
    case Facility::handed_signals:
        // Node resets every signal to its default, and the mask, as it
        // starts; its WASI runs the WebAssembly build.
        if (!command.launcher.empty() && fs::path(command.launcher.front()).stem().string().rfind("node", 0) == 0)
            return "the launcher, Node, resets the signals its parent ignored or blocked to their defaults";
        return missing(Facility::wait_channel, command);
    case Facility::signal_state:
        if (!command.launcher.empty())
            return "the tool runs under an emulator (" + command.launcher.front() +
                   "), whose own signals /proc would show";
        return fs::exists("/proc/self/status") ? "" : "no /proc/PID/status, which shows a process's signals";
    case Facility::dynamic_loader:
        return loader_missing(command);
    case Facility::symbolic_links:
        return symbolic_link_failure().empty() ? "" : "cannot make a symbolic link: " + symbolic_link_failure();
    case Facility::none:
        break;
    }
    return "";
}

// With CI=true, a facility that a Linux CI machine has must be there: a
// skip would hide a row that never ran behind a suite that passed. Only
// strace's view of an emulated tool, its ignored signals and its signal
// state, the signals that Node's launch of the WebAssembly build resets, the
// loader of a static tool, and what Wine lacks, may be missing.
bool required_in_ci(Facility facility, const Command &command)
{
    const char *ci = std::getenv("CI");
    if (ci == nullptr || std::string(ci) != "true" || !on_linux())
        return false;
#ifdef _WIN32
    (void)command;
    return facility == Facility::full_device;
#else
    if (facility == Facility::dynamic_loader)
        return command.launcher.empty() && links_dynamically(command.tool);
    const bool emulated_only = facility == Facility::fault_injection || facility == Facility::ignored_signals ||
                               facility == Facility::handed_signals || facility == Facility::signal_state;
    return !emulated_only || command.launcher.empty();
#endif
}

// The devices that a case hands the tool, or reaches through a link.
std::vector<std::string> devices_used(const Case &c)
{
    std::vector<std::string> devices;
    const Stream streams[] = {c.stdin_from, c.stdout_to, c.stderr_to, c.fd3.value_or(Stream::closed)};
    for (const Stream stream : streams) {
#ifndef _WIN32
        if (stream == Stream::null_device)
            devices.emplace_back("/dev/null");
        if (stream == Stream::terminal || stream == Stream::pty || stream == Stream::slow_pty)
            devices.emplace_back("/dev/ptmx");
#endif
        if (stream == Stream::full_device && !full_device().empty())
            devices.push_back(full_device());
    }
    for (const Entry &entry : c.before)
        if (entry.kind == Entry::device_link)
            devices.push_back(entry.content);
    if (c.terminal)
        devices.emplace_back("/dev/ptmx");
    return devices;
}

// Makes the folder the case starts from.
void make_before(const fs::path &folder, const std::vector<Entry> &before)
{
    for (const Entry &entry : before) {
        const fs::path path = folder / from_utf8(entry.name);
        switch (entry.kind) {
        case Entry::file:
            write_file(path, entry.content);
            if (entry.mode >= 0)
                fs::permissions(path, static_cast<fs::perms>(entry.mode));
            break;
        case Entry::directory:
            fs::create_directories(path);
            break;
        case Entry::symbolic_link:
            fs::create_symlink(from_utf8(entry.content), path);
            break;
        case Entry::hard_link:
            fs::create_hard_link(folder / from_utf8(entry.content), path);
            break;
        case Entry::fifo:
            make_fifo(path);
            break;
        case Entry::device_link:
            make_device_link(entry.content, path);
            break;
        case Entry::device:
            throw std::logic_error("a case cannot start with " + entry.name + " a device");
        }
    }
}

// Runs the case in `folder`; the tool's streams are captured beside it.
std::vector<std::string> run_case(const Command &command, const Case &c, const fs::path &folder)
{
    fs::create_directories(folder);
    make_before(folder, c.before);
    const Captures captures = {fs::path(folder).concat(".stdout"), fs::path(folder).concat(".stderr"),
                               fs::path(folder).concat(".strace"), fs::path(folder).concat(".stdin")};

    // Each file there before the run must be the same file after it.
    std::vector<std::pair<std::string, FileIdentity>> identities;
    std::vector<Holder> held;
    for (const Entry &entry : c.before)
        if (entry.kind == Entry::file || entry.kind == Entry::hard_link) {
            identities.emplace_back(entry.name, identity(folder / from_utf8(entry.name)));
            held.emplace_back(folder / from_utf8(entry.name));
        }

    fs::current_path(folder);
    std::vector<std::string> faults;
    const Outcome outcome = launch(command, c, captures, faults);
    fs::current_path(folder.parent_path());

    if (const std::string status = c.killed_by != 0 ? killed_by_signal(c.killed_by) : seen_by_parent(c.status);
        outcome.status != status)
        faults.push_back("expected " + status + ", got " + outcome.status);
    if (const std::string stops = expected_stops(c); outcome.stops != stops)
        faults.push_back("on the way, expected: " + (stops.empty() ? "never stopped" : stops) +
                         "\n      got: " + (outcome.stops.empty() ? "never stopped" : outcome.stops));
    if (captured(c.stdout_to))
        compare(faults, "standard output", c.out, read_file(captures.out));
    if (captured(c.stderr_to)) {
        std::string err = c.err;
        if (const std::size_t at = err.find(the_tool); at != std::string::npos)
            err.replace(at, std::string(the_tool).size(), command.words({}).back());
        compare(faults, "standard error", err, read_file(captures.err));
    }
    if (c.terminal)
        compare(faults, "the terminal", c.on_terminal, outcome.on_terminal);
    if (c.late_reader)
        compare(faults, "what the FIFO's reader got", c.from_fifo, outcome.from_fifo);
    check_folder(faults, entries_in(folder), c.after);
    for (const auto &[name, before] : identities) {
        const auto after = identity(folder / from_utf8(name));
        if (after && before != after)
            faults.push_back(visible(name) + " is another file than before the run: written in place, it would "
                                             "have kept its identity (inode)");
    }
    return faults;
}

int run(int argc, char *argv[])
{
    const auto groups = cases_by_group();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto &named : groups)
            std::cout << named.first << "\n";
        return 0;
    }
    if (argc < 3) {
        std::cerr << "usage: fastastub_test --list\n"
                     "       fastastub_test TOOL GROUP [LAUNCHER...]\n";
        return 2;
    }
    const Command command = {fs::absolute(argv[1]), {argv + 3, argv + argc}};
    const std::string group = argv[2];
    const auto found = groups.find(group);
    if (found == groups.end()) {
        std::cerr << "fastastub_test: no group named " << group << "\n";
        return 2;
    }
    if (found->second.empty()) {
        std::cout << "skipped: group " << group << " has no case on this platform\n";
        return 77;
    }

    // A device that is not one (a file left where a broken tool removed
    // it, say) would show as the tool's fault, or take what was meant for it.
    // A case that will be skipped uses none.
    for (const Case &c : found->second)
        for (const std::string &device :
             missing(c.needs, command).empty() ? devices_used(c) : std::vector<std::string>())
            if (const std::string problem = device_problem(device); !problem.empty()) {
                std::cout << "set-up of group " << group << " failed: " << problem << "\n";
                return 2;
            }

    const fs::path root = fs::absolute(group);
    remove_folder(root);
    fs::create_directories(root);
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int number = 0;
    std::map<std::string, std::string> shown;
    for (const Case &c : found->second) {
        const fs::path folder = root / folder_name(++number, c.name);
        if (const std::string lacking = missing(c.needs, command); !lacking.empty()) {
            const bool required = required_in_ci(c.needs, command);
            std::cout << (required ? "FAIL " : "skip ") << group << ": " << c.name << " (" << lacking
                      << (required ? "; with CI=true, this machine must have it" : "") << ")\n";
            (required ? failed : skipped) += 1;
            continue;
        }
        const std::vector<std::string> faults = run_case(command, c, folder);
        print_result(group, c, folder, faults, shown);
        (faults.empty() ? passed : failed) += 1;
    }
    std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
    if (failed == 0 && passed == 0)
        return 77;
    return failed == 0 ? 0 : 1;
}

} // namespace
} // namespace fastastub_test

int main(int argc, char *argv[])
{
    // A folder that cannot be made or read is the test set-up failing, which
    // must say so rather than end in terminate().
    try {
        return fastastub_test::run(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << "fastastub_test: " << error.what() << "\n";
        return 2;
    }
}

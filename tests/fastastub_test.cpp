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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// How long a case's tool may run before it counts as hanging. The tool waits
// on nothing, so this is reached only by a fault, and a tool that has ended
// never waits for it.
constexpr std::chrono::seconds hang_limit{10};

// What the tool writes, with this platform's line end.
#ifdef _WIN32
const char *const eol = "\r\n";
#else
const char *const eol = "\n";
#endif

const std::string &result_record()
{
    static const std::string bytes = std::string(">gi|2978501|gb|AAC06133.1|test") + eol +
                                     "MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV" + eol;
    return bytes;
}

const std::string &report()
{
    static const std::string bytes = [] {
        std::string lines;
        for (int progress = 1; progress <= 100; ++progress)
            lines += "Progress " + std::to_string(progress) + eol;
        return lines;
    }();
    return bytes;
}

const std::string &missing_arguments()
{
    static const std::string bytes = std::string("Missing arguments") + eol;
    return bytes;
}

// Longer than the record, so that a tool that writes over a file without
// emptying it first leaves its tail behind.
const std::string &old_content()
{
    static const std::string bytes = [] {
        std::string text;
        for (int line = 1; line <= 4; ++line)
            text += "line " + std::to_string(line) + " of an older and longer file, of which nothing may survive\n";
        return text;
    }();
    return bytes;
}

// The entry routine returns a signed int; a POSIX parent sees its low eight
// bits, a Windows parent all 32 of them.
std::string seen_by_parent(int status)
{
#ifdef _WIN32
    return "exit " + std::to_string(static_cast<std::uint32_t>(status));
#else
    return "exit " + std::to_string(static_cast<unsigned>(status) & 0xffu);
#endif
}

// What the child finds on one of its descriptors.
enum class Stream {
    null_device, // the null device, as a shell hands a job that reads nothing
    captured,    // a file, compared afterwards with what the case expects
    closed,      // no descriptor at all
    held_open,   // a pipe that this process holds open and never writes to
    no_reader,   // a pipe whose reading end is closed before the child starts
    full_device, // a device that takes no data (POSIX)
    slow_reader, // a pipe that is not read until the folder has been checked
    terminal,    // the terminal of the case's session (POSIX, see Case::terminal)
};

// How the parent hands over the signals that a write can raise (SIGPIPE,
// SIGXFSZ, SIGTTOU): a child inherits what is ignored and what is blocked,
// while handlers are reset by exec.
enum class Handed {
    at_default,
    ignored,
    blocked
};

// A facility of the system that some rows need, looked for at run time; a
// row whose facility is missing is shown as skipped, naming it.
enum class Facility {
    none,
    full_device, // a device that is always full, such as /dev/full
    dev_fd,      // /dev/fd/N naming descriptor N itself
    symbolic_links,
};

// A folder entry: a file with its exact content, a directory, a symbolic
// link with its target, or a second name (a hard link) for a file.
struct Entry {
    enum Kind {
        file,
        directory,
        symbolic_link,
        hard_link
    } kind = file;
    std::string name;    // UTF-8, relative to the case's folder, '/' separated
    std::string content; // a file's bytes, or the name a link points to
};

Entry file(std::string name, std::string content) { return {Entry::file, std::move(name), std::move(content)}; }
Entry directory(std::string name) { return {Entry::directory, std::move(name), {}}; }
Entry symbolic_link(std::string name, std::string target)
{
    return {Entry::symbolic_link, std::move(name), std::move(target)};
}
// A further name for the file `existing`; only for the folder before a run.
Entry hard_link(std::string name, std::string existing)
{
    return {Entry::hard_link, std::move(name), std::move(existing)};
}

const std::vector<Entry> &just_record()
{
    static const std::vector<Entry> entries = {file("record.fa", result_record())};
    return entries;
}

// A row reads in the order things happen: what the system must have, what
// the folder holds, how the tool is started and what it is handed, then what
// must come of it. Every field has the value of an ordinary successful run,
// so a row names only what is different.
struct Case {
    std::string name;
    Facility needs = Facility::none;
    std::vector<Entry> before = {};
    std::vector<std::string> args = {"unused", "record.fa"};
    Stream stdin_from = Stream::null_device;
    Stream stdout_to = Stream::captured;
    Stream stderr_to = Stream::captured;
    std::optional<Stream> fd3 = {}; // a further descriptor, for paths such as /dev/fd/3 (POSIX)
    Handed signals = Handed::at_default;
    long long file_size_limit = -1; // RLIMIT_FSIZE in bytes, when not negative (POSIX)
    // The child runs in the background of a terminal's session, with TOSTOP
    // set, as a job started with '&' from an interactive shell is.
    bool terminal = false;

    int status = 0;
    // Stopped by SIGTTOU at its first write to the terminal, before any byte
    // got there, then brought to the foreground and continued, as `fg` does.
    bool stopped_by_terminal = false;
    std::string out = report();               // standard output, where it is captured
    std::string err = {};                     // standard error, where it is captured
    std::string on_terminal = {};             // what the terminal must have received
    std::vector<Entry> after = just_record(); // the whole folder after the run
};

#ifdef _WIN32
// Wine shows the Linux file system, devices included, on a drive; on Windows
// itself there is no device that is always full.
std::string full_device_path()
{
    using dos_name_of = WCHAR *(CDECL *)(const char *);
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (found == nullptr)
        return {};
    WCHAR *name = reinterpret_cast<dos_name_of>(reinterpret_cast<void *>(found))("/dev/full");
    if (name == nullptr)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), size, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, name);
    utf8.pop_back(); // the terminating NUL
    return utf8;
}

bool dev_fd_names_descriptors() { return false; }
#else
// Not every POSIX system has one (macOS has none).
std::string full_device_path()
{
    struct stat device = {};
    if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    return "/dev/full";
}

// Whether /dev/fd/N names the descriptor N itself, as on Linux and macOS; a
// FreeBSD without fdescfs has only 0 to 2 there.
bool dev_fd_names_descriptors()
{
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0)
        return false;
    struct stat named = {};
    struct stat held = {};
    const std::string name = "/dev/fd/" + std::to_string(ends[1]);
    const bool same = stat(name.c_str(), &named) == 0 && fstat(ends[1], &held) == 0 &&
                      named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    close(ends[0]);
    close(ends[1]);
    return same;
}
#endif

const std::string &full_device()
{
    static const std::string path = full_device_path();
    return path;
}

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
std::string missing(Facility facility)
{
    switch (facility) {
    case Facility::full_device:
        return full_device().empty() ? "no device that is always full, such as /dev/full" : "";
    case Facility::dev_fd:
        return dev_fd_names_descriptors() ? "" : "/dev/fd/N does not name descriptor N";
    case Facility::symbolic_links:
        return symbolic_link_failure().empty() ? "" : "cannot make a symbolic link: " + symbolic_link_failure();
    case Facility::none:
        break;
    }
    return "";
}

std::map<std::string, std::vector<Case>> cases_by_group()
{
    const std::string &record = result_record();
    std::map<std::string, std::vector<Case>> groups;

    // The tables keep one row a case, laid out by hand: clang-format would
    // put each field of a wrapped row on a line of its own.
    // clang-format off
    groups["arguments"] = {
        {.name = "no arguments", .args = {}, .status = -1, .out = {}, .err = missing_arguments(), .after = {}},
        {.name = "one argument", .args = {"record.fa"}, .status = -1, .out = {}, .err = missing_arguments(),
         .after = {}},
        {.name = "one argument, standard error with no reader", .args = {"record.fa"}, .stderr_to = Stream::no_reader,
         .status = -1, .out = {}, .after = {}},
        {.name = "two arguments"},
        {.name = "empty first argument", .args = {"", "record.fa"}},
        {.name = "option-like first argument", .args = {"--help", "record.fa"}},
        {.name = "first argument names no file", .args = {"no/such/input.fa", "record.fa"}},
        {.name = "extra arguments ignored", .args = {"unused", "record.fa", "extra.fa", "-v"}},
    };

    groups["output_path"] = {
        {.name = "existing file emptied and replaced", .before = {file("record.fa", old_content())}},
        {.name = "same file as first argument", .before = {file("record.fa", old_content())},
         .args = {"record.fa", "record.fa"}},
        // Written in place: the link stays a link, and the file it names
        // gets the record.
        {.name = "symbolic link to a file elsewhere", .needs = Facility::symbolic_links,
         .before = {directory("elsewhere"), file("elsewhere/target.fa", old_content()),
                    symbolic_link("record.fa", "elsewhere/target.fa")},
         .after = {directory("elsewhere"), file("elsewhere/target.fa", record),
                   symbolic_link("record.fa", "elsewhere/target.fa")}},
        {.name = "file with a second hard link",
         .before = {file("record.fa", old_content()), hard_link("second-name.fa", "record.fa")},
         .after = {file("record.fa", record), file("second-name.fa", record)}},
        {.name = "single hyphen is a file name", .args = {"unused", "-"}, .after = {file("-", record)}},
        {.name = "option-like name is a file name", .args = {"unused", "--output"}, .after = {file("--output", record)}},
        {.name = "name with spaces", .args = {"unused", "with space.fa"}, .after = {file("with space.fa", record)}},
        {.name = "name outside any one code page", .args = {"unused", "Проверка-测试-🧬.fa"},
         .after = {file("Проверка-测试-🧬.fa", record)}},
#ifdef _WIN32
        // '?' cannot stand in a Windows file name, so only start-up code that
        // expands the pattern would let the tool open anything.
        {.name = "wildcard pattern not expanded", .before = {file("glob-a.fa", "keep\n")},
         .args = {"unused", "glob-?.fa"}, .status = -2, .out = {}, .after = {file("glob-a.fa", "keep\n")}},
#else
        {.name = "wildcard pattern is a file name", .before = {file("glob-a.fa", "keep\n")},
         .args = {"unused", "glob-?.fa"}, .after = {file("glob-a.fa", "keep\n"), file("glob-?.fa", record)}},
#endif
        {.name = "directory cannot be opened", .before = {directory("folder")}, .args = {"unused", "folder"},
         .status = -2, .out = {}, .after = {directory("folder")}},
        {.name = "missing parent directory", .args = {"unused", "missing/record.fa"}, .status = -2, .out = {},
         .after = {}},
        {.name = "empty output path", .args = {"unused", ""}, .status = -2, .out = {}, .after = {}},
    };

    // The tool reads nothing, so whatever it is handed as input, it ends as
    // it always does and at once.
    groups["standard_input"] = {
        {.name = "a pipe held open and never written", .stdin_from = Stream::held_open},
        {.name = "closed", .stdin_from = Stream::closed},
    };

    // A file that opens but cannot take the record must not pass for written.
    groups["write_failure"] = {
        {.name = "output path on a full device", .needs = Facility::full_device, .args = {"unused", full_device()},
         .status = -2, .out = {}, .after = {}},
    };

    // Whatever happens to the report, the record is written and the run succeeds.
    groups["standard_output"] = {
        {.name = "closed", .stdout_to = Stream::closed},
        {.name = "pipe with no reader", .stdout_to = Stream::no_reader},
        // While the tool waits to write its first progress line, the record
        // must already be complete: the report follows the work.
        {.name = "report waits on a slow reader", .stdout_to = Stream::slow_reader},
#ifndef _WIN32
        {.name = "full device", .needs = Facility::full_device, .stdout_to = Stream::full_device},
#endif
    };

    // The two signals that a failing write raises are ignored by the tool,
    // so such a write fails and the run ends in a status; every case runs
    // with the signals at their default, ignored and blocked, and must end
    // the same way each time. A background write to a terminal with tostop
    // stops the tool, as it does any program, unless its parent ignored or
    // blocked SIGTTOU; brought to the foreground, it goes on.
    groups["signals"] = {};
#ifndef _WIN32
    const long long record_part = 10;  // bytes of the record that fit under the limit
    const long long report_part = 100; // and of the report
    const std::vector<Case> conditions = {
        {.name = "report to a pipe with no reader", .stdout_to = Stream::no_reader},
        {.name = "message to a pipe with no reader", .args = {}, .stderr_to = Stream::no_reader, .status = -1,
         .out = {}, .after = {}},
        {.name = "record to a pipe with no reader", .needs = Facility::dev_fd, .args = {"unused", "/dev/fd/3"},
         .fd3 = Stream::no_reader, .status = -2, .out = {}, .after = {}},
        // What reached the file before the limit stays there: the tool never
        // removes what it cannot finish.
        {.name = "record over the file size limit", .file_size_limit = record_part, .status = -2, .out = {},
         .after = {file("record.fa", record.substr(0, record_part))}},
        {.name = "report over the file size limit", .file_size_limit = report_part,
         .out = report().substr(0, report_part)},
        {.name = "message over the file size limit", .args = {"record.fa"}, .file_size_limit = 0, .status = -1,
         .out = {}, .after = {}},
        {.name = "record to the terminal from the background", .args = {"unused", "/dev/tty"}, .terminal = true,
         .on_terminal = record, .after = {}},
        {.name = "report to the terminal from the background", .stdout_to = Stream::terminal, .terminal = true,
         .on_terminal = report()},
        {.name = "message to the terminal from the background", .args = {}, .stderr_to = Stream::terminal,
         .terminal = true, .status = -1, .out = {}, .on_terminal = missing_arguments(), .after = {}},
    };
    // clang-format on
    const std::pair<Handed, const char *> handed_ways[] = {
        {Handed::at_default, "signals at default"},
        {Handed::ignored, "signals ignored"},
        {Handed::blocked, "signals blocked"},
    };
    for (const auto &[handed, how] : handed_ways)
        for (Case c : conditions) {
            c.name += std::string(", ") + how;
            c.signals = handed;
            c.stopped_by_terminal = c.terminal && handed == Handed::at_default;
            groups["signals"].push_back(c);
        }
#endif
    return groups;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

fs::path from_utf8(const std::string &name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::string to_utf8(const fs::path &path)
{
    const std::u8string name = path.generic_u8string();
    return {name.begin(), name.end()};
}

// Shows bytes so that line ends and stray characters are visible.
std::string visible(const std::string &bytes)
{
    std::string text = "\"";
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += byte;
        }
    }
    return text + "\"";
}

// The bytes around `at`, marked where they are cut.
std::string excerpt(const std::string &bytes, std::size_t at)
{
    const std::size_t before = 24;
    const std::size_t after = 40;
    const std::size_t from = at > before ? at - before : 0;
    const std::size_t to = std::min(bytes.size(), at + after);
    if (from >= to)
        return "(ends here)";
    return (from > 0 ? "..." : "") + visible(bytes.substr(from, to - from)) + (to < bytes.size() ? "..." : "");
}

// Where byte `at` stands, as an editor shows it.
std::string line_and_column(const std::string &bytes, std::size_t at)
{
    const std::string head = bytes.substr(0, std::min(at, bytes.size()));
    const auto line = std::count(head.begin(), head.end(), '\n') + 1;
    const std::size_t line_start = head.rfind('\n') == std::string::npos ? 0 : head.rfind('\n') + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

void compare(std::vector<std::string> &faults, const std::string &what, const std::string &expected,
             const std::string &actual)
{
    if (expected == actual)
        return;
    const auto [expected_end, actual_end] =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto at = static_cast<std::size_t>(expected_end - expected.begin());
    faults.push_back(what + ": expected " + std::to_string(expected.size()) + " bytes, got " +
                     std::to_string(actual.size()) + ", first difference at byte " + std::to_string(at) +
                     " counting from 0 (" + line_and_column(expected, at) + ")" + "\n      expected " +
                     excerpt(expected, at) + "\n      got      " + excerpt(actual, at));
}

// What a folder holds, by name: each file's bytes, each link's target.
using Listing = std::map<std::string, Entry>;

Listing entries_in(const fs::path &folder)
{
    Listing entries;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = to_utf8(entry.path().lexically_relative(folder));
        if (entry.is_symlink())
            entries[name] = symbolic_link(name, to_utf8(fs::read_symlink(entry.path())));
        else if (entry.is_directory())
            entries[name] = directory(name);
        else
            entries[name] = file(name, read_file(entry.path()));
    }
    return entries;
}

std::string kind_name(Entry::Kind kind)
{
    switch (kind) {
    case Entry::directory:
        return "a directory";
    case Entry::symbolic_link:
        return "a symbolic link";
    default:
        return "a file";
    }
}

// The folder must hold exactly the expected entries, each with its content.
void check_folder(std::vector<std::string> &faults, const Listing &actual, const std::vector<Entry> &after)
{
    Listing expected;
    for (const Entry &entry : after)
        expected[entry.name] = entry;
    for (const auto &[name, entry] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            faults.push_back("missing from the folder: " + visible(name));
        else if (found->second.kind != entry.kind)
            faults.push_back(visible(name) + " is " + kind_name(found->second.kind) + ", not " +
                             kind_name(entry.kind));
        else if (entry.kind == Entry::symbolic_link)
            compare(faults, "symbolic link " + visible(name) + " points to", entry.content, found->second.content);
        else if (entry.kind == Entry::file)
            compare(faults, "file " + visible(name), entry.content, found->second.content);
    }
    for (const auto &entry : actual)
        if (expected.count(entry.first) == 0)
            faults.push_back("unexpected entry in the folder: " + visible(entry.first));
}

// Where the child's captured streams go, beside its folder.
struct Captures {
    fs::path out;
    fs::path err;
};

// What a launch saw: the status as the parent sees it, what reached the
// case's terminal, and how the tool was stopped on the way, if it was.
struct Outcome {
    std::string status;
    std::string on_terminal;
    std::string stops;
};

// How a case starts the tool: LAUNCHER... TOOL ARGS...
struct Command {
    fs::path tool;
    std::vector<std::string> launcher;

    std::vector<std::string> words(const std::vector<std::string> &args) const
    {
        std::vector<std::string> all = launcher;
        const std::u8string name = tool.u8string(); // with this platform's separators
        all.emplace_back(name.begin(), name.end());
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

// Asks `reached` until it holds, for a state that another process reaches
// soon: short waits between, growing, and hang_limit at most. Whether it held.
template <typename Reached> bool poll_until(Reached reached)
{
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    std::chrono::microseconds delay{50};
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(delay);
        delay = std::min(delay * 2, std::chrono::microseconds{10000});
    }
    return true;
}

// After the tool's first write to a slow reader has begun, nothing in the
// folder may change: the report follows the record.
void check_order(std::vector<std::string> &faults, const Listing &at_first_write, const Listing &at_end)
{
    auto bytes = [](const Listing &listing, const std::string &name) {
        const auto found = listing.find(name);
        if (found == listing.end())
            return std::string("no entry");
        if (found->second.kind != Entry::file)
            return kind_name(found->second.kind);
        return std::to_string(found->second.content.size()) + " bytes";
    };
    Listing both = at_first_write;
    both.insert(at_end.begin(), at_end.end());
    for (const auto &named : both) {
        const auto then = at_first_write.find(named.first);
        const auto now = at_end.find(named.first);
        const bool same = then != at_first_write.end() && now != at_end.end() &&
                          then->second.kind == now->second.kind && then->second.content == now->second.content;
        if (!same) {
            faults.push_back("the folder changed after the tool began writing its report, which must follow the "
                             "record: " +
                             visible(named.first) + " had " + bytes(at_first_write, named.first) + " then, " +
                             bytes(at_end, named.first) + " at the end");
            return;
        }
    }
}

// Standard input, output and error, then descriptor 3 if the case names it,
// each set up by this platform's set_up_stream; false when one could not be.
template <typename Plumbing> bool set_up_streams(Plumbing &plumbing, const Case &c, const Captures &captures)
{
    const std::optional<Stream> streams[] = {c.stdin_from, c.stdout_to, c.stderr_to, c.fd3};
    const fs::path capture_files[] = {{}, captures.out, captures.err, {}};
    for (int slot = 0; slot < 4 && plumbing.failure.empty(); ++slot)
        if (streams[slot])
            set_up_stream(plumbing, slot, *streams[slot], capture_files[slot]);
    return plumbing.failure.empty();
}

#ifdef _WIN32

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// Quotes one argument so that the child's start-up code splits it back out
// unchanged: backslashes count only where they precede a quote.
std::wstring quoted(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted_arg = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted_arg.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            quoted_arg.append(backslashes * 2 + 1, L'\\');
        else
            quoted_arg.append(backslashes, L'\\');
        quoted_arg.push_back(*it);
    }
    quoted_arg.push_back(L'"');
    return quoted_arg;
}

// A handle this process owns, closed once, when it goes.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(nullptr); }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle)
    {
        if (handle_ != nullptr)
            CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

// The handles the child gets, and the ends of its pipes that stay here.
struct Plumbing {
    Handle child[4];    // standard input, output, error (descriptor 3 has no rows here); none where none
    Handle held_input;  // the writing end of an input pipe that nobody writes to
    Handle slow_reader; // the reading end of the slow reader's pipe
    fs::path slow_capture;
    std::string failure; // why the set-up failed, if it did
};

void set_up_stream(Plumbing &plumbing, int slot, Stream stream, const fs::path &capture)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    switch (stream) {
    case Stream::null_device:
        plumbing.child[slot] = Handle(
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, share, &inheritable, OPEN_EXISTING, 0, nullptr));
        break;
    case Stream::captured:
        plumbing.child[slot] =
            Handle(CreateFileW(capture.c_str(), GENERIC_WRITE, share, &inheritable, CREATE_ALWAYS, 0, nullptr));
        break;
    case Stream::held_open:
    case Stream::no_reader:
    case Stream::slow_reader:
        // The smallest buffer there is: the first write of the report
        // cannot be done until this side reads.
        if (!CreatePipe(&reader, &writer, &inheritable, stream == Stream::slow_reader ? 1 : 0)) {
            plumbing.failure = "no pipe: error " + std::to_string(GetLastError());
            return;
        }
        if (stream == Stream::held_open) {
            plumbing.child[slot] = Handle(reader);
            plumbing.held_input = Handle(writer);
            SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
        } else {
            plumbing.child[slot] = Handle(writer);
            if (stream == Stream::no_reader) {
                CloseHandle(reader);
            } else {
                plumbing.slow_reader = Handle(reader);
                plumbing.slow_capture = capture;
                SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
            }
        }
        return;
    default: // Stream::closed; the POSIX-only streams have no rows here
        return;
    }
    if (plumbing.child[slot].get() == nullptr)
        plumbing.failure = "could not open a stream for the child: error " + std::to_string(GetLastError());
}

std::string read_all(HANDLE pipe)
{
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

// Waits until the tool has begun its first write to the slow reader, which
// cannot finish until this side reads (Wine, like Windows, shows the bytes
// of a write that waits), or has ended.
void wait_for_first_write(HANDLE pipe, HANDLE process)
{
    poll_until([&] {
        DWORD available = 0;
        return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0 ||
               WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    });
}

Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &faults)
{
    Plumbing plumbing;
    if (!set_up_streams(plumbing, c, captures))
        return {"not started: " + plumbing.failure, {}, {}};

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = plumbing.child[0].get();
    startup.hStdOutput = plumbing.child[1].get();
    startup.hStdError = plumbing.child[2].get();
    const std::vector<std::string> words = command.words(c.args);
    std::wstring command_line;
    for (const std::string &word : words)
        command_line += (command_line.empty() ? L"" : L" ") + quoted(widen(word));
    const std::wstring program = widen(words[0]);

    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    for (Handle &handle : plumbing.child)
        handle.reset(nullptr);
    if (!started)
        return {"not started: error " + std::to_string(start_error), {}, {}};
    const Handle tool(process.hProcess);
    const Handle thread(process.hThread);

    std::optional<Listing> at_first_write;
    if (plumbing.slow_reader.get() != nullptr) {
        wait_for_first_write(plumbing.slow_reader.get(), tool.get());
        at_first_write = entries_in(fs::current_path());
        write_file(plumbing.slow_capture, read_all(plumbing.slow_reader.get()));
    }

    const bool ended = WaitForSingleObject(tool.get(), static_cast<DWORD>(hang_limit.count() * 1000)) ==
                       WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(tool.get(), 1);
        WaitForSingleObject(tool.get(), INFINITE);
    }
    if (at_first_write)
        check_order(faults, *at_first_write, entries_in(fs::current_path()));
    if (!ended)
        return {"still running after " + std::to_string(hang_limit.count()) + " s, so ended by the test", {}, {}};
    DWORD code = 0;
    GetExitCodeProcess(tool.get(), &code);
    return {"exit " + std::to_string(code), {}, {}};
}

// Windows keeps a file's identity in its volume's serial number and index.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity(const fs::path &path)
{
    const Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() == nullptr || !GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{info.dwVolumeSerialNumber,
                                                   (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Held open across the run, a file would keep the tool from removing it (a
// delete waits for the last handle), so nothing is held here; a tool that
// makes a new file under the name shows in its second hard link.
class Holder {
  public:
    explicit Holder(const fs::path &) {}
};

#else

// A descriptor this process owns, closed once, when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A pipe whose ends exec closes; both invalid when none could be made.
struct Pipe {
    Fd reader;
    Fd writer;
};

Pipe make_pipe()
{
    int ends[2] = {-1, -1};
    Pipe made;
    if (pipe(ends) == 0) {
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        made.reader.reset(ends[0]);
        made.writer.reset(ends[1]);
    }
    return made;
}

// Fills the pipe until it takes not one byte more, and says how many it took.
std::size_t fill_pipe(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    std::size_t filled = 0;
    // Writes up to a page are all or nothing, so finish with single bytes.
    for (const std::size_t size : {block.size(), std::size_t{1}}) {
        ssize_t written = 0;
        while ((written = write(fd, block.data(), size)) > 0)
            filled += static_cast<std::size_t>(written);
    }
    fcntl(fd, F_SETFL, flags);
    return filled;
}

// Reads until end of file; a terminal whose other side has closed answers EIO.
std::string drain(int fd)
{
    std::string bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

// Reads what is there now, without waiting for more.
std::string take_waiting(int fd)
{
    std::string bytes;
    pollfd watched = {fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// The child's set-up failed before exec; shells use 126 for a command found
// but not run.
constexpr int setup_failed = 126;

std::string describe(int wait_status)
{
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == setup_failed)
        return "exit 126 (the test's set-up of the child failed, or the tool could not be run)";
    if (WIFEXITED(wait_status))
        return "exit " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status))
        return "killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
               strsignal(WTERMSIG(wait_status)) + ")";
    if (WIFSTOPPED(wait_status))
        return "stopped by signal " + std::to_string(WSTOPSIG(wait_status)) + " (" +
               strsignal(WSTOPSIG(wait_status)) + ")";
    return "ended oddly: wait status " + std::to_string(wait_status);
}

// Whether `child` has ended, without reaping it.
bool has_ended(pid_t child)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// Whether `child` sleeps in the kernel function `function` (pipe_read,
// pipe_write), as Linux shows it; elsewhere not known. Under an emulator the
// kernel sees the emulator's own call.
bool sleeps_in(pid_t child, const char *function)
{
#ifdef __linux__
    std::ifstream wchan("/proc/" + std::to_string(child) + "/wchan");
    std::string name;
    wchan >> name;
    return name.find(function) != std::string::npos;
#else
    (void)child;
    (void)function;
    return false;
#endif
}

// Waits for the child, for hang_limit at most; one that stops, or that does
// not end in time, is killed, since nothing would ever continue it. A child
// whose standard input is held open is killed as soon as it is seen to wait
// reading it.
std::string wait_for(pid_t child, bool input_held_open = false)
{
    std::optional<int> wait_status;
    bool stuck = false;
    poll_until([&] {
        int status = 0;
        const pid_t got = waitpid(child, &status, WUNTRACED | WNOHANG);
        const bool failed = got < 0 && errno != EINTR;
        if (got == child)
            wait_status = status;
        else if (!failed && input_held_open)
            stuck = sleeps_in(child, "pipe_read");
        return got == child || failed || stuck;
    });
    if (!wait_status || WIFSTOPPED(*wait_status)) {
        kill(child, SIGKILL);
        int ignored = 0;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    if (stuck)
        return "waiting to read its standard input, which never ends, so killed by the test";
    if (!wait_status)
        return "still running after " + std::to_string(hang_limit.count()) + " s, so killed by the test";
    return describe(*wait_status);
}

// What the child's descriptors 0 to 3 get. Every descriptor is opened here,
// close-on-exec, and the child only moves it into place; the terminal, which
// only the session leader can open, is moved the same way.
struct Plumbing {
    enum Source {
        unused,     // descriptor 3 when the case names none: the tool has none
        closed,     // the tool finds the descriptor closed
        descriptor, // `fds[i]`
        terminal    // the session's terminal
    };
    Source sources[4] = {unused, unused, unused, unused};
    Fd fds[4];
    Fd held_input;  // the writing end of an input pipe that nobody writes to
    Fd slow_reader; // the reading end of the slow reader's pipe
    std::size_t filler = 0;
    fs::path slow_capture;
    std::string failure; // why the set-up failed, if it did
};

void set_up_stream(Plumbing &plumbing, int slot, Stream stream, const fs::path &capture)
{
    Plumbing::Source &source = plumbing.sources[slot];
    Fd &fd = plumbing.fds[slot];
    source = Plumbing::descriptor;
    switch (stream) {
    case Stream::null_device:
        fd = Fd(open("/dev/null", O_RDWR | O_CLOEXEC));
        break;
    case Stream::captured:
        fd = Fd(open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        break;
    case Stream::full_device:
        fd = Fd(open("/dev/full", O_WRONLY | O_CLOEXEC));
        break;
    case Stream::closed:
        source = Plumbing::closed;
        return;
    case Stream::terminal:
        source = Plumbing::terminal;
        return;
    case Stream::held_open: {
        Pipe held = make_pipe();
        fd = std::move(held.reader);
        plumbing.held_input = std::move(held.writer);
        break;
    }
    case Stream::no_reader:
        fd = std::move(make_pipe().writer);
        break;
    case Stream::slow_reader: {
        // So full that the tool's first write cannot be done until this
        // side reads.
        Pipe slow = make_pipe();
        plumbing.filler = fill_pipe(slow.writer.get());
        fd = std::move(slow.writer);
        plumbing.slow_reader = std::move(slow.reader);
        plumbing.slow_capture = capture;
        break;
    }
    }
    if (fd.get() < 0)
        plumbing.failure = std::string("could not open a stream for the child: ") + std::strerror(errno);
}

// Everything the child does between fork and exec, prepared beforehand so
// that the child only makes system calls.
struct ChildSetup {
    const Plumbing *plumbing = nullptr;
    const char *terminal = nullptr; // the name of the session's terminal, when the case has one
    Handed signals = Handed::at_default;
    long long file_size_limit = -1;
    const char *program = nullptr;
    char *const *argv = nullptr;
};

// The signals that a write can raise.
const int write_signals[] = {SIGPIPE, SIGXFSZ, SIGTTOU};

[[noreturn]] void become_tool(const ChildSetup &setup, int terminal_fd)
{
    // Each source is first copied above the targets, so that putting one in
    // place cannot overwrite another; the copies close on exec.
    const Plumbing &plumbing = *setup.plumbing;
    int sources[4] = {-1, -1, -1, -1};
    for (int slot = 0; slot < 4; ++slot) {
        const int fd = plumbing.sources[slot] == Plumbing::terminal     ? terminal_fd
                       : plumbing.sources[slot] == Plumbing::descriptor ? plumbing.fds[slot].get()
                                                                        : -1;
        if (fd >= 0 && (sources[slot] = fcntl(fd, F_DUPFD_CLOEXEC, 10)) < 0)
            _exit(setup_failed);
    }
    for (int slot = 0; slot < 4; ++slot) {
        if (sources[slot] >= 0 && dup2(sources[slot], slot) < 0)
            _exit(setup_failed);
        if (plumbing.sources[slot] == Plumbing::closed)
            close(slot);
    }

    // Start from what a shell hands over, whatever this process was given,
    // then what the case asks for.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : write_signals) {
        if (std::signal(signal_number, setup.signals == Handed::ignored ? SIG_IGN : SIG_DFL) == SIG_ERR)
            _exit(setup_failed);
        sigaddset(&blocked, signal_number);
    }
    if (setup.signals != Handed::blocked)
        sigemptyset(&blocked);
    if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0)
        _exit(setup_failed);
    if (setup.file_size_limit >= 0) {
        const auto limit = static_cast<rlim_t>(setup.file_size_limit);
        const struct rlimit file_size = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0)
            _exit(setup_failed);
    }
    execvp(setup.program, setup.argv);
    _exit(setup_failed);
}

// A new session whose controlling terminal is the pseudo-terminal named in
// `setup`, with the tool in a process group of its own in the background,
// the way an interactive shell runs a job started with '&'. The session
// leader stays in the foreground and hands each wait status of the tool back
// through `report`; when the tool stops, it waits for a byte on `resume`,
// then brings the tool to the foreground and continues it, as `fg` does.
// The pipes between this process and the session leader.
struct SessionPipes {
    Pipe report; // the tool's wait statuses, leader to here
    Pipe resume; // a byte to continue a stopped tool, here to leader
};

[[noreturn]] void lead_terminal_session(const ChildSetup &setup, const SessionPipes &pipes)
{
    setsid();
    const int slave = open(setup.terminal, O_RDWR | O_CLOEXEC);
    if (slave < 0)
        _exit(setup_failed);
#ifdef TIOCSCTTY
    // The BSDs give a session its terminal only when asked; Linux already
    // has, on the open, and answers this with success.
    ioctl(slave, TIOCSCTTY, 0);
#endif
    struct termios modes = {};
    tcgetattr(slave, &modes);
    // A background job's writes stop it unless it ignores or blocks SIGTTOU,
    // and bytes reach the other side as written.
    modes.c_lflag |= TOSTOP;
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &modes) != 0)
        _exit(setup_failed);
    const pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        become_tool(setup, slave);
    }
    if (tool < 0)
        _exit(setup_failed);
    setpgid(tool, tool); // also here, so that it holds before the wait
    for (bool continued = false;;) {
        int wait_status = 0;
        while (waitpid(tool, &wait_status, WUNTRACED) < 0)
            if (errno != EINTR)
                _exit(setup_failed);
        if (write(pipes.report.writer.get(), &wait_status, sizeof wait_status) != sizeof wait_status)
            _exit(setup_failed);
        if (!WIFSTOPPED(wait_status))
            _exit(0);
        char go = 0;
        // A second stop would have nothing to continue it.
        if (continued || read(pipes.resume.reader.get(), &go, 1) != 1 || tcsetpgrp(slave, tool) != 0) {
            kill(tool, SIGKILL);
            continue;
        }
        kill(-tool, SIGCONT);
        continued = true;
    }
}

// Reads what reaches the terminal while the session runs, so that the tool
// never waits on a full terminal, until the session leader reports that the
// tool has ended; a tool that stops is noted and continued. Nothing when the
// session did not end within hang_limit.
std::optional<int> watch_terminal(int terminal, const SessionPipes &pipes, Outcome &outcome)
{
    const int report = pipes.report.reader.get();
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    pollfd watched[2] = {{terminal, POLLIN, 0}, {report, POLLIN, 0}};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (poll(watched, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (watched[0].revents != 0) {
            char buffer[4096];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got > 0)
                outcome.on_terminal.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                watched[0].fd = -1; // nobody holds the other side for now
        }
        if (watched[1].revents != 0) {
            int wait_status = 0;
            if (read(report, &wait_status, sizeof wait_status) != sizeof wait_status)
                return std::nullopt;
            if (!WIFSTOPPED(wait_status)) {
                // The session has ended, and with it every holder of the other side.
                outcome.on_terminal += drain(terminal);
                return wait_status;
            }
            outcome.on_terminal += take_waiting(terminal);
            outcome.stops += std::string(outcome.stops.empty() ? "" : "; ") + describe(wait_status) + " with " +
                             std::to_string(outcome.on_terminal.size()) +
                             " bytes on the terminal, then continued in the foreground";
            const char go = 'c';
            if (write(pipes.resume.writer.get(), &go, 1) != 1)
                return std::nullopt;
        }
    }
}

// A pseudo-terminal for the case's session: the side this process reads, and
// the name of the side that the session opens.
struct Terminal {
    Fd master;
    std::string name;
    std::string failure;
};

Terminal open_terminal()
{
    Terminal terminal;
    terminal.master = Fd(posix_openpt(O_RDWR | O_NOCTTY));
    if (terminal.master.get() < 0 || grantpt(terminal.master.get()) != 0 || unlockpt(terminal.master.get()) != 0) {
        terminal.failure = std::string("no terminal: ") + std::strerror(errno);
        return terminal;
    }
    fcntl(terminal.master.get(), F_SETFD, FD_CLOEXEC);
    terminal.name = ptsname(terminal.master.get());
    return terminal;
}

// Waits until the tool has begun its first write to the slow reader, which
// cannot finish until this side reads, or has ended; where that write cannot
// be seen (not Linux), until the folder is as expected, for hang_limit at most.
void wait_for_first_write(pid_t child, const Case &c)
{
    poll_until([&] {
        if (has_ended(child) || sleeps_in(child, "pipe_write"))
            return true;
        std::vector<std::string> unfinished;
        check_folder(unfinished, entries_in(fs::current_path()), c.after);
        return unfinished.empty();
    });
}

Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &faults)
{
    Plumbing plumbing;
    if (!set_up_streams(plumbing, c, captures))
        return {"not started: " + plumbing.failure, {}, {}};

    Terminal terminal;
    if (c.terminal) {
        terminal = open_terminal();
        if (!terminal.failure.empty())
            return {terminal.failure, {}, {}};
    }
    SessionPipes session = {make_pipe(), make_pipe()};

    std::vector<std::string> argv_strings = command.words(c.args);
    std::vector<char *> argv;
    argv.reserve(argv_strings.size() + 1);
    for (std::string &arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildSetup setup;
    setup.plumbing = &plumbing;
    setup.terminal = c.terminal ? terminal.name.c_str() : nullptr;
    setup.signals = c.signals;
    setup.file_size_limit = c.file_size_limit;
    setup.program = argv[0];
    setup.argv = argv.data();

    (void)std::fflush(nullptr); // nothing buffered here may be written twice
    const pid_t child = fork();
    if (child == 0) {
        if (c.terminal)
            lead_terminal_session(setup, session);
        become_tool(setup, -1);
    }
    if (child < 0)
        return {std::string("not started: ") + std::strerror(errno), {}, {}};
    for (Fd &fd : plumbing.fds)
        fd.reset();
    session.report.writer.reset();
    session.resume.reader.reset();

    if (plumbing.slow_reader.get() >= 0) {
        wait_for_first_write(child, c);
        const Listing at_first_write = entries_in(fs::current_path());
        const std::string bytes = drain(plumbing.slow_reader.get());
        // The pipe ends when the tool does, so the folder is final here.
        write_file(plumbing.slow_capture, bytes.substr(std::min(plumbing.filler, bytes.size())));
        check_order(faults, at_first_write, entries_in(fs::current_path()));
    }

    Outcome outcome;
    if (!c.terminal) {
        outcome.status = wait_for(child, c.stdin_from == Stream::held_open);
        return outcome;
    }
    const std::optional<int> wait_status = watch_terminal(terminal.master.get(), session, outcome);
    session.resume.writer.reset();
    if (!wait_status)
        kill(child, SIGKILL); // the leader; the tool is hung up with its session
    const std::string leader = wait_for(child);
    outcome.status = wait_status ? describe(*wait_status)
                                 : "no end reported by the terminal's session within " +
                                       std::to_string(hang_limit.count()) + " s (its leader: " + leader + ")";
    return outcome;
}

// A file's identity: its device and inode.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity(const fs::path &path)
{
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{status.st_dev, status.st_ino};
}

// A file held open across the run keeps its inode from being reused by one
// that the tool might make in its place.
class Holder {
  public:
    explicit Holder(const fs::path &path) : file_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}

  private:
    Fd file_;
};

#endif

bool captured(Stream stream) { return stream == Stream::captured || stream == Stream::slow_reader; }

std::string expected_stops(const Case &c)
{
#ifdef SIGTTOU
    if (c.stopped_by_terminal)
        return "stopped by signal " + std::to_string(SIGTTOU) + " (" + strsignal(SIGTTOU) +
               ") with 0 bytes on the terminal, then continued in the foreground";
#else
    (void)c;
#endif
    return {};
}

// Makes the folder the case starts from.
void make_before(const fs::path &folder, const std::vector<Entry> &before)
{
    for (const Entry &entry : before) {
        const fs::path path = folder / from_utf8(entry.name);
        switch (entry.kind) {
        case Entry::file:
            write_file(path, entry.content);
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
        }
    }
}

// Runs the case in `folder`; the tool's streams are captured beside it.
std::vector<std::string> run_case(const Command &command, const Case &c, const fs::path &folder)
{
    fs::create_directories(folder);
    make_before(folder, c.before);
    const Captures captures = {fs::path(folder).concat(".stdout"), fs::path(folder).concat(".stderr")};

    // Each file there before the run must be the same file after it.
    std::vector<std::pair<std::string, std::optional<std::pair<std::uint64_t, std::uint64_t>>>> identities;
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

    if (outcome.status != seen_by_parent(c.status))
        faults.push_back("expected " + seen_by_parent(c.status) + ", got " + outcome.status);
    if (const std::string stops = expected_stops(c); outcome.stops != stops)
        faults.push_back("on the way, expected: " + (stops.empty() ? "never stopped" : stops) +
                         "\n      got: " + (outcome.stops.empty() ? "never stopped" : outcome.stops));
    if (captured(c.stdout_to))
        compare(faults, "standard output", c.out, read_file(captures.out));
    if (captured(c.stderr_to))
        compare(faults, "standard error", c.err, read_file(captures.err));
    if (c.terminal)
        compare(faults, "the terminal", c.on_terminal, outcome.on_terminal);
    check_folder(faults, entries_in(folder), c.after);
    for (const auto &[name, before] : identities) {
        const auto after = identity(folder / from_utf8(name));
        if (after && before != after)
            faults.push_back(visible(name) + " is another file than before the run: written in place, it would "
                                             "have kept its identity (inode)");
    }
    return faults;
}

// A folder name that shows which case it belongs to.
std::string folder_name(int number, const std::string &case_name)
{
    std::string name = std::to_string(number) + "-";
    for (const char byte : case_name) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9');
        if (plain)
            name += byte;
        else if (name.back() != '-')
            name += '-';
    }
    while (name.back() == '-')
        name.pop_back();
    return name;
}

// Prints a case's result. A difference that an earlier case of the group
// showed in full is named, not shown again, so that one fault in many cases
// fills one screen, not many. A fault reads "what: how"; the how is the
// difference.
void print_result(const std::string &group, const Case &c, const fs::path &folder,
                  const std::vector<std::string> &faults, std::map<std::string, std::string> &shown)
{
    const std::string heading = group + ": " + c.name;
    if (faults.empty()) {
        std::cout << "ok   " << heading << "\n";
        return;
    }
    std::vector<std::string> whats;
    std::string earlier_case;
    for (const std::string &fault : faults) {
        const std::size_t colon = fault.find(": ");
        const auto earlier = shown.find(fault.substr(colon + 1));
        if (earlier == shown.end() || (!earlier_case.empty() && earlier_case != earlier->second)) {
            earlier_case.clear();
            break;
        }
        earlier_case = earlier->second;
        whats.push_back(fault.substr(0, colon));
    }
    if (!earlier_case.empty()) {
        std::cout << "FAIL " << heading << ": the same as in \"" << earlier_case << "\" (";
        for (std::size_t i = 0; i < whats.size(); ++i)
            std::cout << (i > 0 ? ", " : "") << whats[i];
        std::cout << ")\n";
        return;
    }
    std::cout << "FAIL " << heading << "\n    in " << folder.string() << "\n";
    for (const std::string &fault : faults) {
        const std::size_t colon = fault.find(": ");
        const auto earlier = shown.emplace(fault.substr(colon + 1), c.name);
        if (earlier.second)
            std::cout << "    " << fault << "\n";
        else
            std::cout << "    " << fault.substr(0, colon) << ": the same difference as in \""
                      << earlier.first->second << "\"\n";
    }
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

    const fs::path root = fs::absolute(group);
    fs::remove_all(root);
    fs::create_directories(root);
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int number = 0;
    std::map<std::string, std::string> shown;
    for (const Case &c : found->second) {
        const fs::path folder = root / folder_name(++number, c.name);
        if (const std::string lacking = missing(c.needs); !lacking.empty()) {
            std::cout << "skip " << group << ": " << c.name << " (" << lacking << ")\n";
            ++skipped;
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

int main(int argc, char *argv[])
{
    // A folder that cannot be made or read is the test set-up failing, which
    // must say so rather than end in terminate().
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << "fastastub_test: " << error.what() << "\n";
        return 2;
    }
}

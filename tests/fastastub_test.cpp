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
// have made, or one it should not have touched, fails the case.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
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
    captured,          // a file, compared afterwards with what the case expects
    closed,            // no descriptor at all
    no_reader,         // a pipe whose reading end is closed before the child starts
    full_device,       // a device that takes no data (POSIX)
    slow_reader,       // a pipe so full that the first write waits until it is read (POSIX)
    signalling_reader, // a slow reader whose pipe has O_ASYNC set, the tool its owner (POSIX)
    terminal,          // the terminal of the case's session (POSIX, see Case::terminal)
};

// How the parent hands over the signals that a write can raise (SIGPIPE,
// SIGXFSZ, SIGTTOU, SIGIO): a child inherits what is ignored and what is
// blocked, while handlers are reset by exec.
enum class Handed {
    at_default,
    ignored,
    blocked
};

// A folder entry: a file with its exact content, or a directory.
struct Entry {
    std::string name; // UTF-8, relative to the case's folder, '/' separated
    std::optional<std::string> content;
};

Entry file(std::string name, std::string content) { return {std::move(name), std::move(content)}; }
Entry directory(std::string name) { return {std::move(name), std::nullopt}; }

struct Case {
    std::string name;
    std::vector<std::string> args = {};
    int status = 0;
    std::string out = {};           // standard output, where it is captured
    std::string err = {};           // standard error, where it is captured
    std::vector<Entry> after = {};  // the whole folder after the run
    std::vector<Entry> before = {}; // what the folder holds before it
    Stream stdout_to = Stream::captured;
    Stream stderr_to = Stream::captured;
    std::optional<Stream> fd3 = {}; // a further descriptor, for paths such as /dev/fd/3 (POSIX)
    Handed signals = Handed::at_default;
    long long file_size_limit = -1; // RLIMIT_FSIZE in bytes, when not negative (POSIX)
    // The child runs in the background of a terminal's session, with TOSTOP
    // set, as a job started with '&' from an interactive shell is.
    bool terminal = false;
    std::string on_terminal = {}; // what the terminal must have received
};

const char *const old_content = "an older and longer file, which must not survive in any part\n";

#ifdef _WIN32
// Wine shows the Linux file system, devices included, on a drive; on Windows
// itself there is no device that is always full.
std::optional<std::string> full_device_path()
{
    using dos_name_of = WCHAR *(CDECL *)(const char *);
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (found == nullptr)
        return std::nullopt;
    WCHAR *name = reinterpret_cast<dos_name_of>(reinterpret_cast<void *>(found))("/dev/full");
    if (name == nullptr)
        return std::nullopt;
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), size, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, name);
    utf8.pop_back(); // the terminating NUL
    return utf8;
}
#else
// Not every POSIX system has one (macOS has none); where it is missing, the
// cases that need it are left out rather than run against some other file.
std::optional<std::string> full_device_path()
{
    struct stat device = {};
    if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode))
        return std::nullopt;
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

std::map<std::string, std::vector<Case>> cases_by_group()
{
#ifdef _WIN32
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    const std::string result_record = ">gi|2978501|gb|AAC06133.1|test" + eol +
                                      "MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV" + eol;
    const std::string missing_arguments = "Missing arguments" + eol;
    std::string report;
    for (int progress = 1; progress <= 100; ++progress)
        report += "Progress " + std::to_string(progress) + eol;
    const std::vector<Entry> just_record = {file("record.fa", result_record)};
    std::map<std::string, std::vector<Case>> groups;

    // The tables keep one row a case, laid out by hand: clang-format would
    // put each field of a wrapped row on a line of its own.
    // clang-format off
    groups["arguments"] = {
        {.name = "no arguments", .args = {}, .status = -1, .err = missing_arguments},
        {.name = "one argument", .args = {"record.fa"}, .status = -1, .err = missing_arguments},
        {.name = "one argument, standard error with no reader", .args = {"record.fa"}, .status = -1,
         .stderr_to = Stream::no_reader},
        {.name = "two arguments", .args = {"unused", "record.fa"}, .status = 0, .out = report, .after = just_record},
        {.name = "empty first argument", .args = {"", "record.fa"}, .status = 0, .out = report,
         .after = just_record},
        {.name = "option-like first argument", .args = {"--help", "record.fa"}, .status = 0, .out = report,
         .after = just_record},
        {.name = "first argument names no file", .args = {"no/such/input.fa", "record.fa"}, .status = 0,
         .out = report, .after = just_record},
        {.name = "extra arguments ignored", .args = {"unused", "record.fa", "extra.fa", "-v"}, .status = 0,
         .out = report, .after = just_record},
    };

    groups["output_path"] = {
        {.name = "existing file emptied and replaced", .args = {"unused", "record.fa"}, .status = 0, .out = report,
         .after = just_record, .before = {file("record.fa", old_content)}},
        {.name = "same file as first argument", .args = {"record.fa", "record.fa"}, .status = 0, .out = report,
         .after = just_record, .before = {file("record.fa", old_content)}},
        {.name = "single hyphen is a file name", .args = {"unused", "-"}, .status = 0, .out = report,
         .after = {file("-", result_record)}},
        {.name = "option-like name is a file name", .args = {"unused", "--output"}, .status = 0, .out = report,
         .after = {file("--output", result_record)}},
        {.name = "name with spaces", .args = {"unused", "with space.fa"}, .status = 0, .out = report,
         .after = {file("with space.fa", result_record)}},
        {.name = "name outside any one code page", .args = {"unused", "Проверка-测试-🧬.fa"}, .status = 0,
         .out = report, .after = {file("Проверка-测试-🧬.fa", result_record)}},
#ifdef _WIN32
        // '?' cannot stand in a Windows file name, so only start-up code that
        // expands the pattern would let the tool open anything.
        {.name = "wildcard pattern not expanded", .args = {"unused", "glob-?.fa"}, .status = -2,
         .after = {file("glob-a.fa", "keep\n")}, .before = {file("glob-a.fa", "keep\n")}},
#else
        {.name = "wildcard pattern is a file name", .args = {"unused", "glob-?.fa"}, .status = 0, .out = report,
         .after = {file("glob-a.fa", "keep\n"), file("glob-?.fa", result_record)},
         .before = {file("glob-a.fa", "keep\n")}},
#endif
        {.name = "directory cannot be opened", .args = {"unused", "folder"}, .status = -2,
         .after = {directory("folder")}, .before = {directory("folder")}},
        {.name = "missing parent directory", .args = {"unused", "missing/record.fa"}, .status = -2},
        {.name = "empty output path", .args = {"unused", ""}, .status = -2},
    };

    // A file that opens but cannot take the record must not pass for written.
    groups["write_failure"] = {};
    if (const auto full = full_device_path())
        groups["write_failure"].push_back({.name = "output path on a full device", .args = {"unused", *full},
                                           .status = -2});

    // Whatever happens to the report, the record is written and the run succeeds.
    groups["standard_output"] = {
        {.name = "closed", .args = {"unused", "record.fa"}, .status = 0, .after = just_record,
         .stdout_to = Stream::closed},
        {.name = "pipe with no reader", .args = {"unused", "record.fa"}, .status = 0, .after = just_record,
         .stdout_to = Stream::no_reader},
#ifndef _WIN32
        // While the tool waits to write its first progress line, the record
        // must already be complete: the report follows the work.
        {.name = "report waits on a slow reader", .args = {"unused", "record.fa"}, .status = 0, .out = report,
         .after = just_record, .stdout_to = Stream::slow_reader},
#endif
    };

    // clang-format on
#ifndef _WIN32
    if (full_device_path())
        groups["standard_output"].push_back({.name = "full device",
                                             .args = {"unused", "record.fa"},
                                             .status = 0,
                                             .after = just_record,
                                             .stdout_to = Stream::full_device});
#endif

    // The ways a write can be answered by a signal instead of an error. Each
    // case runs three times, with the signals at their default, ignored and
    // blocked, and must end the same way each time: a status, never a death
    // or a stop.
    groups["signals"] = {};
#ifndef _WIN32
    const long long record_part = 10;  // bytes of the record that fit under the limit
    const long long report_part = 100; // and of the report
    // clang-format off
    std::vector<Case> conditions = {
        {.name = "report to a pipe with no reader", .args = {"unused", "record.fa"}, .status = 0,
         .after = just_record, .stdout_to = Stream::no_reader},
        {.name = "message to a pipe with no reader", .args = {}, .status = -1, .stderr_to = Stream::no_reader},
        // What reached the file before the limit stays there: the tool never
        // removes what it cannot finish.
        {.name = "record over the file size limit", .args = {"unused", "record.fa"}, .status = -2,
         .after = {file("record.fa", result_record.substr(0, record_part))}, .file_size_limit = record_part},
        {.name = "report over the file size limit", .args = {"unused", "record.fa"}, .status = 0,
         .out = report.substr(0, report_part), .after = just_record, .file_size_limit = report_part},
        {.name = "message over the file size limit", .args = {"record.fa"}, .status = -1, .file_size_limit = 0},
        {.name = "record to the terminal from the background", .args = {"unused", "/dev/tty"}, .status = 0,
         .out = report, .terminal = true, .on_terminal = result_record},
        {.name = "report to the terminal from the background", .args = {"unused", "record.fa"}, .status = 0,
         .after = just_record, .stdout_to = Stream::terminal, .terminal = true, .on_terminal = report},
        {.name = "message to the terminal from the background", .args = {}, .status = -1,
         .stderr_to = Stream::terminal, .terminal = true, .on_terminal = missing_arguments},
#ifdef __linux__
        // The record cannot meet this: the tool opens its file itself, with
        // no O_ASYNC. Linux only: elsewhere SIGIO is ignored by default.
        {.name = "report to a reader that signals when it has room", .args = {"unused", "record.fa"}, .status = 0,
         .out = report, .after = just_record, .stdout_to = Stream::signalling_reader},
        {.name = "message to a reader that signals when it has room", .args = {}, .status = -1,
         .err = missing_arguments, .stderr_to = Stream::signalling_reader},
#endif
    };
    // clang-format on
    if (dev_fd_names_descriptors())
        conditions.push_back({.name = "record to a pipe with no reader",
                              .args = {"unused", "/dev/fd/3"},
                              .status = -2,
                              .fd3 = Stream::no_reader});
    const std::pair<Handed, const char *> handed_ways[] = {
        {Handed::at_default, "signals at default"},
        {Handed::ignored, "signals ignored"},
        {Handed::blocked, "signals blocked"},
    };
    for (const auto &[handed, how] : handed_ways)
        for (Case c : conditions) {
            c.name += std::string(", ") + how;
            c.signals = handed;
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
                     "\n      expected " + excerpt(expected, at) + "\n      got      " + excerpt(actual, at));
}

std::map<std::string, std::optional<std::string>> entries_in(const fs::path &folder)
{
    std::map<std::string, std::optional<std::string>> entries;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = to_utf8(entry.path().lexically_relative(folder));
        if (entry.is_directory())
            entries[name] = std::nullopt;
        else
            entries[name] = read_file(entry.path());
    }
    return entries;
}

// The folder must hold exactly the expected entries, each with its content.
void check_folder(std::vector<std::string> &faults, const fs::path &folder, const std::vector<Entry> &after)
{
    std::map<std::string, std::optional<std::string>> expected;
    for (const Entry &entry : after)
        expected[entry.name] = entry.content;
    const auto actual = entries_in(folder);
    for (const auto &[name, content] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            faults.push_back("missing from the folder: " + visible(name));
        else if (!content && found->second)
            faults.push_back("not a directory any more: " + visible(name));
        else if (content && !found->second)
            faults.push_back("a directory, not a file: " + visible(name));
        else if (content)
            compare(faults, "file " + visible(name), *content, *found->second);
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

// What a launch saw: the status as the parent sees it, and what reached the
// case's terminal.
struct Outcome {
    std::string status;
    std::string on_terminal;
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

// The handle the child gets for one stream; nullptr when it gets none.
HANDLE stream_handle(Stream stream, const fs::path &capture, SECURITY_ATTRIBUTES &inheritable)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (stream) {
    case Stream::captured:
        return CreateFileW(capture.c_str(), GENERIC_WRITE, share, &inheritable, CREATE_ALWAYS, 0, nullptr);
    case Stream::no_reader: {
        HANDLE reader = nullptr;
        HANDLE writer = nullptr;
        if (!CreatePipe(&reader, &writer, &inheritable, 0))
            return nullptr;
        CloseHandle(reader);
        return writer;
    }
    default: // Stream::closed; the POSIX-only streams have no rows here
        return nullptr;
    }
}

Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            0, nullptr);
    HANDLE out = stream_handle(c.stdout_to, captures.out, inheritable);
    HANDLE err = stream_handle(c.stderr_to, captures.err, inheritable);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    const std::vector<std::string> words = command.words(c.args);
    std::wstring command_line;
    for (const std::string &word : words)
        command_line += (command_line.empty() ? L"" : L" ") + quoted(widen(word));
    const std::wstring program = widen(words[0]);

    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    for (HANDLE handle : {in, out, err})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    if (!started)
        return {"not started: error " + std::to_string(start_error), {}};

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {"exit " + std::to_string(code), {}};
}

#else

// Descriptors the child must not keep: exec closes them.
int close_on_exec(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// A pipe whose ends exec closes; {-1, -1} when none could be made.
std::pair<int, int> make_pipe()
{
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0)
        return {-1, -1};
    return {close_on_exec(ends[0]), close_on_exec(ends[1])};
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
        return "killed by signal " + std::to_string(WTERMSIG(wait_status));
    if (WIFSTOPPED(wait_status))
        return "stopped by signal " + std::to_string(WSTOPSIG(wait_status));
    return "ended oddly: wait status " + std::to_string(wait_status);
}

// Waits for the child; one that stops instead of ending is killed, since
// nothing would ever continue it, and reported as stopped.
int wait_for(pid_t child)
{
    int wait_status = 0;
    while (waitpid(child, &wait_status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(wait_status)) {
        kill(child, SIGKILL);
        int ignored = 0;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    return wait_status;
}

// Everything the child does between fork and exec, prepared beforehand so
// that the child only makes system calls.
struct ChildSetup {
    struct Target {
        enum {
            inherited,
            descriptor,
            path,
            closed,
            terminal
        } source = inherited;
        int fd = -1;                // for `descriptor`
        const char *name = nullptr; // for `path`, opened with `flags`
        int flags = 0;
        bool async_owner = false; // O_ASYNC set, with the tool as the owner to signal
    };
    Target targets[3] = {}; // standard output, standard error, descriptor 3
    const char *terminal = nullptr;
    Handed signals = Handed::at_default;
    long long file_size_limit = -1;
    const char *tool = nullptr;
    char *const *argv = nullptr;
};

// The signals that a write can raise, and SIGIO, which a descriptor with
// O_ASYNC raises when a waiting write can go on.
const int write_signals[] = {SIGPIPE, SIGXFSZ, SIGTTOU, SIGIO};

[[noreturn]] void become_tool(const ChildSetup &setup, int terminal_fd)
{
    const int target_fds[] = {1, 2, 3};
    // Sources first moved above the targets, so that putting one in place
    // cannot overwrite another.
    int sources[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        const ChildSetup::Target &t = setup.targets[i];
        int fd = -1;
        if (t.source == ChildSetup::Target::descriptor)
            fd = t.fd;
        else if (t.source == ChildSetup::Target::terminal)
            fd = terminal_fd;
        else if (t.source == ChildSetup::Target::path)
            fd = open(t.name, t.flags, 0644);
        else
            continue;
        sources[i] = fd < 0 ? -1 : fcntl(fd, F_DUPFD, 10);
        if (sources[i] < 0)
            _exit(setup_failed);
        if (t.source == ChildSetup::Target::path)
            close(fd); // only its copy goes on to the tool
    }
    for (int i = 0; i < 3; ++i) {
        const ChildSetup::Target &t = setup.targets[i];
        if (t.source == ChildSetup::Target::closed)
            close(target_fds[i]);
        else if (sources[i] >= 0 && dup2(sources[i], target_fds[i]) < 0)
            _exit(setup_failed);
        if (sources[i] >= 0)
            close(sources[i]);
        if (t.async_owner && (fcntl(target_fds[i], F_SETOWN, getpid()) < 0 ||
                              fcntl(target_fds[i], F_SETFL, fcntl(target_fds[i], F_GETFL) | O_ASYNC) < 0))
            _exit(setup_failed);
    }
    // Last, since a pipe made while this process had no standard input may
    // sit at descriptor 0.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || (null_fd != 0 && (dup2(null_fd, 0) < 0 || close(null_fd) < 0)))
        _exit(setup_failed);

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
    execvp(setup.tool, setup.argv);
    _exit(setup_failed);
}

// A new session whose controlling terminal is the pseudo-terminal `slave`,
// with the tool in a process group of its own in the background, the way an
// interactive shell runs a job started with '&'. The session leader stays in
// the foreground and hands the tool's wait status back through `report`.
[[noreturn]] void lead_terminal_session(const ChildSetup &setup, int report)
{
    setsid();
    const int slave = close_on_exec(open(setup.terminal, O_RDWR));
    if (slave < 0)
        _exit(setup_failed);
#ifdef TIOCSCTTY
    // The BSDs give a session its terminal only when asked; Linux already
    // has, on the open, and answers this with success.
    ioctl(slave, TIOCSCTTY, 0);
#endif
    struct termios modes = {};
    tcgetattr(slave, &modes);
    // A background job's writes stop it unless it ignores SIGTTOU, and bytes
    // reach the other side as written.
    modes.c_lflag |= TOSTOP;
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &modes) != 0)
        _exit(setup_failed);
    const pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        become_tool(setup, slave);
    }
    close(slave);
    int wait_status = tool < 0 ? -1 : wait_for(tool);
    const ssize_t sent = write(report, &wait_status, sizeof wait_status);
    _exit(sent == sizeof wait_status ? 0 : 1);
}

// Reads what reaches the terminal while the session runs, so that the tool
// never waits on a full terminal, until the session leader reports the
// tool's wait status.
std::optional<int> watch_terminal(int terminal, int report, std::string &on_terminal)
{
    std::optional<int> wait_status;
    pollfd watched[2] = {{terminal, POLLIN, 0}, {report, POLLIN, 0}};
    while (watched[1].fd >= 0) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents != 0) {
            char buffer[4096];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got > 0)
                on_terminal.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                watched[0].fd = -1; // nobody holds the other side for now
        }
        if (watched[1].revents != 0) {
            int status = 0;
            if (read(report, &status, sizeof status) == sizeof status)
                wait_status = status;
            watched[1].fd = -1;
        }
    }
    // The session has ended, and with it every holder of the other side.
    on_terminal += drain(terminal);
    return wait_status;
}

#ifdef __linux__
// Waits, for five seconds at most, until `child` runs `tool` and sleeps: the
// tool sleeps nowhere but in a write that waits for room.
void wait_until_blocked(pid_t child, const char *tool)
{
    const std::string proc = "/proc/" + std::to_string(child);
    for (int tries = 0; tries < 500; ++tries) {
        std::error_code unreadable;
        const bool runs_tool = fs::equivalent(proc + "/exe", tool, unreadable);
        std::ifstream stat(proc + "/stat");
        std::string pid;
        std::string name;
        std::string state;
        stat >> pid >> name >> state;
        if (runs_tool && state == "S")
            return;
        usleep(10000);
    }
}
#endif

void close_all(std::initializer_list<int> fds)
{
    for (const int fd : fds)
        if (fd >= 0)
            close(fd);
}

Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &faults)
{
    ChildSetup setup;
    setup.signals = c.signals;
    setup.file_size_limit = c.file_size_limit;
    std::vector<int> ours; // descriptors this process closes once the child has started
    int slow_reader = -1;
    bool signalling = false; // the slow reader's pipe signals the tool
    const fs::path *slow_capture = nullptr;
    std::size_t filler = 0;
    const std::string out_path = captures.out.string();
    const std::string err_path = captures.err.string();
    const std::optional<Stream> streams[] = {c.stdout_to, c.stderr_to, c.fd3};
    const char *capture_paths[] = {out_path.c_str(), err_path.c_str(), nullptr};
    const fs::path *capture_files[] = {&captures.out, &captures.err, nullptr};
    for (int i = 0; i < 3; ++i) {
        ChildSetup::Target &t = setup.targets[i];
        if (!streams[i])
            continue; // descriptor 3 when the case names none: closed on exec
        switch (*streams[i]) {
        case Stream::captured:
            t.source = ChildSetup::Target::path;
            t.name = capture_paths[i];
            t.flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case Stream::closed:
            t.source = ChildSetup::Target::closed;
            break;
        case Stream::no_reader: {
            const auto [reader, writer] = make_pipe();
            close(reader);
            t.source = ChildSetup::Target::descriptor;
            t.fd = writer;
            ours.push_back(writer);
            break;
        }
        case Stream::full_device:
            t.source = ChildSetup::Target::path;
            t.name = "/dev/full";
            t.flags = O_WRONLY;
            break;
        case Stream::slow_reader:
        case Stream::signalling_reader: {
            const auto [reader, writer] = make_pipe();
            filler = fill_pipe(writer);
            slow_reader = reader;
            slow_capture = capture_files[i];
            t.source = ChildSetup::Target::descriptor;
            t.fd = writer;
            t.async_owner = signalling = *streams[i] == Stream::signalling_reader;
            ours.push_back(writer);
            break;
        }
        case Stream::terminal:
            t.source = ChildSetup::Target::terminal;
            break;
        }
    }

    int terminal = -1;
    std::string terminal_name;
    if (c.terminal) {
        terminal = close_on_exec(posix_openpt(O_RDWR | O_NOCTTY));
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
            const std::string why = std::strerror(errno);
            close_all({terminal, slow_reader});
            for (const int fd : ours)
                close(fd);
            return {"no terminal: " + why, {}};
        }
        terminal_name = ptsname(terminal);
        setup.terminal = terminal_name.c_str();
    }
    const auto [report_reader, report_writer] = make_pipe();

    std::vector<std::string> argv_strings = command.words(c.args);
    std::vector<char *> argv;
    argv.reserve(argv_strings.size() + 1);
    for (std::string &arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    setup.tool = argv_strings[0].c_str();
    setup.argv = argv.data();

    (void)std::fflush(nullptr); // nothing buffered here may be written twice
    const pid_t child = fork();
    if (child == 0) {
        if (c.terminal)
            lead_terminal_session(setup, report_writer);
        become_tool(setup, -1);
    }
    for (const int fd : ours)
        close(fd);
    close(report_writer);
    if (child < 0) {
        const std::string why = std::strerror(errno);
        close_all({slow_reader, terminal, report_reader});
        return {"not started: " + why, {}};
    }

    if (slow_reader >= 0) {
        // A reader that signals must not read before the tool runs, or the
        // signal could meet the child before exec, or the tool before its
        // entry routine.
#ifdef __linux__
        if (signalling)
            wait_until_blocked(child, command.tool.c_str());
#endif
        // The child cannot finish its first write to the full pipe until we
        // read, so whatever it leaves in the folder by then came first.
        std::vector<std::string> unfinished = {"not checked"};
        for (int tries = 0; tries < 500 && !unfinished.empty(); ++tries) {
            unfinished.clear();
            check_folder(unfinished, fs::current_path(), c.after);
            if (!unfinished.empty())
                usleep(10000);
        }
        if (!unfinished.empty())
            faults.push_back("the first write to the slow reader came before the folder was complete: " +
                             unfinished[0]);
        const std::string bytes = drain(slow_reader);
        close(slow_reader);
        write_file(*slow_capture, bytes.substr(std::min(filler, bytes.size())));
    }

    Outcome outcome;
    if (c.terminal) {
        const std::optional<int> wait_status = watch_terminal(terminal, report_reader, outcome.on_terminal);
        const int leader_status = wait_for(child);
        close_all({terminal, report_reader});
        outcome.status = wait_status ? describe(*wait_status)
                                     : "no report from the terminal's session: " + describe(leader_status);
        return outcome;
    }
    close(report_reader);
    outcome.status = describe(wait_for(child));
    return outcome;
}

#endif

bool captured(Stream stream)
{
    return stream == Stream::captured || stream == Stream::slow_reader || stream == Stream::signalling_reader;
}

// Runs the case in `folder`; the tool's streams are captured beside it.
std::vector<std::string> run_case(const Command &command, const Case &c, const fs::path &folder)
{
    fs::create_directories(folder);
    for (const Entry &entry : c.before) {
        if (entry.content)
            write_file(folder / from_utf8(entry.name), *entry.content);
        else
            fs::create_directories(folder / from_utf8(entry.name));
    }
    const Captures captures = {fs::path(folder).concat(".stdout"), fs::path(folder).concat(".stderr")};

    fs::current_path(folder);
    std::vector<std::string> faults;
    const Outcome outcome = launch(command, c, captures, faults);
    fs::current_path(folder.parent_path());

    if (outcome.status != seen_by_parent(c.status))
        faults.push_back("expected " + seen_by_parent(c.status) + ", got " + outcome.status);
    if (captured(c.stdout_to))
        compare(faults, "standard output", c.out, read_file(captures.out));
    if (captured(c.stderr_to))
        compare(faults, "standard error", c.err, read_file(captures.err));
    if (c.terminal)
        compare(faults, "the terminal", c.on_terminal, outcome.on_terminal);
    check_folder(faults, folder, c.after);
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
    int failed = 0;
    int number = 0;
    for (const Case &c : found->second) {
        const fs::path folder = root / folder_name(++number, c.name);
        const std::vector<std::string> faults = run_case(command, c, folder);
        std::cout << (faults.empty() ? "ok   " : "FAIL ") << group << ": " << c.name << "\n";
        if (!faults.empty())
            std::cout << "    in " << folder.string() << "\n";
        for (const std::string &fault : faults)
            std::cout << "    " << fault << "\n";
        failed += faults.empty() ? 0 : 1;
    }
    std::cout << (found->second.size() - static_cast<std::size_t>(failed)) << " passed, " << failed << " failed\n";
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

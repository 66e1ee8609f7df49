// Drives the built tool as a separate process, the way the programs that
// launch it do, and compares the exact bytes it leaves on its streams and in
// its working folder, and the exit status as this platform's parent sees it.
//
// usage: fastastub_test TOOL GROUP
//
// Each case runs in a fresh folder of its own, and after the run that folder
// must hold exactly the entries the case lists: a file the tool should not
// have made, or one it should not have touched, fails the case.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const std::string eol = "\r\n";
#else
const std::string eol = "\n";
#endif

const std::string result_record = ">gi|2978501|gb|AAC06133.1|test" + eol +
                                  "MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV" + eol;
const std::string missing_arguments = "Missing arguments" + eol;

std::string progress_report()
{
    std::string report;
    for (int progress = 1; progress <= 100; ++progress)
        report += "Progress " + std::to_string(progress) + eol;
    return report;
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

enum class Stdout {
    captured,    // to a file, compared with the case's expected report
    closed,      // no standard output at all
    broken_pipe, // a pipe whose reader has gone
    full_device, // a device that takes no data (POSIX)
    held_pipe,   // a pipe so full that the first write waits until the reader reads (POSIX)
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
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<Entry> after;
    std::vector<Entry> before = {};
    Stdout stdout_to = Stdout::captured;
    bool stderr_without_reader = false; // standard error a pipe whose reader has gone
};

const char *const old_content = "an older and longer file, which must not survive in any part\n";

std::map<std::string, std::vector<Case>> cases_by_group()
{
    const std::string report = progress_report();
    const std::vector<Entry> just_record = {file("record.fa", result_record)};
    std::map<std::string, std::vector<Case>> groups;

    groups["arguments"] = {
        {"no arguments", {}, -1, "", missing_arguments, {}},
        {"one argument", {"record.fa"}, -1, "", missing_arguments, {}},
        {"one argument, standard error with no reader", {"record.fa"}, -1, "", "", {}, {}, Stdout::captured, true},
        {"two arguments", {"unused", "record.fa"}, 0, report, "", just_record},
        {"empty first argument", {"", "record.fa"}, 0, report, "", just_record},
        {"option-like first argument", {"--help", "record.fa"}, 0, report, "", just_record},
        {"first argument names no file", {"no/such/input.fa", "record.fa"}, 0, report, "", just_record},
        {"extra arguments ignored", {"unused", "record.fa", "extra.fa", "-v"}, 0, report, "", just_record},
    };

    groups["output_path"] = {
        {"existing file emptied and replaced", {"unused", "record.fa"}, 0, report, "", just_record,
         {file("record.fa", old_content)}},
        {"same file as first argument", {"record.fa", "record.fa"}, 0, report, "", just_record,
         {file("record.fa", old_content)}},
        {"single hyphen is a file name", {"unused", "-"}, 0, report, "", {file("-", result_record)}},
        {"option-like name is a file name", {"unused", "--output"}, 0, report, "",
         {file("--output", result_record)}},
        {"name with spaces", {"unused", "with space.fa"}, 0, report, "", {file("with space.fa", result_record)}},
        {"name outside any one code page", {"unused", u8"Проверка-测试-🧬.fa"}, 0, report, "",
         {file(u8"Проверка-测试-🧬.fa", result_record)}},
#ifdef _WIN32
        // '?' cannot stand in a Windows file name, so only start-up code that
        // expands the pattern would let the tool open anything.
        {"wildcard pattern not expanded", {"unused", "glob-?.fa"}, -2, "", "", {file("glob-a.fa", "keep\n")},
         {file("glob-a.fa", "keep\n")}},
#else
        {"wildcard pattern is a file name", {"unused", "glob-?.fa"}, 0, report, "",
         {file("glob-a.fa", "keep\n"), file("glob-?.fa", result_record)}, {file("glob-a.fa", "keep\n")}},
#endif
        {"directory cannot be opened", {"unused", "folder"}, -2, "", "", {directory("folder")},
         {directory("folder")}},
        {"missing parent directory", {"unused", "missing/record.fa"}, -2, "", "", {}},
        {"empty output path", {"unused", ""}, -2, "", "", {}},
    };

#ifndef _WIN32
    // A file that opens but cannot take the record must not pass for written.
    groups["write_failure"] = {
        {"output path on a full device", {"unused", "/dev/full"}, -2, "", "", {}},
    };
#else
    groups["write_failure"] = {}; // Windows has no device that is always full
#endif

    // Whatever happens to the report, the record is written and the run succeeds.
    groups["standard_output"] = {
        {"closed", {"unused", "record.fa"}, 0, "", "", just_record, {}, Stdout::closed},
        {"pipe with no reader", {"unused", "record.fa"}, 0, "", "", just_record, {}, Stdout::broken_pipe},
#ifndef _WIN32
        {"full device", {"unused", "record.fa"}, 0, "", "", just_record, {}, Stdout::full_device},
        // While the tool waits to write its first progress line, the record
        // must already be complete: the report follows the work.
        {"report waits on a slow reader", {"unused", "record.fa"}, 0, report, "", just_record, {},
         Stdout::held_pipe},
#endif
    };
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

// Shows bytes so that line ends and stray characters are visible.
std::string visible(const std::string &bytes)
{
    const std::size_t shown = 160;
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else
            text += static_cast<char>(c);
    }
    text += "\"";
    if (bytes.size() > shown)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

void compare(std::vector<std::string> &faults, const std::string &what, const std::string &expected,
             const std::string &actual)
{
    if (expected == actual)
        return;
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    faults.push_back(what + ": expected " + std::to_string(expected.size()) + " bytes, got " +
                     std::to_string(actual.size()) + ", first difference at byte " + std::to_string(at) +
                     "\n      expected " + visible(expected) + "\n      got      " + visible(actual));
}

std::map<std::string, std::optional<std::string>> entries_in(const fs::path &folder)
{
    std::map<std::string, std::optional<std::string>> entries;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_u8string();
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

// The writing end of a pipe whose reading end is already closed.
HANDLE pipe_without_reader(SECURITY_ATTRIBUTES &inheritable)
{
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, &inheritable, 0))
        return nullptr;
    CloseHandle(reader);
    return writer;
}

std::string launch(const fs::path &tool, const Case &c, const fs::path &out_path, const fs::path &err_path,
                   std::vector<std::string> &faults)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, share, &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE out = nullptr; // Stdout::closed: the child gets no handle at all
    (void)faults;
    if (c.stdout_to == Stdout::captured) {
        out = CreateFileW(out_path.c_str(), GENERIC_WRITE, share, &inheritable, CREATE_ALWAYS, 0, nullptr);
    } else if (c.stdout_to == Stdout::broken_pipe) {
        out = pipe_without_reader(inheritable);
    }
    HANDLE err = c.stderr_without_reader
                     ? pipe_without_reader(inheritable)
                     : CreateFileW(err_path.c_str(), GENERIC_WRITE, share, &inheritable, CREATE_ALWAYS, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring command_line = quoted(tool.wstring());
    for (const std::string &arg : c.args)
        command_line += L" " + quoted(widen(arg));

    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    for (HANDLE handle : {in, out, err})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    if (!started)
        return "not started: error " + std::to_string(start_error);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return "exit " + std::to_string(code);
}

#else

// The writing end of a pipe whose reading end is closed before the child
// starts, so that its first write meets a pipe nobody will ever read.
int pipe_without_reader()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

// Fills the pipe until it takes not one byte more, and says how many it took.
std::size_t fill_pipe(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    std::size_t filled = 0;
    // Writes up to a page are all or nothing, so finish with single bytes.
    for (std::size_t size : {block.size(), std::size_t{1}}) {
        ssize_t written = 0;
        while ((written = write(fd, block.data(), size)) > 0)
            filled += static_cast<std::size_t>(written);
    }
    fcntl(fd, F_SETFL, flags);
    return filled;
}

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

std::string launch(const fs::path &tool, const Case &c, const fs::path &out_path, const fs::path &err_path,
                   std::vector<std::string> &faults)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    std::size_t filler = 0;
    switch (c.stdout_to) {
    case Stdout::captured:
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case Stdout::closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case Stdout::broken_pipe:
        pipe_ends[1] = pipe_without_reader();
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
        break;
    case Stdout::full_device:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case Stdout::held_pipe:
        if (pipe(pipe_ends) != 0)
            return std::string("no pipe: ") + std::strerror(errno);
        filler = fill_pipe(pipe_ends[1]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        break;
    }
    const int error_pipe = c.stderr_without_reader ? pipe_without_reader() : -1;
    if (c.stderr_without_reader) {
        posix_spawn_file_actions_adddup2(&actions, error_pipe, 2);
        posix_spawn_file_actions_addclose(&actions, error_pipe);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Last, since a pipe made while this process had no standard input may
    // sit at descriptor 0, and the actions above close it in the child.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // Start the child as a shell would, with SIGPIPE at its default: a parent
    // that ignores it (as some runners do) would hide a tool killed by it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_strings = {tool.string()};
    argv_strings.insert(argv_strings.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawn_error = posix_spawn(&child, tool.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int unused_end : {pipe_ends[1], error_pipe})
        if (unused_end >= 0)
            close(unused_end);
    if (spawn_error != 0) {
        if (pipe_ends[0] >= 0)
            close(pipe_ends[0]);
        return std::string("not started: ") + std::strerror(spawn_error);
    }
    if (pipe_ends[0] >= 0) {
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
            faults.push_back("the first progress line came before the folder was complete: " + unfinished[0]);
        const std::string report = drain(pipe_ends[0]);
        close(pipe_ends[0]);
        write_file(out_path, report.substr(std::min(filler, report.size())));
    }

    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status))
        return "exit " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status))
        return "killed by signal " + std::to_string(WTERMSIG(wait_status));
    return "ended oddly: wait status " + std::to_string(wait_status);
}

#endif

// Runs the case in `folder`; the tool's streams are captured beside it.
std::vector<std::string> run_case(const fs::path &tool, const Case &c, const fs::path &folder)
{
    fs::create_directories(folder);
    for (const Entry &entry : c.before) {
        if (entry.content)
            write_file(folder / fs::u8path(entry.name), *entry.content);
        else
            fs::create_directories(folder / fs::u8path(entry.name));
    }
    const fs::path out_path = fs::path(folder).concat(".stdout");
    const fs::path err_path = fs::path(folder).concat(".stderr");

    fs::current_path(folder);
    std::vector<std::string> faults;
    const std::string status = launch(tool, c, out_path, err_path, faults);
    fs::current_path(folder.parent_path());

    if (status != seen_by_parent(c.status))
        faults.push_back("expected " + seen_by_parent(c.status) + ", got " + status);
    if (c.stdout_to == Stdout::captured || c.stdout_to == Stdout::held_pipe)
        compare(faults, "standard output", c.out, read_file(out_path));
    if (!c.stderr_without_reader)
        compare(faults, "standard error", c.err, read_file(err_path));

    check_folder(faults, folder, c.after);
    return faults;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::cerr << "usage: fastastub_test TOOL GROUP\n";
        return 2;
    }
    const fs::path tool = fs::absolute(argv[1]);
    const std::string group = argv[2];
    const auto groups = cases_by_group();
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
        const std::string id = "case" + std::to_string(++number);
        const std::vector<std::string> faults = run_case(tool, c, root / id);
        std::cout << (faults.empty() ? "ok   " : "FAIL ") << group << ": " << c.name << "\n";
        for (const std::string &fault : faults)
            std::cout << "    " << fault << "\n";
        failed += faults.empty() ? 0 : 1;
    }
    std::cout << (found->second.size() - static_cast<std::size_t>(failed)) << " passed, " << failed
              << " failed\n";
    return failed == 0 ? 0 : 1;
}

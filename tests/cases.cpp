// SPDX-License-Identifier: MIT
//
// The case tables: one row a case, by group, and the bytes that the tool
// writes, which the rows expect: those of tests/expected, with this
// platform's line end.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "expected_bytes.hpp"

namespace fastastub_test {

using namespace std::chrono_literals;

// What the tool writes, with this platform's line end.
#ifdef _WIN32
const char *const eol = "\r\n";
#else
const char *const eol = "\n";
#endif

// The first `count` lines of `lines`, or all of them, with this platform's
// line end.
constexpr int all_lines = -1;
std::string first_lines(std::string_view lines, int count)
{
    std::string bytes;
    for (std::size_t start = 0; count-- != 0 && start < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        bytes.append(lines.substr(start, end - start)).append(eol);
        start = end + 1;
    }
    return bytes;
}

const std::string &result_record()
{
    static const std::string bytes = first_lines(expected_record_fa, all_lines);
    return bytes;
}

// The report's first `count` lines.
std::string report_lines(int count) { return first_lines(expected_report_txt, count); }

const std::string &report()
{
    static const std::string bytes = report_lines(all_lines);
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

Entry file(std::string name, std::string content, int mode)
{
    return {Entry::file, std::move(name), std::move(content), mode};
}
Entry directory(std::string name) { return {Entry::directory, std::move(name), {}}; }
Entry fifo(std::string name) { return {Entry::fifo, std::move(name), {}}; }
Entry device_link(std::string name, std::string device)
{
    return {Entry::device_link, std::move(name), std::move(device)};
}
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

std::map<std::string, std::vector<Case>> cases_by_group()
{
    const std::string &record = result_record();
    std::map<std::string, std::vector<Case>> groups;
    // 304 bytes: more than a fixed buffer of 256 or 260 would hold.
    const std::string long_folder(200, 'd');
    const std::string long_path = long_folder + "/" + std::string(100, 'r') + ".fa";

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
        // There are no options: "--" ends none, and a lone option is one
        // argument, too few.
        {.name = "-- first is an argument like any", .args = {"--", "record.fa"}},
        {.name = "--version alone is one argument", .args = {"--version"}, .status = -1, .out = {},
         .err = missing_arguments(), .after = {}},
        {.name = "-h alone is one argument", .args = {"-h"}, .status = -1, .out = {}, .err = missing_arguments(),
         .after = {}},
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
#ifndef _WIN32
        // The system resolves `..` from where the folder before it is: that
        // folder must exist, and after a link it is the link's target's
        // parent, not the folder the link is in. (Windows resolves `..` by
        // the text of the path.)
        {.name = "missing folder before ..", .args = {"unused", "missing/../record.fa"}, .status = -2, .out = {},
         .after = {}},
        {.name = "symbolic link to a folder before ..", .needs = Facility::symbolic_links,
         .before = {directory("outer"), directory("outer/inner"), symbolic_link("link", "outer/inner")},
         .args = {"unused", "link/../record.fa"},
         .after = {directory("outer"), directory("outer/inner"), file("outer/record.fa", record),
                   symbolic_link("link", "outer/inner")}},
#endif
        {.name = "empty output path", .args = {"unused", ""}, .status = -2, .out = {}, .after = {}},
        // The path as given, never expanded, shortened or resolved first.
        {.name = "~/ is a folder named ~", .before = {directory("~")}, .args = {"unused", "~/record.fa"},
         .after = {directory("~"), file("~/record.fa", record)}},
        {.name = "dangling symbolic link: its target is made", .needs = Facility::symbolic_links,
         .before = {symbolic_link("record.fa", "target.fa")},
         .after = {symbolic_link("record.fa", "target.fa"), file("target.fa", record)}},
#ifndef _WIN32
        // Under Wine the tool writes this path too, but the C++ library's
        // directory iterator, as mingw-w64 has it, cannot list a path of
        // more than 260 characters.
        {.name = "304-byte relative path", .before = {directory(long_folder)}, .args = {"unused", long_path},
         .after = {directory(long_folder), file(long_path, record)}},
        // Windows drops a trailing space or slash from a name itself.
        {.name = "trailing space kept", .args = {"unused", "record.fa "}, .after = {file("record.fa ", record)}},
        {.name = "trailing slash asks for a folder", .args = {"unused", "record.fa/"}, .status = -2, .out = {},
         .after = {}},
        {.name = "missing parent directory, standard error a terminal", .args = {"unused", "missing/record.fa"},
         .stderr_to = Stream::pty, .status = -2, .out = {}, .after = {}},
#endif
    };

    // The tool reads nothing, so whatever it is handed as input, it ends as
    // it always does and at once.
    groups["standard_input"] = {
        {.name = "a pipe held open and never written", .stdin_from = Stream::held_open},
        {.name = "closed", .stdin_from = Stream::closed},
        {.name = "- first, a pipe held open", .args = {"-", "record.fa"}, .stdin_from = Stream::held_open},
#ifndef _WIN32
        {.name = "a file, its offset left at the start", .stdin_from = Stream::input_file},
#endif
    };

    // A file that opens but cannot take the record must not pass for written.
    // The device is reached through a link in the case's folder, so that a
    // tool that removes its output path removes only the link.
    groups["write_failure"] = {
        {.name = "output path on a full device", .needs = Facility::full_device,
         .before = {device_link("full", full_device())}, .args = {"unused", "full"}, .status = -2, .out = {},
         .after = {device_link("full", full_device())}},
#ifndef _WIN32
        // The old file is emptied before the write: no old byte may follow
        // what reached it.
        {.name = "older, longer file over the file size limit", .before = {file("record.fa", old_content())},
         .file_size_limit = 10, .status = -2, .out = {}, .after = {file("record.fa", record.substr(0, 10))}},
#endif
    };

#ifndef _WIN32
    // A new file gets 0666 less the umask, as any file a program makes
    // without a reason to be private; an existing one keeps its mode.
    groups["file_mode"] = {
        {.name = "new file under umask 022", .umask = 022, .after = {file("record.fa", record, 0644)}},
        {.name = "new file under umask 002", .umask = 002, .after = {file("record.fa", record, 0664)}},
        {.name = "new file under umask 077", .umask = 077, .after = {file("record.fa", record, 0600)}},
        {.name = "existing file keeps mode 0640 under umask 077", .before = {file("record.fa", old_content(), 0640)},
         .umask = 077, .after = {file("record.fa", record, 0640)}},
        {.name = "existing file keeps mode 0666 under umask 022", .before = {file("record.fa", old_content(), 0666)},
         .umask = 022, .after = {file("record.fa", record, 0666)}},
    };

    // A FIFO at the output path: the tool waits for a reader, as any writer
    // does, and the reader gets the record. Waiting so, it ends by the
    // signals a user sends, at their default.
    groups["fifo"] = {
        {.name = "reader arrives after the start", .needs = Facility::wait_channel, .before = {fifo("record.fa")},
         .late_reader = true, .from_fifo = record, .after = {fifo("record.fa")}},
        {.name = "SIGINT while waiting for a reader", .needs = Facility::wait_channel, .before = {fifo("record.fa")},
         .send = SIGINT, .killed_by = SIGINT, .out = {}, .after = {fifo("record.fa")}},
        {.name = "SIGTERM while waiting for a reader", .needs = Facility::wait_channel, .before = {fifo("record.fa")},
         .send = SIGTERM, .killed_by = SIGTERM, .out = {}, .after = {fifo("record.fa")}},
        {.name = "SIGHUP while waiting for a reader", .needs = Facility::wait_channel, .before = {fifo("record.fa")},
         .send = SIGHUP, .killed_by = SIGHUP, .out = {}, .after = {fifo("record.fa")}},
        // Standard error not captured: qemu-user reports a guest's core
        // dump there.
        {.name = "SIGQUIT while waiting for a reader", .needs = Facility::wait_channel, .before = {fifo("record.fa")},
         .stderr_to = Stream::null_device, .send = SIGQUIT, .killed_by = SIGQUIT, .out = {},
         .after = {fifo("record.fa")}},
        // Handed over ignored or blocked, as nohup or a script's background
        // job hands them, the same signals change nothing.
        {.name = "SIGINT ignored by the parent", .needs = Facility::ignored_signals, .before = {fifo("record.fa")},
         .user_signals = Handed::ignored, .send = SIGINT, .late_reader = true, .from_fifo = record,
         .after = {fifo("record.fa")}},
        {.name = "SIGHUP ignored by the parent", .needs = Facility::ignored_signals, .before = {fifo("record.fa")},
         .user_signals = Handed::ignored, .send = SIGHUP, .late_reader = true, .from_fifo = record,
         .after = {fifo("record.fa")}},
        {.name = "SIGQUIT ignored by the parent", .needs = Facility::ignored_signals, .before = {fifo("record.fa")},
         .user_signals = Handed::ignored, .send = SIGQUIT, .late_reader = true, .from_fifo = record,
         .after = {fifo("record.fa")}},
        {.name = "SIGTERM blocked by the parent", .needs = Facility::handed_signals, .before = {fifo("record.fa")},
         .user_signals = Handed::blocked, .send = SIGTERM, .late_reader = true, .from_fifo = record,
         .after = {fifo("record.fa")}},
        {.name = "SIGTSTP stops it, continued it goes on", .needs = Facility::wait_channel,
         .before = {fifo("record.fa")}, .send = SIGTSTP, .late_reader = true, .stopped_by_send = true,
         .from_fifo = record, .after = {fifo("record.fa")}},
    };

    // One system call failing, as a full disk, a quota or NFS makes it
    // fail. A write, as the C library makes it: write, or writev with musl.
    // The report goes to a terminal, where each line is one write.
    const std::string write = "write,writev";
    const Aim out = Aim::standard_output;
    const std::string loader_failed = std::string(the_tool) + ": error while loading shared libraries: libc.so.6: "
                                                              "cannot close file descriptor: Input/output error\n";
    groups["injected_failure"] = {
        {.name = "write of the record fails, old file", .needs = Facility::fault_injection,
         .before = {file("record.fa", old_content())}, .inject = {.call = write, .error = "ENOSPC"}, .status = -2,
         .out = {}, .after = {file("record.fa", "")}},
        {.name = "close of the record fails", .needs = Facility::fault_injection, .inject = {.call = "close"},
         .status = -2, .out = {}},
        // Interrupted, or not done for now: what the stream held may be
        // lost, so the run fails rather than pass with less than the record.
        {.name = "write of the record interrupted (EINTR)", .needs = Facility::fault_injection,
         .inject = {.call = write, .error = "EINTR"}, .status = -2, .out = {}, .after = {file("record.fa", "")}},
        {.name = "write of the record not done for now (EAGAIN)", .needs = Facility::fault_injection,
         .inject = {.call = write, .error = "EAGAIN"}, .status = -2, .out = {}, .after = {file("record.fa", "")}},
        {.name = "close of the record interrupted (EINTR)", .needs = Facility::fault_injection,
         .inject = {.call = "close", .error = "EINTR"}, .status = -2, .out = {}},
        {.name = "close of the record not done for now (EAGAIN)", .needs = Facility::fault_injection,
         .inject = {.call = "close", .error = "EAGAIN"}, .status = -2, .out = {}},
        // Before main, nothing of the tool's own has run: the loader says why, with 127.
        {.name = "close fails as the loader loads the C library", .needs = Facility::dynamic_loader,
         .inject = {.call = "close", .at = Aim::c_library}, .status = 127, .out = {}, .err = loader_failed,
         .after = {}},
        {.name = "report write fails at line 1", .needs = Facility::fault_injection, .stdout_to = Stream::pty,
         .inject = {.call = write, .when = 1, .at = out}, .out = {}},
        {.name = "report write fails at line 2", .needs = Facility::fault_injection, .stdout_to = Stream::pty,
         .inject = {.call = write, .when = 2, .at = out}, .out = report_lines(1)},
        {.name = "report write fails at line 7", .needs = Facility::fault_injection, .stdout_to = Stream::pty,
         .inject = {.call = write, .when = 7, .at = out}, .out = report_lines(6)},
        {.name = "report write fails at line 100", .needs = Facility::fault_injection, .stdout_to = Stream::pty,
         .inject = {.call = write, .when = 100, .at = out}, .out = report_lines(99)},
        // A full non-blocking output is waited for; an interrupted write is
        // a failure like any other.
        {.name = "report write at line 7 not done for now (EAGAIN)", .needs = Facility::fault_injection,
         .stdout_to = Stream::pty, .inject = {.call = write, .error = "EAGAIN", .when = 7, .at = out}},
        {.name = "report write at line 7 interrupted (EINTR)", .needs = Facility::fault_injection,
         .stdout_to = Stream::pty, .inject = {.call = write, .error = "EINTR", .when = 7, .at = out},
         .out = report_lines(6)},
    };
#else
    // The umask, FIFOs, and strace are POSIX's.
    groups["file_mode"] = {};
    groups["fifo"] = {};
    groups["injected_failure"] = {};
#endif

    // Whatever happens to the report, the record is written and the run succeeds.
    groups["standard_output"] = {
        {.name = "closed", .stdout_to = Stream::closed},
        {.name = "pipe with no reader", .stdout_to = Stream::no_reader},
        // While the tool waits to write its first progress line, the record
        // must already be complete: the report follows the work.
        {.name = "report waits on a slow reader", .stdout_to = Stream::slow_reader},
#ifndef _WIN32
        // On a terminal each line is a write of its own, made at once.
        {.name = "report waits on a slow terminal", .stdout_to = Stream::slow_pty},
        {.name = "full device", .needs = Facility::full_device, .stdout_to = Stream::full_device},
        // Full, it answers EAGAIN, yet its reader is there: the tool waits
        // for room, as a blocking write does.
        {.name = "non-blocking pipe, full, its reader slow", .stdout_to = Stream::slow_nonblocking_reader},
        {.name = "non-blocking pipe with room for a line, its reader slow",
         .stdout_to = Stream::slow_nonblocking_reader_with_room},
        // Longer than any time a tool might give a reader: it waits as long as it takes.
        {.name = "non-blocking pipe, full, its reader back after 3 s", .stdout_to = Stream::slow_nonblocking_reader,
         .reader_pause = 3s},
        // A socket takes part of a write: the tool goes on where it stopped.
        {.name = "non-blocking socket, full, its writes cut short", .stdout_to = Stream::slow_nonblocking_socket},
        // Input waiting there answers a poll for it at once: the tool waits for room alone.
        {.name = "non-blocking socket, full, with input waiting",
         .stdout_to = Stream::slow_nonblocking_socket_with_input},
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
        {.name = "record to the terminal from the background", .args = {"unused", the_terminal}, .terminal = true,
         .on_terminal = record, .after = {}},
        {.name = "report to the terminal from the background", .stdout_to = Stream::terminal, .terminal = true,
         .on_terminal = report()},
        {.name = "message to the terminal from the background", .args = {}, .stderr_to = Stream::terminal,
         .terminal = true, .status = -1, .out = {}, .on_terminal = missing_arguments(), .after = {}},
        // What the tool ignores and blocks, seen while it waits on a full pipe.
        {.name = "all as handed but SIGPIPE and SIGXFSZ ignored", .needs = Facility::signal_state,
         .stdout_to = Stream::slow_reader},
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
            if (c.needs == Facility::signal_state)
                c.user_signals = handed; // and the signals a user sends, handed the same way
            if (c.terminal && handed != Handed::at_default)
                c.needs = Facility::handed_signals;
            groups["signals"].push_back(c);
        }
#endif
    return groups;
}

} // namespace fastastub_test

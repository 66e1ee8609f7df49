// SPDX-License-Identifier: MIT
//
// What the files of the test driver share: the rows of the case tables, what
// a launch saw, and the calls each file offers the others. The case tables
// are in cases.cpp, the checks and the report of a case in checks.cpp, the
// launch of the tool in launch_posix.cpp and launch_windows.cpp, and the
// running of a group in fastastub_test.cpp.

#ifndef FASTASTUB_TESTS_DRIVER_HPP
#define FASTASTUB_TESTS_DRIVER_HPP

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fastastub_test {

namespace fs = std::filesystem;

// How long a case's tool may run before it counts as hanging. The tool waits
// on nothing, so this is reached only by a fault, and a tool that has ended
// never waits for it.
constexpr std::chrono::seconds hang_limit{10};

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
    pty,         // a pseudo-terminal of no session, whose other side is captured (POSIX)
    slow_pty,    // such a terminal, not read until the folder has been checked (POSIX)
    // A slow reader's pipe whose writing end is non-blocking, as Node leaves
    // its own standard output for the children that inherit it (POSIX).
    slow_nonblocking_reader,
    // The same with room left for 100 bytes, where the system tells a
    // pipe's size (Linux): a first line fits, the rest of the report not.
    slow_nonblocking_reader_with_room,
    // A loopback TCP connection, its tool's end non-blocking and full, read
    // 256 bytes at a time: a write goes on only while none of it waits
    // unsent (TCP_NOTSENT_LOWAT), and the reader's small window closes again
    // at once, so the report's write is cut short (Linux: 1024 bytes, then
    // EAGAIN, then 168).
    slow_nonblocking_socket,
    // A pair of local stream sockets, its tool's end non-blocking and full,
    // with bytes from the other end waiting to be read there: a poll for
    // input too answers at once, every time.
    slow_nonblocking_socket_with_input,
    // A file of some lines, whose offset must still be at its start after
    // the run: a shell's `{ tool ...; cat; } < file` then still prints it all
    // (POSIX, standard input).
    input_file,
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
    wait_channel,    // where a process waits in the kernel (Linux's /proc/PID/wchan)
    fault_injection, // strace, to make one system call of the tool fail (Linux, not emulated)
    // A launcher that hands the tool the signals as its parent handed them
    // (Node does not), and the tool's wait shown (as wait_channel).
    handed_signals,
    // Signals that the parent ignored reach the tool ignored, and its wait
    // shows (as wait_channel): not under an emulator, which catches them
    // for its own ends.
    ignored_signals,
    // The tool's ignored and blocked signals, as Linux's /proc/PID/status
    // shows them; not under an emulator, whose own they would be.
    signal_state,
    // A dynamically linked tool, whose loader loads the C library before
    // main, under strace (as fault_injection).
    dynamic_loader,
};

// An argument that stands for the name of the case's terminal (/dev/pts/N),
// known only when the case starts.
constexpr const char *the_terminal = "<the terminal>";
// Where an expected stream holds it, the tool's name as it was started.
constexpr const char *the_tool = "<the tool>";

// One system call of the tool made to fail, as strace injects it: the
// `when`th call of `call` on what `at` names fails with `error`.
enum class Aim {
    record,          // the output path
    standard_output, // the case's pty
    c_library        // the C library, libc.so.6, as the tool's loader loads it
};
struct Injection {
    std::string call = {}; // none when empty; a set such as "write,writev" counts each call apart
    std::string error = "EIO";
    int when = 1;
    Aim at = Aim::record;
};

// A folder entry: a file with its exact content, a directory, a symbolic
// link with its target, a second name (a hard link) for a file, a FIFO, or
// a symbolic link to a device (which Wine shows as the device itself).
// A device is what a listing finds that it cannot show otherwise.
struct Entry {
    enum Kind {
        file,
        directory,
        symbolic_link,
        hard_link,
        fifo,
        device_link,
        device
    } kind = file;
    std::string name;    // UTF-8, relative to the case's folder, '/' separated
    std::string content; // a file's bytes, or the name a link points to
    int mode = -1;       // the permission bits, where set or checked (POSIX)
};

// cases.cpp: the bytes the tool writes, the folder entries, the tables.
const std::string &result_record();
const std::string &report();
const std::string &missing_arguments();
const std::string &old_content();
Entry file(std::string name, std::string content, int mode = -1);
Entry directory(std::string name);
Entry symbolic_link(std::string name, std::string target);
Entry hard_link(std::string name, std::string existing);
Entry fifo(std::string name);
Entry device_link(std::string name, std::string device);
const std::vector<Entry> &just_record();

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
    // How the parent hands over the signals a user sends (SIGINT, SIGTERM,
    // SIGHUP, SIGQUIT, SIGTSTP): nohup ignores SIGHUP, a shell ignores SIGINT
    // and SIGQUIT for a job in the background of a script (POSIX).
    Handed user_signals = Handed::at_default;
    long long file_size_limit = -1; // RLIMIT_FSIZE in bytes, when not negative (POSIX)
    int umask = -1;                 // the child's umask, when not negative (POSIX)
    // The child runs in the background of a terminal's session, with TOSTOP
    // set, as a job started with '&' from an interactive shell is.
    bool terminal = false;
    Injection inject = {};
    // Once the tool waits to open the FIFO at its output path: this signal
    // is sent to the tool, then a reader opens it (POSIX).
    int send = 0;
    bool late_reader = false;
    // How long a slow reader waits, once the tool is seen to wait for it,
    // before it reads (POSIX).
    std::chrono::milliseconds reader_pause{0};

    int status = 0;
    int killed_by = 0; // the signal that must end the tool, instead of a status
    // Stopped by SIGTTOU at its first write to the terminal, before any byte
    // got there, then brought to the foreground and continued, as `fg` does.
    bool stopped_by_terminal = false;
    // Stopped by the signal sent, then continued with SIGCONT, as `bg` does.
    bool stopped_by_send = false;
    std::string out = report();               // standard output, where it is captured
    std::string err = {};                     // standard error, where it is captured
    std::string on_terminal = {};             // what the terminal must have received
    std::string from_fifo = {};               // what the late reader must have read
    std::vector<Entry> after = just_record(); // the whole folder after the run
};

// Where the child's captured streams go, beside its folder.
struct Captures {
    fs::path out;
    fs::path err;
    fs::path trace; // strace's account, for a case that injects a failure
    fs::path in;    // the file that an input_file standard input reads from
};

// What a launch saw: the status as the parent sees it, what reached the
// case's terminal, and how the tool was stopped on the way, if it was.
struct Outcome {
    std::string status;
    std::string on_terminal;
    std::string stops;
    std::string from_fifo;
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

// Standard input, output and error, then descriptor 3 if the case names it,
// each set up by this platform's set_up_stream; false when one could not be.
template <typename Plumbing> bool set_up_streams(Plumbing &plumbing, const Case &c, const Captures &captures)
{
    const std::optional<Stream> streams[] = {c.stdin_from, c.stdout_to, c.stderr_to, c.fd3};
    const fs::path capture_files[] = {captures.in, captures.out, captures.err, {}};
    for (int slot = 0; slot < 4 && plumbing.failure.empty(); ++slot)
        if (streams[slot])
            set_up_stream(plumbing, slot, *streams[slot], capture_files[slot]);
    return plumbing.failure.empty();
}

// The groups of cases, by name (cases.cpp).
std::map<std::string, std::vector<Case>> cases_by_group();

// What a folder holds, by name: each file's bytes, each link's target.
using Listing = std::map<std::string, Entry>;

// A file's identity: its device and inode, or on Windows its volume's serial
// number and its index there.
using FileIdentity = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// checks.cpp: what a case expects against what it got, and the report.
std::string seen_by_parent(int status);
std::string killed_by_signal(int signal_number);
std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &content);
fs::path from_utf8(const std::string &name);
std::string to_utf8(const fs::path &path);
std::string visible(const std::string &bytes);
void compare(std::vector<std::string> &faults, const std::string &what, const std::string &expected,
             const std::string &actual);
Listing entries_in(const fs::path &folder);
void check_folder(std::vector<std::string> &faults, const Listing &actual, const std::vector<Entry> &after);
void check_order(std::vector<std::string> &faults, const Listing &at_first_write, const Listing &at_end);
bool captured(Stream stream);
std::string expected_stops(const Case &c);
std::string folder_name(int number, const std::string &case_name);
void print_result(const std::string &group, const Case &c, const fs::path &folder,
                  const std::vector<std::string> &faults, std::map<std::string, std::string> &shown);

// launch_posix.cpp or launch_windows.cpp: this platform's devices, its
// launch of the tool, and a file's identity.
std::string full_device_path();
const std::string &full_device(); // full_device_path(), looked for once
bool dev_fd_names_descriptors();
bool on_linux(); // natively, or under Wine
// Why `device` is not a character device that the cases can use; empty when it is.
std::string device_problem(const std::string &device);
void make_device_link(const std::string &device, const fs::path &link);
void make_fifo(const fs::path &path);
void remove_folder(const fs::path &folder); // with all it holds
Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &faults);
FileIdentity identity(const fs::path &path);

// fault_injection.cpp: the tool run under strace, which fails one call.
std::string injection_missing(const Command &command);
std::string loader_missing(const Command &command);
bool links_dynamically(const fs::path &tool); // whether it names a loader (ELF's PT_INTERP)
std::string c_library(); // the path of the libc.so.6 this driver runs on, as the loader names it
std::vector<std::string> injected(const Injection &injection, const std::string &aim, const fs::path &log,
                                  const std::vector<std::string> &words);

// A file held open across the run, where holding it keeps its identity from
// being reused by a file that the tool might make in its place.
class Holder {
  public:
    explicit Holder(const fs::path &path);
    Holder(Holder &&other) noexcept;
    Holder &operator=(Holder &&other) = delete;
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder();

  private:
    int fd_ = -1; // the descriptor that holds it (POSIX)
};

} // namespace fastastub_test

#endif

// SPDX-License-Identifier: MIT
//
// Launching the tool on POSIX systems: its descriptors, signals and limits,
// set up between fork and exec as a launching process does; a terminal's
// session for the background cases; the wait; and a file's identity.
#ifndef _WIN32

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// inotify is Linux's; elsewhere a FIFO's writers are not counted, and the
// rows that watch them skip all the same, as they need Linux's
// /proc/PID/wchan to see the tool wait.
#if __has_include(<sys/inotify.h>)
#include <sys/inotify.h>
#endif

#include "driver.hpp"

namespace fastastub_test {

// Not every POSIX system has one (macOS has none); Linux always has, so
// there a /dev/full that is missing or no device fails the set-up.
std::string full_device_path()
{
#ifndef __linux__
    struct stat device = {};
    if (lstat("/dev/full", &device) != 0)
        return {};
#endif
    return "/dev/full";
}

bool on_linux()
{
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

std::string device_problem(const std::string &device)
{
    struct stat status = {};
    if (stat(device.c_str(), &status) != 0)
        return device + " is not there: " + std::strerror(errno);
    if (S_ISCHR(status.st_mode))
        return {};
    const char *what = S_ISREG(status.st_mode)   ? "a regular file"
                       : S_ISDIR(status.st_mode) ? "a directory"
                                                 : "another kind of file";
    return device + " is not a character device but " + what +
           " (a tool run as root that replaced its output path may have left it; recreate it with mknod)";
}

void make_device_link(const std::string &device, const fs::path &link) { fs::create_symlink(device, link); }

void remove_folder(const fs::path &folder) { fs::remove_all(folder); }

void make_fifo(const fs::path &path)
{
    if (mkfifo(path.c_str(), 0644) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make the FIFO " + path.string());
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

// Or, where `sockets`, a connected pair of local stream sockets.
Pipe make_pipe(bool sockets = false)
{
    int ends[2] = {-1, -1};
    Pipe made;
    if ((sockets ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends)) == 0) {
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        made.reader.reset(ends[0]);
        made.writer.reset(ends[1]);
    }
    return made;
}

// A TCP connection over the loopback interface, on a port the system picks,
// as make_pipe makes a pipe: the reader's receive buffer as small as it
// goes, so that its window is soon full, and the writer's writes go on only
// while none of their bytes waits unsent. Both invalid when it cannot be made.
Pipe make_loopback_connection()
{
    const Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    Fd writer(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto *const named = reinterpret_cast<sockaddr *>(&address);
    socklen_t length = sizeof address;
    const int small = 2048; // the accepted end has the listener's
    [[maybe_unused]] const int unsent = 1;
    Pipe made;
    if (listener.get() < 0 || writer.get() < 0 ||
        setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
        bind(listener.get(), named, sizeof address) != 0 || listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), named, &length) != 0 || connect(writer.get(), named, sizeof address) != 0)
        return made;
#ifdef TCP_NOTSENT_LOWAT // Linux and macOS; elsewhere the write may go out whole
    if (setsockopt(writer.get(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent) != 0)
        return made;
#endif
    made.reader.reset(accept(listener.get(), nullptr, nullptr));
    if (made.reader.get() < 0)
        return made;
    fcntl(made.reader.get(), F_SETFD, FD_CLOEXEC);
    fcntl(writer.get(), F_SETFD, FD_CLOEXEC);
    made.writer = std::move(writer);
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

// Fills the pipe but the last 100 bytes of its last page, where the system
// tells a pipe's size (Linux), and says how many it took: a write that fits
// there joins that page, a longer one needs a page of its own, and none is
// free. Elsewhere it fills it whole.
std::size_t fill_pipe_but_a_line(int fd)
{
#ifdef F_GETPIPE_SZ
    const std::size_t room = 100;
    if (const int size = fcntl(fd, F_GETPIPE_SZ); size > 0 && static_cast<std::size_t>(size) > room) {
        const std::string bytes(static_cast<std::size_t>(size) - room, 'f');
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        return written > 0 ? static_cast<std::size_t>(written) : 0;
    }
#endif
    return fill_pipe(fd);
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

// Reads until end of file as a slow reader does, 256 bytes at a time and a
// millisecond apart.
std::string trickle(int fd)
{
    std::string bytes;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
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
        return killed_by_signal(WTERMSIG(wait_status));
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

// Where a child can wait for what never comes, and what it waits for.
struct Stuck {
    const char *function; // in the kernel, as /proc/PID/wchan names it
    const char *waiting;
};
const Stuck reading_input = {"pipe_read", "waiting to read its standard input, which never ends"};
const Stuck opening_fifo = {"wait_for_partner", "waiting to open the FIFO, which nobody else will open"};

// Waits for the child, for hang_limit at most; one that stops, or that does
// not end in time, is killed, since nothing would ever continue it. A child
// that is seen to wait where it is `stuck` is killed at once.
std::string wait_for(pid_t child, const Stuck *stuck_in = nullptr)
{
    std::optional<int> wait_status;
    bool stuck = false;
    poll_until([&] {
        int status = 0;
        const pid_t got = waitpid(child, &status, WUNTRACED | WNOHANG);
        const bool failed = got < 0 && errno != EINTR;
        if (got == child)
            wait_status = status;
        else if (!failed && stuck_in != nullptr)
            stuck = sleeps_in(child, stuck_in->function);
        return got == child || failed || stuck;
    });
    if (!wait_status || WIFSTOPPED(*wait_status)) {
        kill(child, SIGKILL);
        int ignored = 0;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    if (stuck)
        return std::string(stuck_in->waiting) + ", so killed by the test";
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
    Fd held_input;         // the writing end of an input pipe that nobody writes to
    Fd input_file;         // the input file, open as the tool has it, to see its offset after the run
    Fd slow_reader;        // the reading end of the slow reader's pipe, or the slow terminal's side
    bool trickles = false; // whether the slow reader reads a little at a time
    std::size_t filler = 0;
    const char *first_write_wait = "pipe_write"; // where the tool's first write to it waits
    Fd stopped_terminal; // the tool's side of a slow terminal, kept to start its output again
    fs::path slow_capture;
    Fd pty;               // the side of the pty that this process reads
    std::string pty_name; // the side the tool writes to, as it names itself
    fs::path pty_capture;
    std::string failure; // why the set-up failed, if it did
};

// A pseudo-terminal: the side this process reads, and the name of the other.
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
    case Stream::pty:
    case Stream::slow_pty: {
        // Bytes reach this side as written, each line of the tool's
        // line-buffered output a write of its own.
        Terminal pty = open_terminal();
        if (!pty.failure.empty()) {
            plumbing.failure = pty.failure;
            return;
        }
        fd = Fd(open(pty.name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        struct termios modes = {};
        if (fd.get() >= 0 && tcgetattr(fd.get(), &modes) == 0) {
            modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            (void)tcsetattr(fd.get(), TCSANOW, &modes);
        }
        plumbing.pty_name = pty.name;
        if (stream == Stream::pty) {
            plumbing.pty = std::move(pty.master);
            plumbing.pty_capture = capture;
            break;
        }
        // Its output suspended, as a user's Ctrl-S does, so that the tool's
        // first write, its first line, waits until this side starts it again.
        plumbing.stopped_terminal = Fd(fd.get() >= 0 ? fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
        if (plumbing.stopped_terminal.get() < 0 || tcflow(plumbing.stopped_terminal.get(), TCOOFF) != 0) {
            plumbing.failure = std::string("cannot suspend a terminal's output: ") + std::strerror(errno);
            return;
        }
        plumbing.first_write_wait = "wait_woken";
        plumbing.slow_reader = std::move(pty.master);
        plumbing.slow_capture = capture;
        break;
    }
    case Stream::held_open: {
        Pipe held = make_pipe();
        fd = std::move(held.reader);
        plumbing.held_input = std::move(held.writer);
        break;
    }
    case Stream::no_reader:
        fd = std::move(make_pipe().writer);
        break;
    case Stream::input_file:
        write_file(capture, old_content());
        fd = Fd(open(capture.c_str(), O_RDONLY | O_CLOEXEC));
        plumbing.input_file = Fd(fd.get() >= 0 ? fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
        break;
    case Stream::slow_reader:
    case Stream::slow_nonblocking_reader:
    case Stream::slow_nonblocking_reader_with_room: {
        // So full that the tool's first write cannot be done until this
        // side reads.
        Pipe slow = make_pipe();
        plumbing.filler = stream == Stream::slow_nonblocking_reader_with_room
                              ? fill_pipe_but_a_line(slow.writer.get())
                              : fill_pipe(slow.writer.get());
        if (stream != Stream::slow_reader) {
            // Non-blocking, that write answers EAGAIN: a tool that waits
            // for room does so in poll or select.
            fcntl(slow.writer.get(), F_SETFL, fcntl(slow.writer.get(), F_GETFL) | O_NONBLOCK);
            plumbing.first_write_wait = "poll";
        }
        fd = std::move(slow.writer);
        plumbing.slow_reader = std::move(slow.reader);
        plumbing.slow_capture = capture;
        break;
    }
    case Stream::slow_nonblocking_socket:
    case Stream::slow_nonblocking_socket_with_input: {
        // Full, non-blocking and waited for in poll, as the non-blocking
        // pipe; the connection's reader trickles, and the socket pair's has
        // sent bytes of its own.
        const bool input = stream == Stream::slow_nonblocking_socket_with_input;
        Pipe slow = input ? make_pipe(true) : make_loopback_connection();
        if (slow.reader.get() < 0 || slow.writer.get() < 0) {
            plumbing.failure = std::string("no socket: ") + std::strerror(errno);
            return;
        }
        const char waiting[] = "input that the tool never reads\n";
        if (input && write(slow.reader.get(), waiting, sizeof waiting - 1) != sizeof waiting - 1) {
            plumbing.failure = std::string("cannot send to a socket: ") + std::strerror(errno);
            return;
        }
        plumbing.filler = fill_pipe(slow.writer.get());
        fcntl(slow.writer.get(), F_SETFL, fcntl(slow.writer.get(), F_GETFL) | O_NONBLOCK);
        plumbing.first_write_wait = "poll";
        plumbing.trickles = !input;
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
    Handed user_signals = Handed::at_default;
    bool signalled = false; // a signal will be sent to it
    long long file_size_limit = -1;
    int umask = -1;
    const char *program = nullptr;
    char *const *argv = nullptr;
};

// The signals that a write can raise.
const int write_signals[] = {SIGPIPE, SIGXFSZ, SIGTTOU};
// The signals a user sends to end or stop a program, at their default as a
// shell hands them to a job in the foreground.
const int user_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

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
    auto hand_over = [&blocked](const auto &signal_numbers, Handed handed) {
        for (const int signal_number : signal_numbers) {
            if (std::signal(signal_number, handed == Handed::ignored ? SIG_IGN : SIG_DFL) == SIG_ERR)
                _exit(setup_failed);
            if (handed == Handed::blocked)
                sigaddset(&blocked, signal_number);
        }
    };
    hand_over(write_signals, setup.signals);
    hand_over(user_signals, setup.user_signals);
    if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0)
        _exit(setup_failed);
    if (setup.signalled) {
        // A job of its own, as a shell makes one: in a group that no parent
        // in the session watches (an orphaned one) a stop signal would be
        // discarded. And no core: killed by SIGQUIT, the tool would leave
        // one in the case's folder.
        const struct rlimit no_core = {0, 0};
        if (setpgid(0, 0) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
            _exit(setup_failed);
    }
    if (setup.file_size_limit >= 0) {
        const auto limit = static_cast<rlim_t>(setup.file_size_limit);
        const struct rlimit file_size = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0)
            _exit(setup_failed);
    }
    if (setup.umask >= 0)
        umask(static_cast<mode_t>(setup.umask));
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

// How many write calls `child` has made, where Linux's /proc/PID/io counts
// them, failed ones included.
std::optional<unsigned long long> write_calls(pid_t child)
{
    std::ifstream io("/proc/" + std::to_string(child) + "/io");
    std::string field;
    unsigned long long count = 0;
    while (io >> field >> count)
        if (field == "syscw:")
            return count;
    return std::nullopt;
}

// A tool that waits for room has made two writes by then, the record's and
// the report's first; one that tries again without waiting makes thousands.
constexpr unsigned long long spin_bound = 16;

// Waits until the tool has begun its first write to the slow reader, which
// cannot finish until this side reads, or has ended; where that write cannot
// be seen (not Linux), until the folder is as expected, for hang_limit at most.
// What went wrong: the tool spins, as one that retries a full non-blocking
// output without waiting in poll, or one whose poll answers at once; where
// the wait shows, it neither waited nor ended in time.
std::string wait_for_first_write(pid_t child, const Case &c, const char *waits_in)
{
    // Where the wait shows, the folder is never taken for it: complete, the
    // record may not be closed yet.
    static const bool wait_shows = fs::exists("/proc/self/wchan");
    std::optional<unsigned long long> writes;
    const bool waited = poll_until([&] {
        if ((writes = write_calls(child)) && *writes > spin_bound)
            return true;
        if (has_ended(child) || sleeps_in(child, waits_in))
            return true;
        if (wait_shows)
            return false;
        std::vector<std::string> unfinished;
        check_folder(unfinished, entries_in(fs::current_path()), c.after);
        return unfinished.empty();
    });
    if (writes && *writes > spin_bound)
        return "the tool made " + std::to_string(*writes) + " write calls while its output could take nothing, " +
               "where one that waits for room makes 2: it spins (does its poll answer at once?)";
    if (!waited && wait_shows)
        return std::string("the tool did not wait in ") + waits_in + " within " +
               std::to_string(hang_limit.count()) +
               " s while its output could take nothing: does it spin on EAGAIN?";
    return {};
}

#if __has_include(<sys/inotify.h>)
// A descriptor that sees the FIFO at `path` opened and closed by writers,
// or an invalid one where the system cannot watch it.
Fd watch_writers(const std::string &path)
{
    Fd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() >= 0)
        (void)inotify_add_watch(watch.get(), path.c_str(), IN_OPEN | IN_CLOSE_WRITE);
    return watch;
}

// How many closes by a writer an inotify descriptor holds.
int writer_closes(int fd)
{
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t at = 0; at < got;) {
            inotify_event event = {};
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            count += (event.mask & IN_CLOSE_WRITE) != 0 ? 1 : 0;
        }
    return count;
}
#else
Fd watch_writers(const std::string &) { return Fd(-1); }
int writer_closes(int) { return 1; }
#endif

// Waits until a stop signal has stopped the child, then continues it, as
// `bg` does; how it was stopped, or nothing when it was not within
// hang_limit or ended instead.
std::string stop_and_continue(pid_t child)
{
    siginfo_t info = {};
    poll_until([&] {
        info = {};
        return waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child;
    });
    if (info.si_pid != child || info.si_code != CLD_STOPPED)
        return {};
    (void)waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOHANG); // the stop, taken
    kill(child, SIGCONT);
    return "stopped by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) +
           ") while waiting, then continued";
}

// What a reader that opens the FIFO at `path` gets, until its last writer
// closes it. Opened without waiting, so that a tool that has already ended
// leaves nothing to wait for; then read as any reader does.
std::string read_fifo(const std::string &path)
{
    const Fd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (reader.get() < 0)
        return "(the FIFO could not be opened: " + std::string(std::strerror(errno)) + ")";
    fcntl(reader.get(), F_SETFL, fcntl(reader.get(), F_GETFL) & ~O_NONBLOCK);
    return drain(reader.get());
}

// At its first write of the report, the tool must hold no descriptor of the
// record: a parent may move or remove the file as soon as the report
// begins. Seen where /proc/PID/fd shows the descriptors (Linux).
void check_record_closed(std::vector<std::string> &faults, pid_t child, const Case &c)
{
    struct stat record = {};
    if (c.args.size() < 2 || stat(c.args[1].c_str(), &record) != 0 || has_ended(child))
        return;
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
        struct stat named = {};
        if (stat(fd.path().c_str(), &named) == 0 && named.st_dev == record.st_dev && named.st_ino == record.st_ino)
            faults.push_back("the record is still open (descriptor " + fd.path().filename().string() +
                             ") when the report begins: it must be closed first");
    }
}

// A set of signals as /proc/PID/status shows it: bit N-1 for signal N.
using SignalSet = std::uint64_t;
SignalSet signal_bit(int signal_number) { return SignalSet{1} << (signal_number - 1); }

// The set on the line `field` (SigIgn, SigBlk) of a /proc/PID/status.
std::optional<SignalSet> signal_set(const fs::path &process_status, const std::string &field)
{
    std::ifstream status(process_status);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return std::nullopt;
}

std::string signal_names(SignalSet set)
{
    std::string names;
    for (int signal_number = 1; signal_number <= 64; ++signal_number)
        if ((set & signal_bit(signal_number)) != 0)
            names += std::string(names.empty() ? "" : ", ") + std::to_string(signal_number) + " (" +
                     strsignal(signal_number) + ")";
    return names.empty() ? "none" : names;
}

// The README's word: the tool ignores exactly SIGPIPE and SIGXFSZ, whatever
// it was handed, and every other signal keeps what the parent handed over,
// ignored or blocked; seen while the tool waits, alive, on its output.
void check_signal_state(std::vector<std::string> &faults, pid_t child, const ChildSetup &setup)
{
    SignalSet handed = 0;
    SignalSet ignored = signal_bit(SIGPIPE) | signal_bit(SIGXFSZ);
    SignalSet blocked = 0;
    const auto hand_over = [&](const auto &signal_numbers, Handed how) {
        for (const int signal_number : signal_numbers) {
            handed |= signal_bit(signal_number);
            ignored |= how == Handed::ignored ? signal_bit(signal_number) : 0;
            blocked |= how == Handed::blocked ? signal_bit(signal_number) : 0;
        }
    };
    hand_over(write_signals, setup.signals);
    hand_over(user_signals, setup.user_signals);
    // The rest as this process has them, for exec keeps what is ignored.
    ignored |= signal_set("/proc/self/status", "SigIgn").value_or(0) & ~handed;
    const fs::path tool = "/proc/" + std::to_string(child) + "/status";
    const std::optional<SignalSet> tool_ignores = signal_set(tool, "SigIgn");
    const std::optional<SignalSet> tool_blocks = signal_set(tool, "SigBlk");
    if (!tool_ignores || !tool_blocks || has_ended(child)) {
        faults.push_back("the tool ended before its signals could be seen in " + tool.string());
        return;
    }
    if (*tool_ignores != ignored)
        faults.push_back("the tool ignores the signals " + signal_names(*tool_ignores) + "; expected " +
                         signal_names(ignored));
    if (*tool_blocks != blocked)
        faults.push_back("the tool blocks the signals " + signal_names(*tool_blocks) + "; expected " +
                         signal_names(blocked));
}

Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &faults)
{
    Plumbing plumbing;
    if (!set_up_streams(plumbing, c, captures))
        return {"not started: " + plumbing.failure, {}, {}, {}};

    Terminal terminal;
    if (c.terminal) {
        terminal = open_terminal();
        if (!terminal.failure.empty())
            return {terminal.failure, {}, {}, {}};
    }
    SessionPipes session = {make_pipe(), make_pipe()};

    std::vector<std::string> argv_strings = command.words(c.args);
    std::replace(argv_strings.begin(), argv_strings.end(), std::string(the_terminal), terminal.name);
    if (!c.inject.call.empty()) {
        const std::string aim = c.inject.at == Aim::record            ? fs::absolute(c.args.at(1)).string()
                                : c.inject.at == Aim::standard_output ? plumbing.pty_name
                                                                      : c_library();
        argv_strings = injected(c.inject, aim, captures.trace, argv_strings);
    }
    std::vector<char *> argv;
    argv.reserve(argv_strings.size() + 1);
    for (std::string &arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildSetup setup;
    setup.plumbing = &plumbing;
    setup.terminal = c.terminal ? terminal.name.c_str() : nullptr;
    setup.signals = c.signals;
    setup.user_signals = c.user_signals;
    setup.signalled = c.send != 0;
    setup.file_size_limit = c.file_size_limit;
    setup.umask = c.umask;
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
        return {std::string("not started: ") + std::strerror(errno), {}, {}, {}};
    for (Fd &fd : plumbing.fds)
        fd.reset();
    session.report.writer.reset();
    session.resume.reader.reset();

    if (plumbing.slow_reader.get() >= 0) {
        if (const std::string spun = wait_for_first_write(child, c, plumbing.first_write_wait); !spun.empty())
            faults.push_back(spun);
        const Listing at_first_write = entries_in(fs::current_path());
        check_record_closed(faults, child, c);
        if (c.needs == Facility::signal_state)
            check_signal_state(faults, child, setup);
        std::this_thread::sleep_for(c.reader_pause);
        if (plumbing.stopped_terminal.get() >= 0) {
            (void)tcflow(plumbing.stopped_terminal.get(), TCOON);
            plumbing.stopped_terminal.reset();
        }
        const std::string bytes = plumbing.trickles ? trickle(plumbing.slow_reader.get())
                                                    : drain(plumbing.slow_reader.get());
        // The pipe ends when the tool does, so the folder is final here.
        write_file(plumbing.slow_capture, bytes.substr(std::min(plumbing.filler, bytes.size())));
        check_order(faults, at_first_write, entries_in(fs::current_path()));
    }

    Outcome outcome;
    // Each time a writer closes the FIFO, a reader that stops at the first
    // end of file, as most do, has had all it will read. The opens are
    // watched too, as inotify merges an event with the same one before it.
    const Fd closes = c.late_reader ? watch_writers(c.args.at(1)) : Fd(-1);
    // The tool has started, and waits to open the FIFO, or has ended.
    const auto waits_for_reader = [&] {
        poll_until([&] { return has_ended(child) || sleeps_in(child, opening_fifo.function); });
    };
    if (c.late_reader || c.send != 0)
        waits_for_reader();
    if (c.send != 0)
        kill(child, c.send);
    if (c.stopped_by_send) {
        outcome.stops = stop_and_continue(child);
        // Continued, it opens the FIFO again; a reader that came first
        // would find no writer and read nothing.
        waits_for_reader();
    }
    if (c.late_reader)
        outcome.from_fifo = read_fifo(c.args.at(1));
    if (!c.terminal) {
        outcome.status = wait_for(child, c.stdin_from == Stream::held_open ? &reading_input
                                         : c.late_reader                   ? &opening_fifo
                                                                           : nullptr);
        if (plumbing.pty.get() >= 0)
            write_file(plumbing.pty_capture, drain(plumbing.pty.get()));
        if (const int opened = closes.get() >= 0 ? writer_closes(closes.get()) : 1; opened != 1)
            faults.push_back("the tool opened the FIFO for writing " + std::to_string(opened) +
                             " times: a reader that stops at the first end of file would get nothing");
        if (const off_t offset = plumbing.input_file.get() >= 0 ? lseek(plumbing.input_file.get(), 0, SEEK_CUR) : 0;
            offset != 0)
            faults.push_back("standard input: the tool moved the input file's offset to " + std::to_string(offset) +
                             ": reading nothing, it leaves the whole file to what the shell runs next");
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

FileIdentity identity(const fs::path &path)
{
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{status.st_dev, status.st_ino};
}

// Holding the file keeps its inode from being reused by one that the tool
// might make in its place.
Holder::Holder(const fs::path &path) : fd_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
Holder::Holder(Holder &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
Holder::~Holder()
{
    if (fd_ >= 0)
        close(fd_);
}

} // namespace fastastub_test

#endif

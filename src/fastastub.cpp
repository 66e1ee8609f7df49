// SPDX-License-Identifier: MIT
//
// fastastub: writes one fixed protein record in FASTA format to the output
// path, then a progress report on standard output. Its output never depends on
// its input, so programs that launch command-line tools can test against it.

// The C library's own headers rather than <csignal> and <cstdio>: the
// portable build compiles against musl's, with no C++ library beside them.
#include <errno.h>
#include <signal.h>
#include <stdio.h>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

#if defined(FASTASTUB_VERSION) && defined(__GNUC__)
// A what(1)-style mark, so that strings(1) or what(1) tells which release a
// binary is; "used" keeps this constant that nothing reads in the binary.
__attribute__((used)) constexpr char what_mark[] = "@(#) fastastub " FASTASTUB_VERSION;
#endif

#ifdef _WIN32
// A narrow main on Windows gets the command line converted to the ANSI code
// page, which mangles names outside it; take the arguments wide and open the
// output file by its wide name instead.
using path_char = wchar_t;
FILE *open_for_writing(const wchar_t *path) { return _wfopen(path, L"w"); }
#else
using path_char = char;
FILE *open_for_writing(const char *path) { return fopen(path, "w"); }
#endif

constexpr int exit_success = 0;
constexpr int exit_missing_arguments = -1;
constexpr int exit_output_not_written = -2;

// Writes the result record in place. A failed write or close counts as a
// failure: a short file must not be reported as a success. Nothing at the
// path is removed afterwards, since it may be a device or somebody's file.
bool write_result_record(const path_char *output_path)
{
    FILE *record = open_for_writing(output_path);
    if (record == nullptr)
        return false;
    // The stream's error indicator is sticky, so one check after both lines
    // sees a failure of either.
    (void)fputs(">gi|2978501|gb|AAC06133.1|test\n", record);
    (void)fputs("MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n", record);
    // Flushed here, not left to fclose: Microsoft's C run-time, as Wine has
    // it, answers 0 from an fclose whose flush failed.
    const bool written = fflush(record) == 0 && ferror(record) == 0;
    return fclose(record) == 0 && written;
}

// A write that fails can raise a signal instead of only failing: SIGPIPE for
// a reader that has gone, SIGXFSZ at a file size limit. At their default they
// would end the run by death, and the parent could not learn what became of
// the record; ignored, the write fails with an error and the status tells.
// Every other signal keeps what the parent handed over: a background run on
// a terminal with tostop set is stopped at its first write there, as any
// tool is, until the user brings it to the foreground. signal fails only for
// a number the system lacks, so its result needs no check.
void ignore_write_signals()
{
#ifdef SIGPIPE
    (void)signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    (void)signal(SIGXFSZ, SIG_IGN);
#endif
}

#ifdef _WIN32
bool on_terminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }
// Windows has no non-blocking standard output.
bool wait_until_writable(FILE *) { return false; }
#else
bool on_terminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

// A full pipe that its parent made non-blocking (Node makes its own so, and
// a child started with its standard output inherits it) answers EAGAIN, yet
// its reader is there and will take more: wait until it can, as a blocking
// write would have. Whether the report may go on.
bool wait_until_writable(FILE *stream)
{
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd writable = {fileno(stream), POLLOUT, 0};
    return poll(&writable, 1, -1) > 0;
}
#endif

// Hands `size` bytes to an unbuffered stream, which answers how many of them
// reached the output, so that a write cut short by a full non-blocking
// output goes on exactly where it stopped. Whether all of them got there.
bool put(FILE *stream, const char *bytes, size_t size)
{
    for (;;) {
        const size_t written = fwrite(bytes, 1, size, stream);
        if (written == size)
            return true;
        if (!wait_until_writable(stream))
            return false;
        clearerr(stream);
        bytes += written;
        size -= written;
    }
}

// Writes the progress line "Progress N\n" at `line`, for N from 1 to 999,
// and answers its length. By hand rather than by snprintf, which would cost
// the tool a fifth more instructions than a plain program's printf.
size_t progress_line(char *line, int progress)
{
    size_t length = 0;
    for (const char *word = "Progress "; *word != '\0'; ++word)
        line[length++] = *word;
    if (progress >= 100)
        line[length++] = static_cast<char>('0' + progress / 100);
    if (progress >= 10)
        line[length++] = static_cast<char>('0' + progress / 10 % 10);
    line[length++] = static_cast<char>('0' + progress % 10);
    line[length++] = '\n';
    return length;
}

// The report stops at its first failed write: a line lost with the lines
// after it written would leave a gap that a reader cannot tell from a slow
// writer, while a prefix reads as a report cut short. A buffered stream
// drops what a failed write held without saying how much of it got out, so
// the stream is unbuffered and the report goes to it in as few pieces as
// the output takes: to a terminal, which shows each line as it comes, a
// line at a time, as a line-buffered stream would; to anything else the
// whole report in one write, as a fully buffered stream does at exit.
void write_progress_report()
{
    const bool line_by_line = on_terminal(stdout);
    (void)setvbuf(stdout, nullptr, _IONBF, 0);
    char report[100 * sizeof "Progress 100\n"];
    size_t held = 0;
    for (int progress = 1; progress <= 100; ++progress) {
        held += progress_line(report + held, progress);
        if ((line_by_line || progress == 100) && !put(stdout, report, held))
            return;
        if (line_by_line)
            held = 0;
    }
}

int entry_routine(int argc, path_char *argv[])
{
    ignore_write_signals();
    if (argc < 3) {
        // A lost message leaves the status to tell the caller.
        (void)fputs("Missing arguments\n", stderr);
        return exit_missing_arguments;
    }
    if (!write_result_record(argv[2]))
        return exit_output_not_written;
    write_progress_report();
    return exit_success;
}

} // namespace

#ifdef _WIN32
#ifdef __MINGW32__
// Hand the tool its arguments exactly as the parent passed them: MinGW's
// start-up code expands wildcard patterns in them when its run-time was built
// to, unless the program says otherwise here.
extern "C" {
int _dowildcard = 0;
}
#endif
int wmain(int argc, wchar_t *argv[]) { return entry_routine(argc, argv); }
#else
int main(int argc, char *argv[]) { return entry_routine(argc, argv); }
#endif

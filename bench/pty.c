// SPDX-License-Identifier: MIT
//
// Runs a program with its standard output on a terminal of its own, as a
// user at a terminal runs it, and copies what it writes there to standard
// output.
//
//   pty PROGRAM ARG...
//
// The terminal is raw, so that what comes out is the program's bytes, with
// no carriage return put before each line feed. Standard input and error
// stay as they were. It exits with the program's status, or 2 when it
// cannot run it.

#define _GNU_SOURCE
#include <errno.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void fail(const char *what)
{
    (void)fprintf(stderr, "pty: %s: %s\n", what, strerror(errno));
    exit(2);
}

int main(int argc, char *argv[])
{
    if (argc < 2) {
        (void)fprintf(stderr, "usage: pty PROGRAM ARG...\n");
        return 2;
    }
    int terminal;
    int program_side;
    if (openpty(&terminal, &program_side, NULL, NULL, NULL) != 0)
        fail("openpty");
    struct termios settings;
    if (tcgetattr(program_side, &settings) != 0)
        fail("tcgetattr");
    cfmakeraw(&settings);
    if (tcsetattr(program_side, TCSANOW, &settings) != 0)
        fail("tcsetattr");
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        if (dup2(program_side, STDOUT_FILENO) < 0)
            fail("dup2");
        (void)close(program_side);
        (void)close(terminal);
        execvp(argv[1], argv + 1);
        fail(argv[1]);
    }
    (void)close(program_side);
    // Read until the last holder of the program's side has closed it, when
    // the read fails with EIO; the program would stop once the terminal's
    // buffer is full if nothing read it meanwhile.
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (fwrite(buffer, 1, (size_t)got, stdout) != (size_t)got)
            fail("write");
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    if (fflush(stdout) != 0)
        fail("write");
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    (void)fprintf(stderr, "pty: %s ended by signal %d\n", argv[1], WTERMSIG(status));
    return 2;
}

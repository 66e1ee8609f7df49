// SPDX-License-Identifier: MIT
//
// How many launches a second programs sustain, with one launcher or many at
// once, and the page faults of each launch.
//
//   rate SLICE_MS ROUNDS LAUNCHERS FOLDER NAME=PROGRAM...
//
// Each round gives every program, in a fresh random order, a slice of
// SLICE_MS milliseconds in which LAUNCHERS processes each launch it over and
// over with posix_spawn and wait for it, so that whatever else the machine
// does at a moment falls on all of them alike. A program runs as `PROGRAM
// bench FOLDER/NAME.LAUNCHER.out`, its standard output on /dev/null, and
// must exit 0. Per program the report gives the launches a second over all
// its slices, their ratio to the first program's (the floor), and the minor
// and major page faults of one launch, from the rusage of each child. Short
// slices in many rounds spread the machine's changes of load evenly.

#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct tally {
    long launches;
    long minor_faults;
    long major_faults;
};

// A program's launches over all rounds, and the time they took: from the
// slice's start to the end of its last launch, which a slow program's
// overruns.
struct total {
    struct tally tally;
    double seconds;
};

static void fail(const char *what)
{
    (void)fprintf(stderr, "rate: %s\n", what);
    exit(2);
}

static double now(void)
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (double)clock.tv_sec + (double)clock.tv_nsec * 1e-9;
}

// One launcher's slice: launches until the deadline, and writes its tally to
// the pipe.
static void launcher(const char *program, const char *output, double deadline, int null_fd, int pipe_fd)
{
    posix_spawn_file_actions_t actions;
    struct tally tally = {0, 0, 0};
    char *argv[] = {(char *)program, (char *)"bench", (char *)output, NULL};
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO) != 0) {
        fail("posix_spawn_file_actions failed");
    }
    // At least one launch, however late the launcher starts.
    do {
        pid_t pid;
        int status;
        struct rusage usage;
        if (posix_spawn(&pid, program, &actions, NULL, argv, environ) != 0)
            fail("posix_spawn failed");
        if (wait4(pid, &status, 0, &usage) != pid)
            fail("wait4 failed");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("a program did not exit 0");
        tally.launches++;
        tally.minor_faults += usage.ru_minflt;
        tally.major_faults += usage.ru_majflt;
    } while (now() < deadline);
    if (write(pipe_fd, &tally, sizeof tally) != (ssize_t)sizeof tally)
        fail("write to the pipe failed");
    _exit(0);
}

int main(int argc, char *argv[])
{
    if (argc < 6)
        fail("usage: rate SLICE_MS ROUNDS LAUNCHERS FOLDER NAME=PROGRAM...");
    double slice = atof(argv[1]) / 1000.0;
    long rounds = atol(argv[2]);
    int launchers = atoi(argv[3]);
    const char *folder = argv[4];
    int count = argc - 5;
    if (slice <= 0 || rounds < 1 || launchers < 1)
        fail("SLICE_MS, ROUNDS and LAUNCHERS must be positive");
    const char **names = calloc((size_t)count, sizeof *names);
    const char **programs = calloc((size_t)count, sizeof *programs);
    struct total *totals = calloc((size_t)count, sizeof *totals);
    int *order = calloc((size_t)count, sizeof *order);
    if (!names || !programs || !totals || !order)
        fail("out of memory");
    for (int i = 0; i < count; i++) {
        char *pair = argv[5 + i];
        char *equals = strchr(pair, '=');
        if (!equals)
            fail("each program is NAME=PROGRAM");
        *equals = '\0';
        names[i] = pair;
        programs[i] = equals + 1;
        order[i] = i;
    }
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        fail("cannot open /dev/null");
    unsigned seed = (unsigned)time(NULL);
    srand(seed);
    for (long round = 0; round < rounds; round++) {
        for (int i = count - 1; i > 0; i--) {
            int j = rand() % (i + 1);
            int swap = order[i];
            order[i] = order[j];
            order[j] = swap;
        }
        for (int k = 0; k < count; k++) {
            int i = order[k];
            int pipe_fds[2];
            if (pipe2(pipe_fds, O_CLOEXEC) != 0)
                fail("pipe failed");
            double start = now();
            for (int l = 0; l < launchers; l++) {
                char output[4096];
                (void)snprintf(output, sizeof output, "%s/%s.%d.out", folder, names[i], l);
                pid_t pid = fork();
                if (pid < 0)
                    fail("fork failed");
                if (pid == 0)
                    launcher(programs[i], output, start + slice, null_fd, pipe_fds[1]);
            }
            close(pipe_fds[1]);
            for (int l = 0; l < launchers; l++) {
                struct tally tally;
                if (read(pipe_fds[0], &tally, sizeof tally) != (ssize_t)sizeof tally)
                    fail("a launcher failed");
                totals[i].tally.launches += tally.launches;
                totals[i].tally.minor_faults += tally.minor_faults;
                totals[i].tally.major_faults += tally.major_faults;
            }
            totals[i].seconds += now() - start;
            close(pipe_fds[0]);
            while (wait(NULL) > 0) {
            }
        }
    }
    printf("%ld rounds of %.0f ms a program, %d launcher%s at once (seed %u)\n", rounds, slice * 1000, launchers,
           launchers == 1 ? "" : "s", seed);
    printf("%-28s %12s %7s %12s %12s\n", "program", "launches/s", "ratio", "minor faults", "major faults");
    double floor_rate = (double)totals[0].tally.launches / totals[0].seconds;
    for (int i = 0; i < count; i++) {
        const struct tally *tally = &totals[i].tally;
        double rate = (double)tally->launches / totals[i].seconds;
        printf("%-28s %12.0f %7.2f %12.1f %12.2f\n", names[i], rate, rate / floor_rate,
               (double)tally->minor_faults / (double)tally->launches,
               (double)tally->major_faults / (double)tally->launches);
    }
    return 0;
}

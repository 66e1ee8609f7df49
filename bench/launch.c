// SPDX-License-Identifier: MIT
//
// Launches programs over and over and reports what one launch costs each.
//
//   launch ROUNDS FOLDER NAME=PROGRAM...
//
// Each round launches every program once, with posix_spawn, in a fresh random
// order, so that whatever else the machine does at a moment falls on all of
// them alike. A program runs as `PROGRAM bench FOLDER/NAME.out`, its standard
// output on /dev/null, and must exit 0. Its wall time runs from just before
// the spawn to the end of its wait; its CPU time is the user and system time
// the kernel reports for it as a child. Per program the report gives the
// median and the 10th and 90th percentiles of both, each median's ratio to
// that of the first program named, the floor, and the mean of the minor page
// faults the kernel reports for a launch.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct program {
    const char *name;
    char *argv[4];
    double *wall;
    double *cpu;
    long minor_faults;
};

static void fail(const char *what, const char *detail)
{
    (void)fprintf(stderr, "launch: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(2);
}

static double seconds_between(const struct timespec *from, const struct timespec *to)
{
    return (double)(to->tv_sec - from->tv_sec) + (double)(to->tv_nsec - from->tv_nsec) * 1e-9;
}

static double rusage_seconds(const struct rusage *usage)
{
    return (double)(usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) +
           (double)(usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) * 1e-6;
}

// One launch; its times go to the round's slot unless round is negative.
static void launch(struct program *program, const posix_spawn_file_actions_t *actions, long round)
{
    struct timespec start;
    struct timespec end;
    struct rusage usage;
    pid_t pid;
    int status;
    (void)clock_gettime(CLOCK_MONOTONIC, &start);
    const int error = posix_spawn(&pid, program->argv[0], actions, NULL, program->argv, environ);
    if (error != 0)
        fail(program->argv[0], strerror(error));
    if (wait4(pid, &status, 0, &usage) != pid)
        fail("wait4", strerror(errno));
    (void)clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(program->argv[0], "did not exit 0");
    if (round >= 0) {
        program->wall[round] = seconds_between(&start, &end);
        program->cpu[round] = rusage_seconds(&usage);
        program->minor_faults += usage.ru_minflt;
    }
}

// xorshift64*, seeded from the clock: the orders need only differ from round
// to round, and the seed is printed so that a run's orders can be had again.
static unsigned long long random_state;

static unsigned long long next_random(void)
{
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    return random_state * 2685821657736338717ULL;
}

static int compare_doubles(const void *left, const void *right)
{
    const double a = *(const double *)left;
    const double b = *(const double *)right;
    return (a > b) - (a < b);
}

// The p-th quantile of sorted values, interpolated between the nearest two.
static double quantile(const double *sorted, long count, double p)
{
    const double position = p * (double)(count - 1);
    const long below = (long)position;
    if (below + 1 >= count)
        return sorted[count - 1];
    return sorted[below] + (position - (double)below) * (sorted[below + 1] - sorted[below]);
}

struct summary {
    double median;
    double p10;
    double p90;
};

static struct summary summarize(double *values, long count)
{
    qsort(values, (size_t)count, sizeof *values, compare_doubles);
    return (struct summary){quantile(values, count, 0.5), quantile(values, count, 0.1),
                            quantile(values, count, 0.9)};
}

int main(int argc, char *argv[])
{
    if (argc < 4)
        fail("usage: launch ROUNDS FOLDER NAME=PROGRAM...", NULL);
    char *end;
    const long rounds = strtol(argv[1], &end, 10);
    if (*end != '\0' || rounds < 1)
        fail("ROUNDS must be a whole number above 0", argv[1]);
    const char *folder = argv[2];
    const int count = argc - 3;

    struct program *programs = calloc((size_t)count, sizeof *programs);
    if (programs == NULL)
        fail("out of memory", NULL);
    size_t width = strlen("program");
    for (int i = 0; i < count; ++i) {
        char *pair = argv[3 + i];
        char *equals = strchr(pair, '=');
        if (equals == NULL || equals == pair || equals[1] == '\0')
            fail("each program is given as NAME=PROGRAM", pair);
        *equals = '\0';
        struct program *program = &programs[i];
        program->name = pair;
        if (strlen(pair) > width)
            width = strlen(pair);
        size_t size = strlen(folder) + strlen(pair) + sizeof "/.out";
        char *output = malloc(size);
        program->wall = calloc((size_t)rounds, sizeof(double));
        program->cpu = calloc((size_t)rounds, sizeof(double));
        if (output == NULL || program->wall == NULL || program->cpu == NULL)
            fail("out of memory", NULL);
        (void)snprintf(output, size, "%s/%s.out", folder, pair);
        program->argv[0] = equals + 1;
        program->argv[1] = "bench";
        program->argv[2] = output;
        program->argv[3] = NULL;
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0)
        fail("posix_spawn_file_actions", NULL);

    struct timespec now;
    (void)clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long seed =
        ((unsigned long long)now.tv_sec * 1000000000ULL + (unsigned long long)now.tv_nsec) | 1U;
    random_state = seed;

    // One round untimed first, so that every program starts from the page
    // cache and the output files exist.
    for (int i = 0; i < count; ++i)
        launch(&programs[i], &actions, -1);

    int *order = malloc((size_t)count * sizeof *order);
    if (order == NULL)
        fail("out of memory", NULL);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    for (long round = 0; round < rounds; ++round) {
        for (int i = count - 1; i > 0; --i) {
            const int j = (int)(next_random() % (unsigned long long)(i + 1));
            const int swapped = order[i];
            order[i] = order[j];
            order[j] = swapped;
        }
        for (int i = 0; i < count; ++i)
            launch(&programs[order[i]], &actions, round);
    }

    printf("%ld rounds, each launching the %d programs once in a fresh random order (seed %llu)\n", rounds, count,
           seed);
    printf("times per launch in microseconds: median, 10th and 90th percentiles, and the "
           "median's ratio to %s's; minor page faults a launch\n\n",
           programs[0].name);
    printf("%-*s  %9s %9s %9s %7s   %9s %9s %9s %7s   %7s\n", (int)width, "program", "wall", "p10", "p90", "ratio",
           "cpu", "p10", "p90", "ratio", "faults");
    struct summary floor_wall = {0};
    struct summary floor_cpu = {0};
    for (int i = 0; i < count; ++i) {
        const struct summary wall = summarize(programs[i].wall, rounds);
        const struct summary cpu = summarize(programs[i].cpu, rounds);
        if (i == 0) {
            floor_wall = wall;
            floor_cpu = cpu;
        }
        printf("%-*s  %9.1f %9.1f %9.1f %7.2f   %9.1f %9.1f %9.1f %7.2f   %7.2f\n", (int)width, programs[i].name,
               wall.median * 1e6, wall.p10 * 1e6, wall.p90 * 1e6, wall.median / floor_wall.median, cpu.median * 1e6,
               cpu.p10 * 1e6, cpu.p90 * 1e6, floor_cpu.median > 0 ? cpu.median / floor_cpu.median : 0.0,
               (double)programs[i].minor_faults / (double)rounds);
    }
    return fflush(stdout) == 0 ? 0 : 2;
}

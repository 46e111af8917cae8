// SPDX-License-Identifier: MIT
/* Times two commands in interleaved pairs (A B, B A, A B, ...), so that a
 * change in machine load falls on both sides of a pair instead of on whole
 * blocks of one command. Prints, for B against A, the median of the per-pair
 * wall-time ratios with their minimum and maximum, the same for the ratios of
 * processor time (user and system: unlike wall time, it leaves out the time a
 * process waits for a processor on a busy machine), each command's median
 * wall time and each command's median peak resident set.
 *
 *   pairs [-r FILE] PAIRS WARMUP A [ARGS...] :: B [ARGS...]
 *
 * With -r, FILE is removed (untimed) before every run, so that each run
 * creates its output afresh instead of truncating the last one's: on a busy
 * ext4 disk the truncation can wait milliseconds on the journal, which would
 * drown the difference between the commands.
 *
 * Standard output of both commands goes to /dev/null; a command that fails
 * stops the measurement. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct Run {
    double seconds;
    double cpuSeconds;
    long peakKiB;
};

static const char* removed = NULL;

static struct Run run(char** argv, posix_spawn_file_actions_t* actions) {
    struct timespec start, end;
    struct rusage usage;
    int status;
    pid_t pid;
    if (removed != NULL) unlink(removed);
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int error = posix_spawnp(&pid, argv[0], actions, NULL, argv, environ);
    if (error != 0) {
        fprintf(stderr, "pairs: %s: %s\n", argv[0], strerror(error));
        exit(1);
    }
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s failed\n", argv[0]);
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    struct Run result = {(double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
                         (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                         usage.ru_maxrss};
    return result;
}

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, byValue);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[1], "-r") == 0) {
        removed = argv[2];
        argv += 2;
        argc -= 2;
    }
    int split = 0;
    for (int i = 4; i < argc; ++i)
        if (strcmp(argv[i], "::") == 0) split = i;
    const int pairs = argc > 3 ? atoi(argv[1]) : 0, warmup = argc > 3 ? atoi(argv[2]) : -1;
    if (pairs < 1 || warmup < 0 || split == 0 || split + 1 >= argc) {
        fprintf(stderr, "usage: pairs [-r FILE] PAIRS WARMUP A [ARGS...] :: B [ARGS...]\n");
        return 2;
    }
    argv[split] = NULL;
    char** commands[2] = {argv + 3, argv + split + 1};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    for (int i = 0; i < warmup; ++i) {
        run(commands[0], &actions);
        run(commands[1], &actions);
    }
    double* ratios = malloc(sizeof(double) * (size_t)pairs);
    double* cpuRatios = malloc(sizeof(double) * (size_t)pairs);
    double* times[2] = {malloc(sizeof(double) * (size_t)pairs),
                        malloc(sizeof(double) * (size_t)pairs)};
    double* peaks[2] = {malloc(sizeof(double) * (size_t)pairs),
                        malloc(sizeof(double) * (size_t)pairs)};
    for (int i = 0; i < pairs; ++i) {
        struct Run runs[2];
        const int first = i % 2;  // A B, then B A
        runs[first] = run(commands[first], &actions);
        runs[!first] = run(commands[!first], &actions);
        ratios[i] = runs[1].seconds / runs[0].seconds;
        cpuRatios[i] = runs[1].cpuSeconds / runs[0].cpuSeconds;
        for (int c = 0; c < 2; ++c) {
            times[c][i] = runs[c].seconds;
            peaks[c][i] = (double)runs[c].peakKiB;
        }
    }
    const double ratio = median(ratios, pairs), cpuRatio = median(cpuRatios, pairs);
    printf(
        "ratio %.3f min %.3f max %.3f cpu %.3f min %.3f max %.3f msA %.3f msB %.3f kibA %.0f "
        "kibB %.0f\n",
        ratio, ratios[0], ratios[pairs - 1], cpuRatio, cpuRatios[0], cpuRatios[pairs - 1],
        1000 * median(times[0], pairs), 1000 * median(times[1], pairs), median(peaks[0], pairs),
        median(peaks[1], pairs));
    return 0;
}

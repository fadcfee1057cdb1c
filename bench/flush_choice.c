/* How to make a run's copies durable before their renames. Writes N files of 4 KiB
 * through a temporary name and a rename, as a run does, and times:
 *   - fsync of each file before its rename;
 *   - batches of B files: all written, one syncfs, then the B renames (what the run does);
 *   - one syncfs at the end only (the renames may reach the disk before the data: not safe,
 *     shown as the floor).
 *
 *   cc -O2 -o flush_choice flush_choice.c && ./flush_choice DIR [N] [B]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

enum Way { EachFile, Batches, EndOnly };

static double Run(int dir, int n, int batch, enum Way way) {
    char data[4096], tmp[64], name[64];
    memset(data, 'x', sizeof data);
    int* fds = malloc(sizeof(int) * (size_t)batch);
    syncfs(dir);
    const double t0 = Now();
    for (int first = 0; first < n; first += batch) {
        const int last = first + batch < n ? first + batch : n;
        for (int i = first; i < last; ++i) {
            snprintf(tmp, sizeof tmp, ".tmp%d", i);
            int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, data, sizeof data) != (ssize_t)sizeof data) exit(1);
            if (way == EachFile && fsync(fd) != 0) exit(1);
            fds[i - first] = fd;
        }
        if (way == Batches && syncfs(dir) != 0) exit(1);
        for (int i = first; i < last; ++i) {
            snprintf(tmp, sizeof tmp, ".tmp%d", i);
            snprintf(name, sizeof name, "f%d", i);
            if (renameat(dir, tmp, dir, name) != 0) exit(1);
            close(fds[i - first]);
        }
    }
    if (syncfs(dir) != 0) exit(1);
    const double t = Now() - t0;
    for (int i = 0; i < n; ++i) {
        snprintf(name, sizeof name, "f%d", i);
        unlinkat(dir, name, 0);
    }
    free(fds);
    return t;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int n = argc > 2 ? atoi(argv[2]) : 10000;
    const int batch = argc > 3 ? atoi(argv[3]) : 500;
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (dir < 0) return 1;
    const double each = Run(dir, n, batch, EachFile);
    const double batches = Run(dir, n, batch, Batches);
    const double end = Run(dir, n, batch, EndOnly);
    printf(
        "%d files of 4 KiB: fsync before each rename %.3f s (%.2f ms a file); "
        "syncfs per batch of %d before its renames %.3f s; one syncfs at the end only "
        "(not safe) %.3f s\n",
        n, each, each * 1000 / n, batch, batches, end);
    return 0;
}

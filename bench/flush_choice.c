/* How to make a run's copies durable: each file's data flushed before its rename
 * (fdatasync), or one syncfs of the file system when the run ends. Writes N files of
 * 4 KiB through a temporary name and a rename, as a run does, and times both.
 *
 *   cc -O2 -o flush_choice flush_choice.c && ./flush_choice DIR [N]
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

static double Run(int dir, int n, int perFile) {
    char data[4096], tmp[64], name[64];
    memset(data, 'x', sizeof data);
    syncfs(dir);
    const double t0 = Now();
    for (int i = 0; i < n; ++i) {
        snprintf(tmp, sizeof tmp, ".tmp%d", i);
        snprintf(name, sizeof name, "f%d", i);
        int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, data, sizeof data) != (ssize_t)sizeof data) exit(1);
        if (perFile && fdatasync(fd) != 0) exit(1);
        close(fd);
        if (renameat(dir, tmp, dir, name) != 0) exit(1);
    }
    if (!perFile && syncfs(dir) != 0) exit(1);
    const double t = Now() - t0;
    for (int i = 0; i < n; ++i) {
        snprintf(name, sizeof name, "f%d", i);
        unlinkat(dir, name, 0);
    }
    return t;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int n = argc > 2 ? atoi(argv[2]) : 2000;
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (dir < 0) return 1;
    const double each = Run(dir, n, 1);
    const double once = Run(dir, n, 0);
    printf("%d files of 4 KiB: fdatasync before each rename %.3f s (%.2f ms a file), "
           "one syncfs at the end %.3f s\n", n, each, each * 1000 / n, once);
    return 0;
}

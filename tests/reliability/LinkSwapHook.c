// A hook put in front of the C library of a program under test (LD_PRELOAD): at the Nth
// call of one file function on a given name, it first acts on the tree, so a test can show
// what the program does when a link appears at that very moment.
//
//   KES_HOOK_CALL   openat, openat2, mkdirat or renameat: the call watched
//   KES_HOOK_NAME   the path the call is given, or its last part; for openat also the
//                   path of its folder descriptor joined with the name it is given
//   KES_HOOK_NTH    which such call (1 when not set)
//   KES_HOOK_PATH   what is acted on
//   KES_HOOK_LINK   swap: PATH is moved aside (to PATH.swapped) and a link to LINK put there
//   KES_HOOK_MODE   when set instead of LINK: PATH's mode then is written to this file
//   KES_HOOK_FIRED  a file made once the hook has acted, so a test knows it did
//   KES_NO_OPENAT2  when set, openat2 answers ENOSYS, as kernels before 5.6 do
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_long seen;

static int NameMatches(const char* path, const char* name) {
    if (!path || !name) return 0;
    if (strcmp(path, name) == 0) return 1;
    const size_t p = strlen(path), n = strlen(name);
    return p > n && path[p - n - 1] == '/' && strcmp(path + p - n, name) == 0;
}

static void Act(void) {
    const char* path = getenv("KES_HOOK_PATH");
    const char* link = getenv("KES_HOOK_LINK");
    const char* modeOut = getenv("KES_HOOK_MODE");
    if (!path) return;
    const int saved = errno;
    if (link) {
        char aside[4096];
        snprintf(aside, sizeof aside, "%s.swapped", path);
        // Moved aside when it is there; the link goes in either way, as an intruder
        // would put it where a folder is about to be made.
        (void)rename(path, aside);
        (void)symlink(link, path);
    } else if (modeOut) {
        struct stat st;
        FILE* f = fopen(modeOut, "a");
        if (f) {
            if (lstat(path, &st) == 0)
                fprintf(f, "%o\n", (unsigned)(st.st_mode & 07777));
            else
                fprintf(f, "none\n");
            fclose(f);
        }
    }
    const char* fired = getenv("KES_HOOK_FIRED");
    if (fired) {
        const int fd = open(fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    errno = saved;
}

// Acts before the watched call when it is the chosen one.
static void Watch(const char* call, const char* path) {
    const char* want = getenv("KES_HOOK_CALL");
    if (!want || strcmp(want, call) != 0 || !NameMatches(path, getenv("KES_HOOK_NAME"))) return;
    const char* nth = getenv("KES_HOOK_NTH");
    const long n = nth ? atol(nth) : 1;
    if (atomic_fetch_add(&seen, 1) + 1 == n) Act();
}

// An openat below a folder descriptor is watched by the whole path as well, so a test
// can name a file however the program reaches it.
static void WatchAt(int dirfd, const char* path) {
    char whole[8192];
    const char* name = getenv("KES_HOOK_NAME");
    if (dirfd != AT_FDCWD && path && path[0] != '/' && name && name[0] == '/' &&
        !NameMatches(path, name)) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const int saved = errno;
        const ssize_t n = readlink(link, whole, sizeof whole - 1);
        errno = saved;
        if (n > 0 && (size_t)n + 1 + strlen(path) < sizeof whole) {
            snprintf(whole + n, sizeof whole - (size_t)n, "/%s", path);
            Watch("openat", whole);
            return;
        }
    }
    Watch("openat", path);
}

static mode_t ModeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

static int RealOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    return (int)syscall(SYS_openat, dirfd, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    WatchAt(dirfd, path);
    return RealOpenAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    WatchAt(dirfd, path);
    return RealOpenAt(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) {
    WatchAt(dirfd, path);
    return RealOpenAt(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    WatchAt(dirfd, path);
    return RealOpenAt(dirfd, path, flags, 0);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    Watch("mkdirat", path);
    return (int)syscall(SYS_mkdirat, dirfd, path, mode);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    Watch("renameat", newpath);
    return (int)syscall(SYS_renameat, olddirfd, oldpath, newdirfd, newpath);
}

// The copy's rename, which takes flags; watched as the same call.
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
    Watch("renameat", newpath);
    return (int)syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags);
}

long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_openat2) {
        Watch("openat2", (const char*)a[1]);
        if (getenv("KES_NO_OPENAT2")) {
            errno = ENOSYS;
            return -1;
        }
    }
    static long (*real)(long, ...);
    if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// slowfs: a pass-through FUSE file system that answers every metadata request after a
// fixed delay, so the walk and the copy can be measured as on a USB disk or a network
// share. The kernel's entry, attribute and negative caches are off, so every lookup and
// stat really goes to the file system, and many threads serve it, as a share answers
// many clients at once.
//
//   slowfs [--delay-ms MS] [--refuse-locks] [--refuse-modes] [--fold-names] BACKING MOUNTPOINT
//          [fuse options]
//   slowfs --check MOUNTPOINT DELAY_MS
//
// --refuse-locks answers ENOLCK to every flock, as NFS without a lock manager and some
// SMB and FUSE shares do; --refuse-modes answers EPERM to every chmod, as the kernel's
// FAT driver answers a mode FAT cannot show; --fold-names keeps each name as it was first
// written and finds it by any name of the same caseless canonical form (letter case and
// Unicode composition folded), as a share served from a Mac or Windows disk does.
//
// --check is the self-test: it stats names through the mount and fails unless every
// stat took at least the delay (and a stat of the mount answers at all).
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unistd.h>

static int g_backing = -1;
static long g_delay_ns = 1000000;

static void Wait(void) {
    struct timespec ts = {g_delay_ns / 1000000000, g_delay_ns % 1000000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static int g_fold = 0;

// The caseless canonical form of a UTF-8 name (decomposed, case folded, decomposed
// again); a name that is not UTF-8 has its ASCII letters made small.
static void Fold(const char* name, char* out, size_t cap) {
    UChar a[NAME_MAX * 4], b[NAME_MAX * 4];
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    int32_t n = 0;
    if (U_SUCCESS(err)) u_strFromUTF8(a, NAME_MAX * 4, &n, name, -1, &err);
    if (U_SUCCESS(err)) n = unorm2_normalize(nfd, a, n, b, NAME_MAX * 4, &err);
    if (U_SUCCESS(err)) n = u_strFoldCase(a, NAME_MAX * 4, b, n, U_FOLD_CASE_DEFAULT, &err);
    if (U_SUCCESS(err)) n = unorm2_normalize(nfd, a, n, b, NAME_MAX * 4, &err);
    if (U_SUCCESS(err)) u_strToUTF8(out, (int32_t)cap, NULL, b, n, &err);
    if (U_SUCCESS(err) && err != U_STRING_NOT_TERMINATED_WARNING) return;
    size_t i = 0;
    for (; name[i] && i + 1 < cap; ++i)
        out[i] = name[i] >= 'A' && name[i] <= 'Z' ? (char)(name[i] - 'A' + 'a') : name[i];
    out[i] = 0;
}

// The stored name of each component: the one written, when it is there; else the entry
// of the same folded form, when there is one; else the one written (a name to be made).
static void Resolve(const char* path, char* out) {
    size_t len = 0;
    out[0] = 0;
    while (*path) {
        while (*path == '/') ++path;
        const char* end = path;
        while (*end && *end != '/') ++end;
        if (end == path) break;
        char comp[NAME_MAX + 1];
        const size_t n = (size_t)(end - path) < NAME_MAX ? (size_t)(end - path) : NAME_MAX;
        memcpy(comp, path, n);
        comp[n] = 0;
        path = end;
        const size_t at = len;
        if (len) out[len++] = '/';
        if (len + n + 1 >= PATH_MAX) break;
        memcpy(out + len, comp, n + 1);
        struct stat st;
        if (fstatat(g_backing, out, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            out[at] = 0;
            const int fd = openat(g_backing, at ? out : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (at) out[at] = '/';
            DIR* d = fd >= 0 ? fdopendir(fd) : NULL;
            if (fd >= 0 && !d) close(fd);
            char want[NAME_MAX * 4], have[NAME_MAX * 4];
            Fold(comp, want, sizeof want);
            struct dirent* e;
            while (d && (e = readdir(d)) != NULL) {
                Fold(e->d_name, have, sizeof have);
                if (strcmp(want, have) == 0 && strlen(e->d_name) + len + 1 < PATH_MAX) {
                    strcpy(out + len, e->d_name);
                    break;
                }
            }
            if (d) closedir(d);
        }
        len += strlen(out + len);
    }
}

// Paths come from the kernel as "/a/b"; the backing folder is reached relative to its
// descriptor, so the mount may lie over the backing folder itself. A request with two
// paths (rename, link) resolves the second into a buffer of its own.
static const char* RelIn(const char* path, int slot) {
    static __thread char resolved[2][PATH_MAX];
    if (g_fold) {
        Resolve(path, resolved[slot]);
        return resolved[slot][0] ? resolved[slot] : ".";
    }
    while (*path == '/') ++path;
    return *path ? path : ".";
}
static const char* Rel(const char* path) {
    return RelIn(path, 0);
}
static const char* RelTo(const char* path) {
    return RelIn(path, 1);
}

static int Err(int rc) {
    return rc < 0 ? -errno : rc;
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Err(fstat((int)fi->fh, st));
    return Err(fstatat(g_backing, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int ReadLink(const char* path, char* buf, size_t size) {
    ssize_t n = readlinkat(g_backing, Rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = 0;
    return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
    int fd = openat(g_backing, Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = (uint64_t)(uintptr_t)d;
    return 0;
}

// The whole folder in one answer (offsets of 0): libfuse buffers it and hands it out.
static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)path;
    (void)off;
    (void)flags;
    Wait();
    DIR* d = (DIR*)(uintptr_t)fi->fh;
    rewinddir(d);
    struct dirent* e;
    while ((errno = 0, e = readdir(d)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    return errno ? -errno : 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
    (void)path;
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

// Run as root, slowfs would own everything made through it; a disk gives what a user
// makes to that user, and tests drop to one and then set times and modes on it.
static void GiveToCaller(const char* path) {
    if (geteuid() != 0) return;
    const struct fuse_context* c = fuse_get_context();
    if (c->uid != 0 || c->gid != 0)
        (void)fchownat(g_backing, Rel(path), c->uid, c->gid, AT_SYMLINK_NOFOLLOW);
}

static int MkDir(const char* path, mode_t mode) {
    Wait();
    int rc = Err(mkdirat(g_backing, Rel(path), mode));
    if (rc == 0) GiveToCaller(path);
    return rc;
}

static int Unlink(const char* path) {
    Wait();
    return Err(unlinkat(g_backing, Rel(path), 0));
}

static int RmDir(const char* path) {
    Wait();
    return Err(unlinkat(g_backing, Rel(path), AT_REMOVEDIR));
}

static int SymLink(const char* target, const char* path) {
    Wait();
    int rc = Err(symlinkat(target, g_backing, Rel(path)));
    if (rc == 0) GiveToCaller(path);
    return rc;
}

static int Rename(const char* from, const char* to, unsigned int flags) {
    Wait();
    return Err(renameat2(g_backing, Rel(from), g_backing, RelTo(to), flags));
}

static int Link(const char* from, const char* to) {
    Wait();
    return Err(linkat(g_backing, Rel(from), g_backing, RelTo(to), 0));
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Err(fchmod((int)fi->fh, mode));
    return Err(fchmodat(g_backing, Rel(path), mode, 0));
}

static int ChOwn(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Err(fchown((int)fi->fh, uid, gid));
    return Err(fchownat(g_backing, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Err(ftruncate((int)fi->fh, size));
    int fd = openat(g_backing, Rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int rc = Err(ftruncate(fd, size));
    close(fd);
    return rc;
}

static int UTimeNs(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    Wait();
    if (fi) return Err(futimens((int)fi->fh, tv));
    return Err(utimensat(g_backing, Rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int Open(const char* path, struct fuse_file_info* fi) {
    Wait();
    int fd = openat(g_backing, Rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    Wait();
    // Only a file made here is given away, never one that was there.
    int fd = openat(g_backing, Rel(path), fi->flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const int made = fd >= 0;
    if (fd < 0 && errno == EEXIST && !(fi->flags & O_EXCL))
        fd = openat(g_backing, Rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    if (made) GiveToCaller(path);
    fi->fh = (uint64_t)fd;
    return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int Write(const char* path, const char* buf, size_t size, off_t off,
                 struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int StatFs(const char* path, struct statvfs* st) {
    (void)path;
    return Err(fstatvfs(g_backing, st));
}

static int Flush(const char* path, struct fuse_file_info* fi) {
    (void)path;
    // close() of a duplicate: reports late write errors without closing ours.
    int fd = dup((int)fi->fh);
    if (fd < 0) return -errno;
    return Err(close(fd));
}

static int Release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    close((int)fi->fh);
    return 0;
}

static int FSync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    return Err(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int FAllocate(const char* path, int mode, off_t off, off_t len, struct fuse_file_info* fi) {
    (void)path;
    return Err(fallocate((int)fi->fh, mode, off, len));
}

static off_t LSeek(const char* path, off_t off, int whence, struct fuse_file_info* fi) {
    (void)path;
    off_t r = lseek((int)fi->fh, off, whence);
    return r < 0 ? -errno : r;
}

static int RefuseLock(const char* path, struct fuse_file_info* fi, int op) {
    (void)path;
    (void)fi;
    (void)op;
    return -ENOLCK;
}

static int RefuseMode(const char* path, mode_t mode, struct fuse_file_info* fi) {
    (void)path;
    (void)mode;
    (void)fi;
    Wait();
    return -EPERM;
}

static const struct fuse_operations kOps = {
    .getattr = GetAttr,
    .readlink = ReadLink,
    .mkdir = MkDir,
    .unlink = Unlink,
    .rmdir = RmDir,
    .symlink = SymLink,
    .rename = Rename,
    .link = Link,
    .chmod = ChMod,
    .chown = ChOwn,
    .truncate = Truncate,
    .open = Open,
    .read = Read,
    .write = Write,
    .statfs = StatFs,
    .flush = Flush,
    .release = Release,
    .fsync = FSync,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .init = Init,
    .create = Create,
    .utimens = UTimeNs,
    .fallocate = FAllocate,
    .lseek = LSeek,
};

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Stats the mount's root and a name that does not exist (a negative lookup must not be
// cached either), several times each; every one must take at least the delay.
static int Check(const char* mountpoint, double delayMs) {
    char missing[PATH_MAX];
    snprintf(missing, sizeof missing, "%s/.slowfs-check-missing", mountpoint);
    const char* paths[2] = {mountpoint, missing};
    double fastest = 1e9;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2; ++i) {
            struct stat st;
            double t0 = Now();
            int rc = stat(paths[i], &st);
            double ms = (Now() - t0) * 1000;
            if (i == 0 && rc != 0) {
                fprintf(stderr, "slowfs check: stat %s: %s\n", paths[i], strerror(errno));
                return 1;
            }
            if (ms < fastest) fastest = ms;
        }
    }
    if (fastest < delayMs) {
        fprintf(stderr, "slowfs check: a stat took %.3f ms, less than the delay of %.3f ms\n",
                fastest, delayMs);
        return 1;
    }
    printf("slowfs check: fastest stat %.3f ms (delay %.3f ms)\n", fastest, delayMs);
    return 0;
}

static int Usage(void) {
    fprintf(stderr,
            "usage: slowfs [--delay-ms MS] [--refuse-locks] [--refuse-modes] [--fold-names]\n"
            "              BACKING MOUNTPOINT [fuse options]\n"
            "       slowfs --check MOUNTPOINT DELAY_MS\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--check") == 0) return Check(argv[2], atof(argv[3]));

    int a = 1;
    if (a + 1 < argc && strcmp(argv[a], "--delay-ms") == 0) {
        g_delay_ns = (long)(atof(argv[a + 1]) * 1e6);
        a += 2;
    }
    // Without a flock operation the kernel keeps flock locks itself; with one, each flock
    // is asked of the file system.
    struct fuse_operations ops = kOps;
    for (;; ++a) {
        if (a < argc && strcmp(argv[a], "--refuse-locks") == 0)
            ops.flock = RefuseLock;
        else if (a < argc && strcmp(argv[a], "--refuse-modes") == 0)
            ops.chmod = RefuseMode;
        else if (a < argc && strcmp(argv[a], "--fold-names") == 0)
            g_fold = 1;
        else
            break;
    }
    if (argc - a < 2 || g_delay_ns < 0) return Usage();
    const char* backing = argv[a];
    const char* mountpoint = argv[a + 1];
    g_backing = open(backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_backing < 0) {
        fprintf(stderr, "slowfs: %s: %s\n", backing, strerror(errno));
        return 1;
    }

    // Many threads, each with its own channel, so requests wait out their delays side by
    // side; the kernel checks permissions as on a local disk; other users may enter
    // (tests drop to an unprivileged user inside the mount).
    char* fargs[64];
    int n = 0;
    fargs[n++] = argv[0];
    fargs[n++] = (char*)mountpoint;
    fargs[n++] = "-o";
    fargs[n++] = "fsname=slowfs,subtype=slowfs,default_permissions,allow_other";
    fargs[n++] = "-o";
    fargs[n++] = "max_threads=256,max_idle_threads=256,clone_fd";
    for (int i = a + 2; i < argc && n < 63; ++i) fargs[n++] = argv[i];
    fargs[n] = NULL;
    return fuse_main(n, fargs, &ops, NULL);
}

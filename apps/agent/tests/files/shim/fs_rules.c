/* Preloaded into a test child to give it the rules of another file system on any folder.
   PELLARY_FS_RULES=nfs: flock as NFS and SMB give it, an exclusive lock only on a descriptor open for
   writing (a shared one only on one open for reading), EBADF otherwise.
   PELLARY_FS_RULES=nolock: no exclusive lock at all (an NFS mount whose lock service is unreachable),
   ENOLCK.
   PELLARY_FS_RULES=fat: no hard links, no unnamed files, no rename that refuses an existing name, as on
   a FAT or exFAT drive. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int rules_are(const char* name) {
    const char* v = getenv("PELLARY_FS_RULES");
    return v && strcmp(v, name) == 0;
}

int flock(int fd, int op) {
    static int (*real)(int, int);
    if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (rules_are("nolock") && (op & LOCK_EX)) {
        errno = ENOLCK;
        return -1;
    }
    if (rules_are("nfs") && !(op & LOCK_UN)) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0) return -1;
        int mode = fl & O_ACCMODE;
        if (((op & LOCK_EX) && mode == O_RDONLY) || ((op & LOCK_SH) && mode == O_WRONLY)) {
            errno = EBADF;
            return -1;
        }
    }
    return real(fd, op);
}

int link(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    if (rules_are("fat")) {
        errno = EPERM;
        return -1;
    }
    return real(from, to);
}

int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
    static int (*real)(int, const char*, int, const char*, int);
    if (!real) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    if (rules_are("fat")) {
        errno = EPERM;
        return -1;
    }
    return real(fromdir, from, todir, to, flags);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    if (rules_are("fat") && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(fromdir, from, todir, to, flags);
}

static int open_as(const char* symbol, const char* path, int flags, mode_t mode) {
    if (rules_are("fat") && (flags & __O_TMPFILE) == __O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    return real(path, flags, mode);
}

/* The mode argument comes only with a create. */
static mode_t mode_of(int flags, va_list ap) { return (flags & (O_CREAT | __O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_as("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_as("open64", path, flags, mode);
}

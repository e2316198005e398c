/* A test-only preload library: a fault at one chosen file system step of the installed agent,
 * at exactly that instant of a job.
 *
 * OSTRADA_KILL_AT="<call>:<when>:<fragment>:<n>" ends the process with SIGKILL - <call> is
 * "rename" (renameat2, rename) or "unlink"; <when> "before" or "after" the call; the n-th call
 * (from 1) whose path (for a rename, the new name) contains <fragment> is the one.
 *
 * OSTRADA_PLANT_AT="<fragment>:<path>" plays someone else who can write to the folder: as soon as
 * a linkat has given a file a name that contains <fragment>, that name is taken away and a
 * symbolic link to <path> stands in its place (each time).
 *
 * Every other call passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int g_seen;

/* 1 when this call is the chosen one, for `call` and `when`. */
static int Chosen(const char* call, const char* when, const char* path) {
    const char* spec = getenv("OSTRADA_KILL_AT");
    char c[16], w[16], fragment[256];
    int n = 0;
    if (!spec || !path || sscanf(spec, "%15[^:]:%15[^:]:%255[^:]:%d", c, w, fragment, &n) != 4)
        return 0;
    if (strcmp(c, call) != 0 || strcmp(w, when) != 0 || !strstr(path, fragment))
        return 0;
    return atomic_fetch_add(&g_seen, 1) + 1 == n;
}

static void Check(const char* call, const char* when, const char* path) {
    if (Chosen(call, when, path))
        raise(SIGKILL);
}

/* "before" and "after" count separately: only the matching kind is counted. */
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
    int (*real)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    Check("rename", "before", newpath);
    const int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
    if (r == 0)
        Check("rename", "after", newpath);
    return r;
}

int rename(const char* oldpath, const char* newpath) {
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    Check("rename", "before", newpath);
    const int r = real(oldpath, newpath);
    if (r == 0)
        Check("rename", "after", newpath);
    return r;
}

int unlink(const char* path) {
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    Check("unlink", "before", path);
    const int r = real(path);
    if (r == 0)
        Check("unlink", "after", path);
    return r;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
    const char* spec = getenv("OSTRADA_PLANT_AT");
    char fragment[256];
    int at = 0;
    if (r == 0 && spec && newpath && sscanf(spec, "%255[^:]:%n", fragment, &at) == 1 && at > 0 &&
        strstr(newpath, fragment)) {
        int (*realUnlinkat)(int, const char*, int) =
            (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
        if (realUnlinkat(newdirfd, newpath, 0) != 0 || symlinkat(spec + at, newdirfd, newpath) != 0)
            abort(); /* the test would prove nothing */
    }
    return r;
}

/*
 * Keeps the virtual reader's settings as small files in one directory and serialises access to
 * them with an exclusive flock. A caller starts with vr_begin, which resolves the directory into
 * the session and takes the lock, passes that session to the other calls and finishes with vr_end.
 * Text files, plug state and forced results are built on the whole-file read and write, while the
 * log is appended to directly. The file calls neither take nor check the lock, so reading a value
 * and writing it back is consistent only between vr_begin and vr_end.
 */
#define _GNU_SOURCE
#include "VReaderState.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* A program polling the reader for days must not fill the disk with its log. */
#define VR_LOG_LIMIT (4L * 1024 * 1024)

static int makeDirs(const char* path)
{
    char buf[PATH_MAX];
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof buf)
        return 0;
    memcpy(buf, path, n + 1);
    /* Starting one past the beginning skips a leading slash, which would otherwise give mkdir an
       empty path. For "/a/b/c" the loop creates /a and /a/b; the call after it creates /a/b/c. */
    for (char* p = buf + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(buf, 0700) != 0 && errno != EEXIST)
            return 0;
        *p = '/';
    }
    if (mkdir(buf, 0700) != 0 && errno != EEXIST)
        return 0;
    /* EEXIST is also reported for a plain file of that name, so the result still has to be checked
       to be a directory. */
    struct stat st;
    return stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
}

int vr_state_dir(char* out, size_t cap)
{
    const char* env = getenv("VREADER_DIR");
    int n;
    if (env && *env) {
        n = snprintf(out, cap, "%s", env);
    } else {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        struct stat st;
        if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
            n = snprintf(out, cap, "%s/vreader", runtime);
        else
            n = snprintf(out, cap, "/tmp/vreader-%lu", (unsigned long)getuid());
    }
    /* snprintf returns the length it needed, so n >= cap means a cut path, which would name a
       different directory. */
    if (n <= 0 || (size_t)n >= cap)
        return 0;
    /* "/run/x//" becomes "/run/x", while "/" alone is kept. With a trailing slash, the lstat below
       would follow a symbolic link instead of rejecting it. */
    while (n > 1 && out[n - 1] == '/')
        out[--n] = '\0';
    if (!makeDirs(out))
        return 0;
    /* A shared /tmp: the directory must be ours, or anyone could feed us cards. */
    struct stat st;
    if (lstat(out, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return 0;
    return 1;
}

static int joinPath(const vr_session* s, const char* name, char* out, size_t cap)
{
    int n = snprintf(out, cap, "%s/%s", s->dir, name);
    return n > 0 && (size_t)n < cap;
}

int vr_begin(vr_session* s)
{
    /* Set before anything can fail, so vr_end does nothing after a failed vr_begin. */
    s->lockFd = -1;
    if (!vr_state_dir(s->dir, sizeof s->dir))
        return 0;
    char path[PATH_MAX];
    if (!joinPath(s, VR_FILE_LOCK, path, sizeof path))
        return 0;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    /* Blocks until the other holder is done; a signal only restarts the wait. Sessions must not be
       nested: a second vr_begin opens the file anew and would wait for the first one, even in the
       same process. */
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return 0;
        }
    }
    s->lockFd = fd;
    return 1;
}

void vr_end(vr_session* s)
{
    if (s->lockFd >= 0) {
        /* The lock file itself stays. If it were deleted, a waiter could lock the old file while a
           newcomer locks a fresh one. */
        flock(s->lockFd, LOCK_UN);
        close(s->lockFd);
        s->lockFd = -1;
    }
}

long vr_read(const vr_session* s, const char* name, void* buf, size_t cap)
{
    char path[PATH_MAX];
    if (!joinPath(s, name, path, sizeof path))
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    size_t want = (size_t)st.st_size < cap ? (size_t)st.st_size : cap;
    size_t got = 0;
    while (got < want) {
        ssize_t r = read(fd, (char*)buf + got, want - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    /* Fewer bytes than fstat promised means a read error or a file that shrank, and counts as
       unreadable rather than as a short result. */
    if (got < want)
        return -1;
    return (long)st.st_size;
}

int vr_write(const vr_session* s, const char* name, const void* data, size_t len)
{
    char path[PATH_MAX], temp[PATH_MAX];
    if (!joinPath(s, name, path, sizeof path))
        return 0;
    /* The temporary file sits beside its target because rename cannot cross file systems. */
    int n = snprintf(temp, sizeof temp, "%s.tmp%ld", path, (long)getpid());
    if (n <= 0 || (size_t)n >= sizeof temp)
        return 0;
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, (const char*)data + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    int ok = done == len;
    /* close can report a delayed write error, so it is checked before the rename replaces the good
       file. */
    if (close(fd) != 0)
        ok = 0;
    if (ok && rename(temp, path) != 0)
        ok = 0;
    if (!ok)
        unlink(temp);
    return ok;
}

int vr_remove(const vr_session* s, const char* name)
{
    char path[PATH_MAX];
    if (!joinPath(s, name, path, sizeof path))
        return 0;
    return unlink(path) == 0 || errno == ENOENT;
}

int vr_read_text(const vr_session* s, const char* name, char* buf, size_t cap)
{
    if (cap == 0)
        return 0;
    long n = vr_read(s, name, buf, cap - 1);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    /* vr_read may return more than it copied: with cap 16 and a 40-byte file, n is 40 but only 15
       bytes are in buf. An empty file gives an empty string and still returns 1. */
    size_t len = (size_t)n < cap - 1 ? (size_t)n : cap - 1;
    buf[len] = '\0';
    while (len > 0 && isspace((unsigned char)buf[len - 1]))
        buf[--len] = '\0';
    size_t start = 0;
    while (start < len && isspace((unsigned char)buf[start]))
        ++start;
    /* The ranges overlap, hence memmove; the extra byte is the terminator. "  ok" has len 4 and
       start 2, so 3 bytes move. */
    memmove(buf, buf + start, len - start + 1);
    return 1;
}

int vr_write_text(const vr_session* s, const char* name, const char* text)
{
    char line[4096];
    int n = snprintf(line, sizeof line, "%s\n", text);
    if (n <= 0 || (size_t)n >= sizeof line)
        return 0;
    return vr_write(s, name, line, (size_t)n);
}

int vr_valid_port(int32_t port)
{
    return (port >= 1 && port <= 16) || (port >= 21 && port <= 24) || (port >= 1001 && port <= 1016);
}

int vr_plugged(const vr_session* s, int32_t* port, uint64_t* generation)
{
    char text[128];
    if (!vr_read_text(s, VR_FILE_PORT, text, sizeof text))
        return 0;
    long p = 0;
    unsigned long long g = 0;
    int fields = sscanf(text, "%ld %llu", &p, &g);
    /* A port without a generation is accepted and gets generation 0. On failure the caller's
       variables stay untouched. */
    if (fields < 1 || !vr_valid_port((int32_t)p))
        return 0;
    if (port)
        *port = (int32_t)p;
    if (generation)
        *generation = (uint64_t)g;
    return 1;
}

int vr_plug(const vr_session* s, int32_t port)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* Mixing in the process id keeps generations apart when two processes plug at the same clock
       reading. */
    uint64_t generation =
        ((uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec) ^ ((uint64_t)getpid() << 40);
    char text[64];
    snprintf(text, sizeof text, "%ld %llu", (long)port, (unsigned long long)generation);
    return vr_write_text(s, VR_FILE_PORT, text);
}

int vr_parse_result(const char* text, int32_t* value)
{
    if (!text || !*text)
        return 0;
    char* end = NULL;
    errno = 0;
    long long v = strtoll(text, &end, 0);
    /* The whole text must be a number in the int32_t range: "0x90" gives 144, but "12x" and
       "4294967295" are refused. */
    if (errno != 0 || !end || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return 0;
    *value = (int32_t)v;
    return 1;
}

/* Takes the first word off the queue and writes the rest back, so it needs the session's lock.
   With "0x90 pass 2", the first call returns 1 with 144, the second consumes "pass" and returns 0,
   and the third yields 2 and removes the file. */
int vr_force_take(const vr_session* s, const char* function, int32_t* result)
{
    char name[256];
    snprintf(name, sizeof name, VR_FILE_FORCE_PREFIX "%s", function);
    char queue[4096];
    if (!vr_read_text(s, name, queue, sizeof queue))
        return 0;
    char* p = queue;
    while (*p && isspace((unsigned char)*p))
        ++p;
    if (!*p) {
        vr_remove(s, name);
        return 0;
    }
    char* tokenEnd = p;
    while (*tokenEnd && !isspace((unsigned char)*tokenEnd))
        ++tokenEnd;
    char token[64];
    size_t tokenLen = (size_t)(tokenEnd - p);
    if (tokenLen >= sizeof token)
        tokenLen = sizeof token - 1;
    memcpy(token, p, tokenLen);
    token[tokenLen] = '\0';

    char* rest = tokenEnd;
    while (*rest && isspace((unsigned char)*rest))
        ++rest;
    if (*rest)
        vr_write_text(s, name, rest);
    else
        vr_remove(s, name);

    /* By now the word has left the queue, so one that does not parse is used up like "pass" and
       the function runs normally. */
    return strcmp(token, "pass") != 0 && vr_parse_result(token, result);
}

void vr_log(const vr_session* s, const char* function, int32_t port, int32_t result)
{
    char path[PATH_MAX];
    if (!joinPath(s, VR_FILE_LOG, path, sizeof path))
        return;
    struct stat st;
    /* The size is checked before appending, and the rename replaces the previous old log, so at
       most two logs of roughly the limit exist. */
    if (stat(path, &st) == 0 && st.st_size > VR_LOG_LIMIT) {
        char old[PATH_MAX];
        if (joinPath(s, VR_FILE_LOG ".old", old, sizeof old))
            rename(path, old);
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[300];
    int n = snprintf(line, sizeof line, "%s %ld %ld\n", function, (long)port, (long)result);
    if (n > 0 && (size_t)n < sizeof line) {
        ssize_t w = write(fd, line, (size_t)n);
        (void)w;
    }
    close(fd);
}

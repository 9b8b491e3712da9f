/* Preloaded into the tool by the signal tests: refuses unnamed temporary files
 * (O_TMPFILE) as a file system without them does, so that every save writes a named
 * temporary ".NAME.XXXXXX" beside its target, the file an ending signal could leave
 * behind. Every other open goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*OpenAt)(int, const char*, int, ...);

static int Forward(const char* name, int folder, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    OpenAt real = (OpenAt)dlsym(RTLD_NEXT, name);
    return real(folder, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    return Forward("openat", folder, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    return Forward("openat64", folder, path, flags, mode);
}

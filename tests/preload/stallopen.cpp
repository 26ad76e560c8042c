// Loaded into rf4ce-capture with LD_PRELOAD by the test of its port listing: an open() of the path named in
// RF4CE_STALL_OPEN never returns, as the open of an idle UART under Wine or of a Bluetooth port whose
// device is away does not. Every other open goes through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

void stallWhenNamed(const char *path)
{
    const char *stalled = std::getenv("RF4CE_STALL_OPEN");
    if (stalled == nullptr || path == nullptr || std::strcmp(stalled, path) != 0)
        return;
    for (;;)
        ::pause();
}

template <typename Open> int openOnward(const char *name, const char *path, int flags, mode_t mode)
{
    static Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, name));
    return next(path, flags, mode);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    stallWhenNamed(path);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return openOnward<int (*)(const char *, int, ...)>("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    stallWhenNamed(path);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return openOnward<int (*)(const char *, int, ...)>("open64", path, flags, mode);
}
}

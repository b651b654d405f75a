// Test-only LD_PRELOAD library: watches the program set its window title.
//
// It wraps SDL_WM_SetCaption and SDL_Flip (passing every call on to SDL unchanged) and, when
// SPRITES_CAPTION_LOG names a file, appends one line per event there:
//   first_flip t=<s> pid=<process id>
//   caption t=<s> tid=<thread id> pid=<process id> flips=<n> title=<hex>|null icon=<hex>|null
// t is seconds since the library was loaded (process start), flips the number of SDL_Flip calls
// since the previous caption (or since start), and the texts are hex so any byte survives.
// It never writes to stdout or stderr: the program's silence is itself under test. The file is
// appended to, never truncated, so a child process that inherits the preload cannot wipe it.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// SDL's own declarations are not needed: the shim only passes the pointers through.
struct SDL_Surface;

namespace {

using set_caption_fn = void (*)(const char*, const char*);
using flip_fn = int (*)(SDL_Surface*);

timespec loaded_at{};
int log_fd = -1;
std::mutex log_mutex;
std::atomic<long> flips_since_caption{0};
std::atomic<bool> flipped{false};

double seconds_since_load()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - loaded_at.tv_sec) +
           static_cast<double>(now.tv_nsec - loaded_at.tv_nsec) / 1e9;
}

// dlsym hands back an object pointer; copying the bits is the portable way to a function pointer.
template <typename Fn> Fn next_symbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    Fn function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

std::string hex_or_null(const char* text)
{
    if (text == nullptr) {
        return "null";
    }
    std::string hex;
    for (const char* c = text; *c != '\0'; ++c) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(*c));
        hex += pair;
    }
    return hex;
}

void log_line(const std::string& line)
{
    if (log_fd < 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(log_mutex);
    // One write per line, so a reader polling the file never sees half a line for long.
    const ssize_t ignored = write(log_fd, line.data(), line.size());
    static_cast<void>(ignored);
}

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

__attribute__((constructor)) void start_log()
{
    clock_gettime(CLOCK_MONOTONIC, &loaded_at);
    const char* path = std::getenv("SPRITES_CAPTION_LOG");
    if (path != nullptr && *path != '\0') {
        log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SDL_WM_SetCaption(const char* title, const char* icon)
{
    static const auto real = next_symbol<set_caption_fn>("SDL_WM_SetCaption");
    const long flips = flips_since_caption.exchange(0);
    log_line("caption t=" + fixed(seconds_since_load()) + " tid=" + std::to_string(gettid()) +
             " pid=" + std::to_string(getpid()) + " flips=" + std::to_string(flips) + " title=" + hex_or_null(title) +
             " icon=" + hex_or_null(icon) + "\n");
    if (real != nullptr) {
        real(title, icon);
    }
}

extern "C" __attribute__((visibility("default"))) int SDL_Flip(SDL_Surface* screen)
{
    static const auto real = next_symbol<flip_fn>("SDL_Flip");
    if (!flipped.exchange(true)) {
        log_line("first_flip t=" + fixed(seconds_since_load()) + " pid=" + std::to_string(getpid()) + "\n");
    }
    const int status = real != nullptr ? real(screen) : -1;
    ++flips_since_caption;
    return status;
}

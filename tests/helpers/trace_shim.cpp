// Test-only LD_PRELOAD library: watches the program from inside its own process, and fails or
// feeds it on request. Every wrapped call is passed on to SDL (or the C library) unchanged
// unless a failure was asked for. Nothing is ever written to stdout or stderr: the program's
// silence is itself under test. Log files are appended to, never truncated, so a child process
// that inherits the preload cannot wipe them; each write is one whole line.
//
// SPRITES_SHIM_LOG=FILE  "loaded pid=<process id> quit_signals=held|open" as the library loads,
//   before the program's main: the word that it was preloaded (tests/harness/preload.py), so
//   that a run without it fails at once instead of waiting for what it would have done; and
//   whether SIGINT and SIGTERM came blocked through the exec (as the sprites command hands
//   them over) or not.
//
// SPRITES_CAPTION_LOG=FILE  one line per title change and one at the first flip:
//   first_flip t=<s> pid=<process id>
//   caption t=<s> tid=<thread id> pid=<process id> flips=<n> title=<hex>|null icon=<hex>|null
//   t is seconds since the library was loaded (process start), flips the number of SDL_Flip
//   calls since the previous caption (or since start); texts are hex so any byte survives.
//
// SPRITES_TRACE_LOG=FILE  one line per call the program itself makes (calls SDL makes inside
//   another wrapped call are not the program's), on the main thread, in order:
//   <name> [key=value...]   e.g. "blit src=0x... dst=0x... srcrect=null x=0 y=0"
//   Surfaces are named by address; srand logs its seed and the clock it was called at.
//   Meant for short runs: every blit is a line.
//
// SPRITES_FAIL=NAME=N[,NAME=N...]  the Nth call of NAME (SDL_Init, SDL_SetVideoMode,
//   SDL_DisplayFormat, SDL_Flip) fails as SDL reports failure (-1 or null), without calling SDL.
//
// SPRITES_RAISE=SDL_Init=SIGNAL  raises SIGNAL (a number) in the program as its SDL_Init begins,
//   before SDL has put any handler in place: a signal arriving at the worst moment, every time.
//
// SPRITES_INJECT=N=EVENTS[;N=EVENTS...]  right after the Nth flip, pushes EVENTS onto SDL's
//   queue: a comma list of TYPE[/SYM][xCOUNT], e.g. "3=25x40;6=3/27,25x20" pushes 40 events of
//   type 25 after flip 3, and after flip 6 an Escape release followed by 20 of type 25.
//
// SPRITES_NET_WM_PID=N  right after the program's own SDL_SetVideoMode succeeds, writes N as the
//   _NET_WM_PID of the windows SDL names for it (SDL_GetWMInfo): a wrong process id on the
//   program's window, as SDL 1.2.15 leaves it on 64-bit big-endian machines, on any machine.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "SDL.h"
#include "SDL_syswm.h"

namespace {

timespec loaded_at{};
int caption_fd = -1;
int trace_fd = -1;
std::mutex log_mutex;
std::atomic<long> flips_since_caption{0};
std::atomic<bool> flipped{false};

// What was asked for, and the program's calls so far (main thread only). Built on first use,
// so that the order in which the library's initialisers run does not matter.
struct Requests {
    std::map<std::string, long> fail_at;            // call name -> the call number that fails
    std::map<long, std::vector<SDL_Event>> inject;  // flip number -> events pushed after it
    std::map<std::string, long> calls;
};

Requests& requests()
{
    static Requests r;
    return r;
}

// Depth of wrapped calls under way on this thread: SDL calling its own functions is not the
// program calling them.
thread_local int depth = 0;

struct Nested {
    Nested() { ++depth; }
    ~Nested() { --depth; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
};

double seconds_since_load()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - loaded_at.tv_sec) +
           static_cast<double>(now.tv_nsec - loaded_at.tv_nsec) / 1e9;
}

// dlsym hands back an object pointer; copying the bits is the portable way to a function pointer.
template <typename Fn>
Fn next_symbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    Fn function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(static_cast<void*>(&function), static_cast<const void*>(&symbol), sizeof function);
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
        (void)std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(*c));
        hex += pair;
    }
    return hex;
}

std::string ptr(const void* p)
{
    if (p == nullptr) {
        return "null";
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%p", p);
    return text;
}

std::string fixed(double value)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

void write_line(int fd, const std::string& line)
{
    if (fd < 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(log_mutex);
    const ssize_t ignored = write(fd, line.data(), line.size());
    static_cast<void>(ignored);
}

bool main_thread()
{
    return gettid() == getpid();
}

// True when this call is the program's own: made on the main thread, not from inside SDL.
bool programs_own_call()
{
    return depth == 0 && main_thread();
}

void trace(const std::string& line)
{
    write_line(trace_fd, line + "\n");
}

// Counts the program's calls of name; true when this one is to fail.
bool count_and_fail(const char* name)
{
    if (!programs_own_call()) {
        return false;
    }
    Requests& r = requests();
    const long n = ++r.calls[name];
    const auto it = r.fail_at.find(name);
    return it != r.fail_at.end() && it->second == n;
}

void parse_failures(const char* setting)
{
    std::string text = setting;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) {
            requests().fail_at[item.substr(0, eq)] = std::strtol(item.c_str() + eq + 1, nullptr, 10);
        }
        start = end + 1;
    }
}

// "N=EVENTS;N=EVENTS", EVENTS being "TYPE[/SYM][xCOUNT],..."
void parse_injections(const char* setting)
{
    const char* p = setting;
    while (*p != '\0') {
        char* end = nullptr;
        const long flip = std::strtol(p, &end, 10);
        if (end == p || *end != '=') {
            return;
        }
        p = end + 1;
        while (*p != '\0' && *p != ';') {
            SDL_Event event{};
            event.type = static_cast<Uint8>(std::strtol(p, &end, 10));
            p = end;
            if (*p == '/') {
                event.key.keysym.sym = static_cast<SDLKey>(std::strtol(p + 1, &end, 10));
                event.key.state = event.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                p = end;
            }
            long count = 1;
            if (*p == 'x') {
                count = std::strtol(p + 1, &end, 10);
                p = end;
            }
            for (long i = 0; i < count; ++i) {
                requests().inject[flip].push_back(event);
            }
            if (*p == ',') {
                ++p;
            }
        }
        if (*p == ';') {
            ++p;
        }
    }
}

int open_log(const char* variable)
{
    const char* path = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): nothing sets the environment
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    // openat: the shim's own open (below) is for the program's calls.
    return openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// A function of a library the process has loaded already (SDL loads Xlib itself, often
// privately, so the shim neither links it nor finds it in the global scope); null if absent.
template <typename Fn>
Fn loaded_symbol(void* library, const char* name)
{
    void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
    Fn function = nullptr;
    std::memcpy(static_cast<void*>(&function), static_cast<const void*>(&symbol), sizeof function);
    return function;
}

void write_net_wm_pid(long pid)
{
    static const auto get_wm_info = next_symbol<int (*)(SDL_SysWMinfo*)>("SDL_GetWMInfo");
    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    if (get_wm_info == nullptr || get_wm_info(&info) != 1 || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    const auto intern = loaded_symbol<Atom (*)(Display*, const char*, Bool)>(xlib, "XInternAtom");
    const auto change = loaded_symbol<int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int)>(
        xlib, "XChangeProperty");
    const auto sync = loaded_symbol<int (*)(Display*, Bool)>(xlib, "XSync");
    if (intern != nullptr && change != nullptr && sync != nullptr) {
        auto& x11 = info.info.x11;
        if (x11.lock_func != nullptr) {
            x11.lock_func();
        }
        const Atom net_wm_pid = intern(x11.display, "_NET_WM_PID", False);
        const long value = pid;  // Xlib takes 32-bit property items as longs
        for (const Window window : {x11.wmwindow, x11.window}) {
            if (window != 0) {
                change(x11.display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(&value), 1);
            }
        }
        sync(x11.display, False);
        if (x11.unlock_func != nullptr) {
            x11.unlock_func();
        }
    }
    if (xlib != nullptr) {
        dlclose(xlib);
    }
}

__attribute__((constructor)) void start_shim()
{
    (void)clock_gettime(CLOCK_MONOTONIC, &loaded_at);
    const int shim_fd = open_log("SPRITES_SHIM_LOG");
    sigset_t blocked;
    sigemptyset(&blocked);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    const bool held = sigismember(&blocked, SIGINT) == 1 && sigismember(&blocked, SIGTERM) == 1;
    write_line(shim_fd, "loaded pid=" + std::to_string(getpid()) + " quit_signals=" + (held ? "held" : "open") + "\n");
    if (shim_fd >= 0) {
        close(shim_fd);
    }
    caption_fd = open_log("SPRITES_CAPTION_LOG");
    trace_fd = open_log("SPRITES_TRACE_LOG");
    // Read as the library loads, before the program starts a thread.
    if (const char* setting = std::getenv("SPRITES_FAIL")) {  // NOLINT(concurrency-mt-unsafe)
        parse_failures(setting);
    }
    if (const char* setting = std::getenv("SPRITES_INJECT")) {  // NOLINT(concurrency-mt-unsafe)
        parse_injections(setting);
    }
}

}  // namespace

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

// --- the C library's generator ------------------------------------------------------------

SHIM_EXPORT void srand(unsigned seed)
{
    static const auto real = next_symbol<void (*)(unsigned)>("srand");
    if (programs_own_call()) {
        trace("srand seed=" + std::to_string(seed) + " now=" + std::to_string(std::time(nullptr)));
    }
    real(seed);
}

SHIM_EXPORT int rand()
{
    static const auto real = next_symbol<int (*)()>("rand");
    const bool own = programs_own_call();
    const Nested nested;
    const int value = real();
    if (own) {
        trace("rand");
    }
    return value;
}

// --- start-up and shutdown ----------------------------------------------------------------

SHIM_EXPORT int SDL_Init(Uint32 flags)
{
    static const auto real = next_symbol<int (*)(Uint32)>("SDL_Init");
    const bool own = programs_own_call();
    const char* raise_setting = std::getenv("SPRITES_RAISE");  // NOLINT(concurrency-mt-unsafe)
    if (own && raise_setting != nullptr && std::strncmp(raise_setting, "SDL_Init=", 9) == 0) {
        (void)raise(static_cast<int>(std::strtol(raise_setting + 9, nullptr, 10)));
    }
    if (count_and_fail("SDL_Init")) {
        trace("init flags=" + std::to_string(flags) + " result=-1 injected");
        return -1;
    }
    const Nested nested;
    const int result = real(flags);
    if (own) {
        trace("init flags=" + std::to_string(flags) + " result=" + std::to_string(result));
    }
    return result;
}

SHIM_EXPORT SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    static const auto real = next_symbol<SDL_Surface* (*)(int, int, int, Uint32)>("SDL_SetVideoMode");
    const bool own = programs_own_call();
    const std::string args = " w=" + std::to_string(width) + " h=" + std::to_string(height) +
                             " bpp=" + std::to_string(bpp) + " flags=" + std::to_string(flags);
    if (count_and_fail("SDL_SetVideoMode")) {
        trace("video_mode" + args + " result=null injected");
        return nullptr;
    }
    const Nested nested;
    SDL_Surface* result = real(width, height, bpp, flags);
    if (own) {
        trace("video_mode" + args + " result=" + ptr(result));
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
        const char* net_wm_pid = std::getenv("SPRITES_NET_WM_PID");
        if (result != nullptr && net_wm_pid != nullptr && *net_wm_pid != '\0') {
            write_net_wm_pid(std::strtol(net_wm_pid, nullptr, 10));
        }
    }
    return result;
}

SHIM_EXPORT void SDL_WM_SetIcon(SDL_Surface* icon, Uint8* mask)
{
    static const auto real = next_symbol<void (*)(SDL_Surface*, Uint8*)>("SDL_WM_SetIcon");
    if (programs_own_call()) {
        trace("set_icon surface=" + ptr(icon) + " mask=" + ptr(mask));
    }
    const Nested nested;
    real(icon, mask);
}

SHIM_EXPORT void SDL_QuitSubSystem(Uint32 flags)
{
    static const auto real = next_symbol<void (*)(Uint32)>("SDL_QuitSubSystem");
    if (programs_own_call()) {
        trace("quit_subsystem flags=" + std::to_string(flags));
    }
    const Nested nested;
    real(flags);
}

SHIM_EXPORT void SDL_Quit()
{
    static const auto real = next_symbol<void (*)()>("SDL_Quit");
    if (programs_own_call()) {
        trace("quit");
    }
    const Nested nested;
    real();
}

// --- pictures -------------------------------------------------------------------------------

namespace {

bool is_picture(const char* file)
{
    const std::string_view name = file == nullptr ? std::string_view{} : std::string_view{file};
    return name.ends_with(".bmp");
}

}  // namespace

// The C library's open, as the program opens its pictures (a mode only with O_CREAT or
// O_TMPFILE, as the C library reads one).
SHIM_EXPORT int open(const char* file, int flags, ...)  // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    static const auto real = next_symbol<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    // Only the pictures: a sanitizer's runtime opens files of its own on the main thread too
    // (ThreadSanitizer's, mid-frame).
    const bool own = programs_own_call() && is_picture(file);
    const Nested nested;
    const int result = real(file, flags, mode);
    if (own) {
        trace("open file=" + hex_or_null(file) + " flags=" + std::to_string(flags) +
              " result=" + std::to_string(result));
    }
    return result;
}

SHIM_EXPORT SDL_RWops* SDL_RWFromFile(const char* file, const char* mode)
{
    static const auto real = next_symbol<SDL_RWops* (*)(const char*, const char*)>("SDL_RWFromFile");
    const bool own = programs_own_call();
    const Nested nested;
    SDL_RWops* result = real(file, mode);
    if (own) {
        trace("open_stream file=" + hex_or_null(file) + " mode=" + hex_or_null(mode) + " result=" + ptr(result));
    }
    return result;
}

// A stream of the program's own making (over a file it opened).
SHIM_EXPORT SDL_RWops* SDL_AllocRW()
{
    static const auto real = next_symbol<SDL_RWops* (*)()>("SDL_AllocRW");
    const bool own = programs_own_call();
    const Nested nested;
    SDL_RWops* result = real();
    if (own) {
        trace("stream result=" + ptr(result));
    }
    return result;
}

SHIM_EXPORT SDL_Surface* SDL_LoadBMP_RW(SDL_RWops* src, int freesrc)
{
    static const auto real = next_symbol<SDL_Surface* (*)(SDL_RWops*, int)>("SDL_LoadBMP_RW");
    const bool own = programs_own_call();
    const Nested nested;
    // The info header's size as SDL is about to read it (bytes 14 to 17), the stream left
    // where it was: what the program hands SDL, whichever library then reads it.
    std::string info = "none";
    const int at = SDL_RWtell(src);
    std::array<Uint8, 18> head{};
    if (at >= 0 && SDL_RWread(src, head.data(), 1, static_cast<int>(head.size())) == static_cast<int>(head.size())) {
        info = std::to_string(head[14] | head[15] << 8 | head[16] << 16 | static_cast<Uint32>(head[17]) << 24);
    }
    SDL_RWseek(src, at, RW_SEEK_SET);
    SDL_Surface* result = real(src, freesrc);
    if (own) {
        trace("load_bmp src=" + ptr(src) + " freesrc=" + std::to_string(freesrc) + " info=" + info +
              " result=" + ptr(result));
    }
    return result;
}

SHIM_EXPORT SDL_Surface* SDL_DisplayFormat(SDL_Surface* surface)
{
    static const auto real = next_symbol<SDL_Surface* (*)(SDL_Surface*)>("SDL_DisplayFormat");
    const bool own = programs_own_call();
    if (count_and_fail("SDL_DisplayFormat")) {
        trace("display_format src=" + ptr(surface) + " result=null injected");
        return nullptr;
    }
    const Nested nested;
    SDL_Surface* result = real(surface);
    if (own) {
        trace("display_format src=" + ptr(surface) + " result=" + ptr(result));
    }
    return result;
}

SHIM_EXPORT void SDL_FreeSurface(SDL_Surface* surface)
{
    static const auto real = next_symbol<void (*)(SDL_Surface*)>("SDL_FreeSurface");
    if (programs_own_call()) {
        trace("free surface=" + ptr(surface));
    }
    const Nested nested;
    real(surface);
}

SHIM_EXPORT int SDL_SetColorKey(SDL_Surface* surface, Uint32 flag, Uint32 key)
{
    static const auto real = next_symbol<int (*)(SDL_Surface*, Uint32, Uint32)>("SDL_SetColorKey");
    static const auto map_rgb = next_symbol<Uint32 (*)(const SDL_PixelFormat*, Uint8, Uint8, Uint8)>("SDL_MapRGB");
    const bool own = programs_own_call();
    const Nested nested;
    if (own) {
        const Uint32 magenta = surface != nullptr ? map_rgb(surface->format, 255, 0, 255) : 0;
        trace("color_key surface=" + ptr(surface) + " flag=" + std::to_string(flag) + " key=" + std::to_string(key) +
              " magenta=" + std::to_string(magenta));
    }
    return real(surface, flag, key);
}

SHIM_EXPORT SDL_TimerID SDL_AddTimer(Uint32 interval, SDL_NewTimerCallback callback, void* param)
{
    static const auto real = next_symbol<SDL_TimerID (*)(Uint32, SDL_NewTimerCallback, void*)>("SDL_AddTimer");
    const bool own = programs_own_call();
    const Nested nested;
    SDL_TimerID result = real(interval, callback, param);
    if (own) {
        trace("add_timer interval=" + std::to_string(interval) + " param=" + ptr(param) + " result=" + ptr(result));
    }
    return result;
}

// --- the frame --------------------------------------------------------------------------------

SHIM_EXPORT int SDL_PollEvent(SDL_Event* event)
{
    static const auto real = next_symbol<int (*)(SDL_Event*)>("SDL_PollEvent");
    const bool own = programs_own_call();
    const Nested nested;
    const int result = real(event);
    if (own) {
        std::string line = "poll result=" + std::to_string(result);
        if (result != 0 && event != nullptr) {
            line += " type=" + std::to_string(event->type);
            if (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP) {
                line += " sym=" + std::to_string(event->key.keysym.sym);
            }
        }
        trace(line);
    }
    return result;
}

SHIM_EXPORT int SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect)
{
    static const auto real = next_symbol<int (*)(SDL_Surface*, SDL_Rect*, SDL_Surface*, SDL_Rect*)>("SDL_UpperBlit");
    if (programs_own_call() && trace_fd >= 0) {
        std::string line = "blit src=" + ptr(src) + " dst=" + ptr(dst) + " srcrect=" + ptr(srcrect);
        if (dstrect != nullptr) {
            line += " x=" + std::to_string(dstrect->x) + " y=" + std::to_string(dstrect->y);
        }
        trace(line);
    }
    const Nested nested;
    return real(src, srcrect, dst, dstrect);
}

SHIM_EXPORT int SDL_Flip(SDL_Surface* screen)
{
    static const auto real = next_symbol<int (*)(SDL_Surface*)>("SDL_Flip");
    static const auto push = next_symbol<int (*)(SDL_Event*)>("SDL_PushEvent");
    if (!flipped.exchange(true)) {
        write_line(caption_fd,
                   "first_flip t=" + fixed(seconds_since_load()) + " pid=" + std::to_string(getpid()) + "\n");
    }
    const bool own = programs_own_call();
    if (count_and_fail("SDL_Flip")) {
        trace("flip screen=" + ptr(screen) + " result=-1 injected");
        return -1;
    }
    int result = -1;
    {
        const Nested nested;
        result = real(screen);
    }
    ++flips_since_caption;
    if (own) {
        trace("flip screen=" + ptr(screen) + " result=" + std::to_string(result));
        Requests& r = requests();
        const auto it = r.inject.find(r.calls["SDL_Flip"]);
        if (it != r.inject.end()) {
            const Nested nested;
            int pushed = 0;
            for (SDL_Event event : it->second) {
                pushed += push(&event) == 0 ? 1 : 0;
            }
            trace("injected events=" + std::to_string(pushed));
        }
    }
    return result;
}

SHIM_EXPORT void SDL_WM_SetCaption(const char* title, const char* icon)
{
    static const auto real = next_symbol<void (*)(const char*, const char*)>("SDL_WM_SetCaption");
    const long flips = flips_since_caption.exchange(0);
    write_line(caption_fd, "caption t=" + fixed(seconds_since_load()) + " tid=" + std::to_string(gettid()) +
                               " pid=" + std::to_string(getpid()) + " flips=" + std::to_string(flips) +
                               " title=" + hex_or_null(title) + " icon=" + hex_or_null(icon) + "\n");
    if (programs_own_call()) {
        trace("caption title=" + hex_or_null(title) + " icon=" + hex_or_null(icon));
    }
    const Nested nested;
    real(title, icon);
}

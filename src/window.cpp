#include "window.h"

#include <cstring>
#include <initializer_list>

#include "constants.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "sprite_icon.h"  // made from the sprite picture by generators/make_icon
#endif

namespace {

#ifndef _WIN32
// The sprite picture, built into the program: no file is read for it. SDL 1.2 takes an icon
// only before the first video mode, and a mask whose set bits are the opaque pixels. Windows
// needs none of this: the icon resource (windows/sprites.rc) is the window's icon, and SDL's
// windib driver would put this one in its place.
void set_window_icon()
{
    // SDL's interface takes writable pixels and mask; it reads them only.
    std::array<Uint32, sprite_icon::PIXELS.size()> pixels = sprite_icon::PIXELS;
    std::array<Uint8, sprite_icon::MASK.size()> mask = sprite_icon::MASK;
    SDL_Surface* icon = SDL_CreateRGBSurfaceFrom(pixels.data(), sprite_icon::SIZE, sprite_icon::SIZE, 32,
                                                 sprite_icon::SIZE * 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (icon == nullptr) {
        return;  // the window opens with the window system's own icon
    }
    SDL_WM_SetIcon(icon, mask.data());
    SDL_FreeSurface(icon);  // SDL keeps its own copy
}

// 1 while the frame loop runs, when a quit signal asks the loop to end after its frame;
// before and after it, a quit signal ends the process at once.
// Lock-free atomics: safe in a handler, which may run on any of SDL's threads.
std::atomic<bool> loop_running{false};
std::atomic<bool> quit_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written in a signal handler");

// Async-signal-safe: it reads and writes flags and may call _exit, nothing else. Before the
// loop, SDL may be waiting for an X server that never answers, or the program be loading its
// pictures: the process ends there and then, with the status a quit gives. What SDL started
// goes with it: the kernel closes the X connection, and the server drops the client and its
// window. A second signal in the loop ends it at once too, should the loop itself be stuck.
extern "C" void on_quit_signal(int /*signal*/)
{
    if (!loop_running.load() || quit_signalled.load()) {
        _exit(0);
    }
    quit_signalled.store(true);
}
#endif

}  // namespace

// SDL 1.2.15 and SDL2 put a handler of their own in place only where a signal's is still the
// default, so this one stays the program's throughout.
void quit_on_signals()
{
#ifndef _WIN32
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&signals, signal);
    }
    // The sprites command holds them back across its exec: one that came meanwhile ends it now.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
#endif
}

void quit_signals_end_the_loop(bool loop_runs)
{
#ifndef _WIN32
    loop_running.store(loop_runs);
#else
    (void)loop_runs;
#endif
}

bool quit_signal_arrived()
{
#ifndef _WIN32
    return quit_signalled.load();
#else
    return false;
#endif
}

bool start_sdl()
{
    // A missing sound card or a bad SDL_AUDIODRIVER changes nothing. No parachute: SDL's
    // handler would shut SDL down inside the signal handler, and a fatal signal landing in an
    // Xlib call would then wait forever on that call's lock.
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE) != -1;
}

// SDL falls back to these when no window system answers: an off-screen surface nobody sees,
// or the demo drawn as text on the terminal. Neither gives the user a window to close, so the
// program would run on unseen and unstoppable. (The dummy driver is used only when named.)
bool shows_no_window()
{
    char name[32] = "";
    if (SDL_VideoDriverName(name, sizeof name) == nullptr) {
        return true;
    }
    for (const char* fallback : {"offscreen", "caca", "aalib"}) {
        if (std::strcmp(name, fallback) == 0) {
            return true;
        }
    }
    return false;
}

SDL_Surface* open_window()
{
#ifndef _WIN32
    set_window_icon();
#endif
    return SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
}

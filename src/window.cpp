#include "window.h"

#include <cstring>
#include <initializer_list>

#include "constants.h"

#ifndef _WIN32
#include <signal.h>

#include <array>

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

// Ctrl-C and SIGTERM, which SDL turns into a quit event.
sigset_t quit_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
#endif

}  // namespace

// Until SDL's handlers are in place a quit signal would take its default action and kill the
// program (status 143 in a shell for SIGTERM). Held back from the first line of main, it
// waits: SDL puts its handlers in place over the default action, which holding back leaves as
// it is, and the threads SDL starts meanwhile hold them back too. Windows has no such signals.
void hold_quit_signals()
{
#ifndef _WIN32
    const sigset_t signals = quit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#endif
}

void release_quit_signals()
{
#ifndef _WIN32
    const sigset_t signals = quit_signals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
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

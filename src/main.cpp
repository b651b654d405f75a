// 100 sprites bouncing over a background, as fast as the machine can draw them; the window
// title shows how many frames were drawn in the second before.

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "SDL.h"
#include "constants.h"
#include "fps_caption.h"
#include "frame.h"
#include "images.h"
#include "sprite_field.h"

SDL_Surface* screen = nullptr;      // owned by SDL
SDL_Surface* message = nullptr;     // the sprite picture
SDL_Surface* background = nullptr;  // the background picture
SDL_Event event;

namespace {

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

// Every exit after SDL has started goes through here, so no path leaves SDL's display
// state behind. Freeing a null surface does nothing.
int shut_down(int status)
{
    SDL_FreeSurface(message);
    SDL_FreeSurface(background);
    // The timer thread goes first: SDL_Quit alone may tear down the event queue while a
    // tick is still pushing its report into it.
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    SDL_Quit();
    return status;
}

}  // namespace

int main(int /*argc*/, char* /*argv*/[])
{
    // A new flight every second of the clock; the rules need no better generator.
    srand(static_cast<unsigned>(time(nullptr)));  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    init_tvary();

    // Only what the program uses: a missing sound card or a bad SDL_AUDIODRIVER changes
    // nothing. No parachute: SDL's handler would shut SDL down inside the signal handler, and
    // a fatal signal landing in an Xlib call would then wait forever on that call's lock.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE) == -1) {
        return 1;
    }
    if (shows_no_window()) {
        return shut_down(1);
    }
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    if (screen == nullptr) {
        return shut_down(1);
    }
    message = load_image("obrazek.bmp");
    if (message == nullptr) {
        return shut_down(1);
    }
    // Magenta is transparent; run-length encoding lets the blit skip those pixels in runs.
    SDL_SetColorKey(message, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(message->format, 255, 0, 255));
    background = load_image("pozadi.bmp");
    if (background == nullptr) {
        return shut_down(1);
    }
    timer1 = SDL_AddTimer(1000, set_fps, nullptr);

    // The quit is tested only here, so the frame in which it was asked for is still shown.
    bool quit = false;
    while (!quit) {
        quit = read_events(event);
        if (!show_next_frame(message, background, screen)) {
            return shut_down(1);
        }
    }

    return shut_down(0);
}

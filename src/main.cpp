// 100 sprites bouncing over a background, as fast as the machine can draw them; the window
// title shows how many frames were drawn in the second before.

#include <cstdlib>
#include <ctime>

#include "SDL.h"
#include "constants.h"
#include "fps_caption.h"
#include "frame.h"
#include "images.h"
#include "sprite_field.h"
#include "window.h"

SDL_Surface* screen = nullptr;      // owned by SDL
SDL_Surface* message = nullptr;     // the sprite picture
SDL_Surface* background = nullptr;  // the background picture
SDL_Event event;

namespace {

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
    quit_on_signals();
    // A new flight every second of the clock; the rules need no better generator.
    srand(static_cast<unsigned>(time(nullptr)));  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    init_tvary();

    if (!start_sdl()) {
        return 1;
    }
    if (shows_no_window()) {
        return shut_down(1);
    }
    screen = open_window();
    if (screen == nullptr) {
        return shut_down(1);
    }
    message = load_sprite(SPRITE_FILE);
    if (message == nullptr) {
        return shut_down(1);
    }
    background = load_image(BACKGROUND_FILE);
    if (background == nullptr) {
        return shut_down(1);
    }
    timer1 = start_fps_timer();

    // The quit is tested only here, so the frame in which it was asked for is still shown.
    bool quit = false;
    quit_signals_end_the_loop(true);
    while (!quit) {
        quit = read_events(event) || quit_signal_arrived();
        if (!show_next_frame(message, background, screen)) {
            return shut_down(1);
        }
    }
    quit_signals_end_the_loop(false);

    return shut_down(0);
}

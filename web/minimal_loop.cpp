// The program's frame, drawn by the program's own units, in the loop a browser page is built
// around: emscripten calls one_frame again as soon as the browser has had its turn (the
// immediate timing, no timer between frames). The page's program keeps its own while loop;
// this is the speed it is measured against (docs/web.md). With the argument "nokey" the sprite
// is loaded without its colour key: the browser test's control, whose magenta must show.

#include <emscripten.h>

#include <cstring>

#include "SDL.h"
#include "constants.h"
#include "fps_caption.h"
#include "frame.h"
#include "images.h"
#include "sprite_field.h"

namespace {

SDL_Surface* screen = nullptr;
SDL_Surface* sprite = nullptr;
SDL_Surface* background = nullptr;
SDL_Event event;

void one_frame()
{
    if (read_events(event) || !show_next_frame(sprite, background, screen)) {
        emscripten_cancel_main_loop();
        SDL_Quit();
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    const bool keyed = !(argc > 1 && std::strcmp(argv[1], "nokey") == 0);
    init_tvary();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_NOPARACHUTE) == -1) {
        return 1;
    }
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    sprite = keyed ? load_sprite(SPRITE_FILE) : load_image(SPRITE_FILE);
    background = load_image(BACKGROUND_FILE);
    if (screen == nullptr || sprite == nullptr || background == nullptr) {
        return 1;
    }
    timer1 = start_fps_timer();
    emscripten_set_main_loop(one_frame, 0, 0);
    emscripten_set_main_loop_timing(EM_TIMING_SETIMMEDIATE, 0);
    return 0;
}

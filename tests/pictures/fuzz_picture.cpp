// libFuzzer target: each input is a picture file held in memory, read the program's own way
// (read_image: the header check, SDL's BMP reader, the conversion to the display format) and
// then drawn both ways the program draws: plainly, as it draws the background, and keyed on
// magenta with run-length acceleration, as it draws the sprite. Both at the corners of the
// range the sprite rules move a sprite in, and at each corner of the screen on both sides of
// its edges for the picture's own size, where the blit's clipping changes. tests/pictures/fuzz.sh builds
// and runs it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "SDL.h"
#include "constants.h"
#include "images.h"
#include "window.h"

namespace {

SDL_Surface* screen = nullptr;

// The sprite rules draw a sprite's corner anywhere up to the thresholds at which it is put back
// on the window's edge (constants.h).
constexpr int RULE_LEFT = LOW_RESET;
constexpr int RULE_RIGHT = RIGHT_RESET;
constexpr int RULE_TOP = LOW_RESET;
constexpr int RULE_BOTTOM = BOTTOM_RESET;

// Draws the picture with its corner at each corner of the rectangle given (the clipping works
// on the two axes apart, so each value of each axis comes in).
void draw_at_corners(SDL_Surface* picture, int left, int right, int top, int bottom)
{
    for (const int y : {top, bottom}) {
        for (const int x : {left, right}) {
            apply_surface(x, y, picture, screen);
        }
    }
}

void draw_everywhere(SDL_Surface* picture)
{
    const int w = picture->w;
    const int h = picture->h;
    draw_at_corners(picture, RULE_LEFT, RULE_RIGHT, RULE_TOP, RULE_BOTTOM);         // the sprite rules' range
    draw_at_corners(picture, 0, SCREEN_WIDTH - w, 0, SCREEN_HEIGHT - h);            // flush with the edges
    draw_at_corners(picture, -1, SCREEN_WIDTH - w + 1, -1, SCREEN_HEIGHT - h + 1);  // one pixel over them
    draw_at_corners(picture, 1 - w, SCREEN_WIDTH - 1, 1 - h, SCREEN_HEIGHT - 1);    // one pixel left on screen
    draw_at_corners(picture, -w, SCREEN_WIDTH, -h, SCREEN_HEIGHT);                  // none left
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The display format decides what read_image converts to, so it is the program's own.
    if (!start_sdl()) {
        std::fprintf(stderr, "fuzz_picture: SDL_Init: %s\n", SDL_GetError());
        std::abort();
    }
    screen = open_window();
    if (screen == nullptr) {
        std::fprintf(stderr, "fuzz_picture: no dummy video: %s\n", SDL_GetError());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // SDL2 (under the compat library) makes no stream of an empty block; SDL 1.2.15 does.
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (stream == nullptr) {
        return 0;
    }
    SDL_Surface* picture = read_image(stream);
    if (picture == nullptr) {
        return 0;
    }
    // The background: a plain copy.
    draw_everywhere(picture);
    // The sprite: magenta transparent, encoded in runs at its first blit.
    key_sprite(picture);
    draw_everywhere(picture);
    SDL_FreeSurface(picture);
    return 0;
}

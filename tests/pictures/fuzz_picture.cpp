// libFuzzer target: each input is a picture file held in memory, read the program's own way
// (read_image: the header check, SDL's BMP reader, the conversion to the display format) and
// then drawn both ways the program draws: plainly, as it draws the background, and keyed on
// magenta with run-length acceleration, as it draws the sprite. Both at every corner of the
// range the sprite rules move a sprite in, and on both sides of every screen edge for the
// picture's own size, where the blit's clipping changes. tools/fuzz.sh builds and runs it.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "SDL.h"
#include "constants.h"
#include "images.h"

namespace {

SDL_Surface* screen = nullptr;

// The sprite rules put a sprite's corner anywhere from -12 to 636 across and -10 to 500 down
// (sprite_field.cpp) before it is turned or put back.
constexpr int RULE_LEFT = -12;
constexpr int RULE_RIGHT = 636;
constexpr int RULE_TOP = -10;
constexpr int RULE_BOTTOM = 500;

// The positions along one axis for a picture `size` pixels long on a screen `screen_size`
// long: the rule range's ends, the picture flush with each edge and one pixel over it, one
// pixel of it left on screen at each side, and none left.
std::array<int, 10> positions(int size, int screen_size, int rule_low, int rule_high)
{
    return {rule_low,        rule_high,  0, -1, 1 - size, -size, screen_size - size, screen_size - size + 1,
            screen_size - 1, screen_size};
}

void draw_everywhere(SDL_Surface* picture)
{
    for (const int x : positions(picture->w, SCREEN_WIDTH, RULE_LEFT, RULE_RIGHT)) {
        for (const int y : positions(picture->h, SCREEN_HEIGHT, RULE_TOP, RULE_BOTTOM)) {
            apply_surface(x, y, picture, screen);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The display format decides what read_image converts to, so it is the program's own.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "fuzz_picture: SDL_Init: %s\n", SDL_GetError());
        std::abort();
    }
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    if (screen == nullptr) {
        std::fprintf(stderr, "fuzz_picture: no dummy video: %s\n", SDL_GetError());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SDL_Surface* picture = read_image(SDL_RWFromConstMem(data, static_cast<int>(size)));
    if (picture == nullptr) {
        return 0;
    }
    // The background: a plain copy.
    draw_everywhere(picture);
    // The sprite: magenta transparent, encoded in runs at its first blit.
    SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(picture->format, 255, 0, 255));
    draw_everywhere(picture);
    SDL_FreeSurface(picture);
    return 0;
}

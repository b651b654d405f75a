#pragma once

// The program's names keep the Czech words of its first version, matching the picture files:
//   tvar          a shape: one sprite's position and velocity (struct tvar, sprite_field.h)
//   tvary         the shapes: every sprite in the window (tvary, sprite_field.h)
//   POCET_TVARU   the number of shapes: how many sprites fly (below)
//   obrazek.bmp   "picture": the sprite picture, held in `message` (main.cpp)
//   pozadi.bmp    "background": the background picture, held in `background` (main.cpp)
// `message` is English but means the sprite picture: the name of the surface it grew from.
//   timer1        the once-a-second timer whose ticks (set_fps) report the frame count
//   key colour    the sprite picture's colour drawn as transparent (SDL's colour key)

// The window: 640 x 480 pixels at 32 bits per pixel.
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCREEN_BPP = 32;

// How many sprites fly across the window.
constexpr int POCET_TVARU = 100;

// A sprite whose corner gets further outside the window than these is put back on its edge
// instead of bounced (sprite_field.cpp): the farthest out a sprite is ever drawn.
constexpr int LOW_RESET = -12;
constexpr int RIGHT_RESET = 660;
constexpr int BOTTOM_RESET = 500;

// The sprite picture: 32 x 32 pixels, and the colour in it that is drawn as transparent
// (magenta). generators/ draws the picture and makes the icons on the same terms.
constexpr int SPRITE_SIZE = 32;
constexpr int KEY_RED = 255;
constexpr int KEY_GREEN = 0;
constexpr int KEY_BLUE = 255;

// The picture files, read from the working folder: the sprite and the background.
constexpr const char* SPRITE_FILE = "obrazek.bmp";
constexpr const char* BACKGROUND_FILE = "pozadi.bmp";

// How often the title shows the frame count, in milliseconds: once a second.
constexpr unsigned FPS_PERIOD_MS = 1000;

#pragma once

// The sprite as it is drawn: by make_pictures into data/obrazek.bmp at its own size, and by
// make_icon into the desktop's icons at theirs. The sizes and the key colour are the program's
// own (src/constants.h).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../src/constants.h"

struct rgb {
    std::uint8_t r, g, b;
};

constexpr rgb KEY_COLOUR{KEY_RED, KEY_GREEN, KEY_BLUE};

inline bool operator==(rgb a, rgb b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline std::uint8_t channel(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

inline rgb mix(rgb a, rgb b, double t)
{
    return {channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t), channel(a.b + (b.b - a.b) * t)};
}

// A shaded ball with a highlight, at the point (x, y) of the sprite picture, measured in its
// pixels with their centres at whole numbers. False outside the ball, where the key colour is.
inline bool ball_at(double x, double y, rgb& colour)
{
    const double c = (SPRITE_SIZE - 1) / 2.0;
    const double dx = x - c;
    const double dy = y - c;
    const double r = std::hypot(dx, dy);
    if (r > 15.5) {
        return false;
    }
    // Light from the upper left.
    const double light = std::clamp(1.0 - std::hypot(dx + 5, dy + 5) / 24.0, 0.0, 1.0);
    colour = mix({20, 60, 150}, {90, 200, 255}, light);
    if (std::hypot(dx + 6, dy + 6) < 3.5) {
        colour = {240, 250, 255};
    }
    if (r > 14.5) {
        colour = {10, 25, 70};  // a dark rim keeps the edge crisp on any background
    }
    return true;
}

// The sprite drawn size x size pixels, rows top to bottom, the key colour around the ball. Each
// pixel is the drawing at the pixel's centre, as each of the picture's own is: drawn at
// SPRITE_SIZE, this is the sprite picture, and at any other size it is drawn there, not
// enlarged or shrunk from it.
inline std::vector<rgb> draw_sprite(int size)
{
    std::vector<rgb> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), KEY_COLOUR);
    const double scale = static_cast<double>(SPRITE_SIZE) / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            rgb colour{};
            if (ball_at((x + 0.5) * scale - 0.5, (y + 0.5) * scale - 0.5, colour)) {
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] =
                    colour;
            }
        }
    }
    return pixels;
}

#include "sprite_field.h"

#include <cmath>
#include <cstdlib>

#include "images.h"

tvar tvary[POCET_TVARU];

namespace {

// At these positions the sprite picture touches the right and bottom edges.
constexpr double RIGHT_LIMIT = SCREEN_WIDTH - SPRITE_SIZE;
constexpr double BOTTOM_LIMIT = SCREEN_HEIGHT - SPRITE_SIZE;

// The motion is defined on the standard generator's sequence (the same seed gives the same
// flight), and only the main thread draws from it: hence rand(), despite the lint.

// One of -2, -1, 0, 1: +2 only ever comes from a bounce negating -2.
double speed_draw()
{
    return rand() % 4 - 2;  // NOLINT(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe)
}

}  // namespace

void init_tvary()
{
    for (tvar& t : tvary) {
        t.x = rand() % SCREEN_WIDTH;   // NOLINT(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe)
        t.y = rand() % SCREEN_HEIGHT;  // NOLINT(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe)
        t.dx = speed_draw();
        t.dy = speed_draw();
        if (t.dx == 0 && t.dy == 0) {
            t.dx = 1;
        }
    }
}

void move_tvary()
{
    for (tvar& t : tvary) {
        t.x += t.dx;
        t.y += t.dy;

        if (t.x < LOW_RESET) {
            t.x = 0;
        }
        if (t.x > RIGHT_RESET) {
            t.x = RIGHT_LIMIT;
        }
        if (t.y < LOW_RESET) {
            t.y = 0;
        }
        if (t.y > BOTTOM_RESET) {
            t.y = BOTTOM_LIMIT;
        }

        // The bounce only turns the sprite round; the new velocity brings it back inside.
        if (t.x < 0 || t.x > RIGHT_LIMIT) {
            t.dx = -t.dx;
            t.dy = speed_draw();
        }
        if (t.y < 0 || t.y > BOTTOM_LIMIT) {
            t.dy = -t.dy;
            t.dx = speed_draw();
        }
    }
}

void draw_tvary(SDL_Surface* image, SDL_Surface* target)
{
    for (const tvar& t : tvary) {
        apply_surface(static_cast<int>(std::round(t.x)), static_cast<int>(std::round(t.y)), image, target);
    }
}

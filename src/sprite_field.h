#pragma once

#include "SDL.h"
#include "constants.h"

// One sprite: the top-left corner and the velocity, in whole pixels (per frame).
struct tvar {
    double x;
    double y;
    double dx;
    double dy;
};

extern tvar tvary[POCET_TVARU];

// Gives every sprite a random position and speed; the caller seeds rand() first.
void init_tvary();

// Advances every sprite by one frame, resetting strays and bouncing off the edges.
void move_tvary();

// Blits image onto target once per sprite, in index order (the highest index on top).
void draw_tvary(SDL_Surface* image, SDL_Surface* target);

#pragma once

#include "SDL.h"

// One pass of the program's frame loop, in two halves that main calls in order.

// Reads every pending event into `event`, however many there are, and shows a frame-count
// report in the title. True when one of them asked to quit: the window's close request, or
// the release (not the press) of Escape.
bool read_events(SDL_Event& event);

// Moves every sprite, paints the background over the whole screen and the sprites over it,
// shows the result and counts the frame. False, with the frame not counted, when the screen
// could not be shown.
bool show_next_frame(SDL_Surface* sprite, SDL_Surface* background, SDL_Surface* screen);

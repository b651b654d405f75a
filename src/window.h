#pragma once

#include "SDL.h"

// Holds SIGINT and SIGTERM back until release_quit_signals, so that one arriving before SDL's
// handlers are in place quits the program as SDL makes of it (a quit event) instead of
// killing it. Called first thing in main; does nothing on Windows.
void hold_quit_signals();
void release_quit_signals();

// Starts SDL for what the program uses, video and the timer, and nothing else. False when SDL
// cannot start.
bool start_sdl();

// True when SDL found no window system and fell back to a driver that shows the user no window
// to close.
bool shows_no_window();

// The program's window: 640 x 480 at 32 bits per pixel, carrying the program's icon where SDL
// draws windows on X11. Null when SDL cannot set the video mode; SDL owns the surface.
SDL_Surface* open_window();

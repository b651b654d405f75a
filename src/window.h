#pragma once

#include "SDL.h"

// SIGINT and SIGTERM, the quit signals, from the first line of main on: until the frame loop
// runs (and again once it has ended) one ends the program at once with status 0, the status of
// a quit, whatever SDL is waiting for; while it runs, the loop ends after its frame
// (quit_signal_arrived) and the program shuts down as after any quit. quit_on_signals puts the
// handler in place and lets through the signals the sprites command held back for it;
// quit_signals_end_the_loop says whether the loop runs. They do nothing on Windows.
void quit_on_signals();
void quit_signals_end_the_loop(bool loop_runs);
bool quit_signal_arrived();

// Starts SDL for what the program uses, video and the timer, and nothing else. False when SDL
// cannot start.
bool start_sdl();

// True when SDL found no window system and fell back to a driver that shows the user no window
// to close.
bool shows_no_window();

// The program's window: 640 x 480 at 32 bits per pixel, carrying the program's icon where SDL
// draws windows on X11. Null when SDL cannot set the video mode; SDL owns the surface.
SDL_Surface* open_window();

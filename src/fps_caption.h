#pragma once

#include <array>
#include <atomic>

#include "SDL.h"

// Frames shown since the title was last set: the main loop adds, the timer takes.
extern std::atomic<int> frame;

// The once-a-second timer that reports the frame count.
extern SDL_TimerID timer1;

// The timer callback (SDL's timer thread): takes the count and resets it in one step, and
// hands it to the main thread as an FPS_EVENT, since no video call is safe from this thread.
Uint32 set_fps(Uint32 interval, void* param);

// Starts the timer that calls set_fps every FPS_PERIOD_MS (constants.h), for timer1; null
// when SDL cannot start it.
SDL_TimerID start_fps_timer();

// The event that carries one second's frame count (in user.code) to the main thread.
constexpr Uint8 FPS_EVENT = SDL_USEREVENT;

// Room for any int in base 10, with its sign and the terminating zero.
using fps_text = std::array<char, 12>;

// The count as bare base-10 digits, with a minus sign only for a negative value.
fps_text format_fps(int count);

// Sets the window title from an FPS_EVENT and returns true; any other event is left alone.
bool show_fps(const SDL_Event& event);

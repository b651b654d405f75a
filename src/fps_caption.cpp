/*
 * Carries the frame count from the timer thread through SDL's event queue to the window title.
 */
#include "fps_caption.h"

#include <charconv>

#include "constants.h"

std::atomic<int> frame{0};
SDL_TimerID timer1 = nullptr;

Uint32 set_fps(Uint32 interval, void* /*param*/)
{
    SDL_Event report{};
    report.type = FPS_EVENT;
    // A separate read and reset could lose a frame counted between them.
    report.user.code = frame.exchange(0);
    SDL_PushEvent(&report);
    // Returning 0 would stop the timer.
    return interval;
}

SDL_TimerID start_fps_timer()
{
    return SDL_AddTimer(FPS_PERIOD_MS, set_fps, nullptr);
}

fps_text format_fps(int count)
{
    // The longest int, -2147483648, fills 11 of the 12.
    fps_text text{};
    // The array leaves room for the terminating zero, which is already there.
    std::to_chars(text.data(), text.data() + text.size() - 1, count);
    return text;
}

bool show_fps(const SDL_Event& event)
{
    if (event.type != FPS_EVENT) {
        return false;
    }
    SDL_WM_SetCaption(format_fps(event.user.code).data(), nullptr);
    return true;
}

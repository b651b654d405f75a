#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "fps_caption.h"
#include "sdl_fixture.h"

namespace {

std::string caption()
{
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    return title != nullptr ? title : "";
}

// Takes the next frame-count event from the queue and shows it, as the main loop does.
bool show_next_report()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (show_fps(event)) {
            return true;
        }
    }
    return false;
}

// Takes every frame-count report waiting in the queue, adds the counts to `reported` and
// returns how many there were.
int take_reports(long long& reported)
{
    int reports = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == FPS_EVENT) {
            reported += event.user.code;
            ++reports;
        }
    }
    return reports;
}

// Bare base-10 digits of a positive count: no sign, no leading zero, nothing else.
bool positive_count(const std::string& text)
{
    return !text.empty() && text[0] != '0' && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TEST(FormatFps, BareBaseTenDigits)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0"},       {1, "1"},
        {9, "9"},       {10, "10"},
        {1850, "1850"}, {INT_MAX, "2147483647"},
        {-7, "-7"},     {INT_MIN, "-2147483648"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_STREQ(format_fps(count).data(), text) << count;
    }
}

// The tests read the count by conversion, which compiles for a plain int as well, so a count
// that is not atomic fails a test instead of the build.
class Caption : public DummyVideo {
  protected:
    void SetUp() override
    {
        frame = 0;
        SDL_Event stale;
        while (SDL_PollEvent(&stale) != 0) {
        }
    }
};

TEST_F(Caption, EachTickReportsTheFramesSinceThePreviousOne)
{
    for (int i = 0; i < 250; ++i) {
        ++frame;
    }
    EXPECT_EQ(set_fps(1000, nullptr), 1000U) << "the timer must keep its period";
    EXPECT_EQ(static_cast<int>(frame), 0);
    EXPECT_NE(caption(), "250") << "the title is set by the main loop, not by the timer";
    ASSERT_TRUE(show_next_report());
    EXPECT_EQ(caption(), "250");

    for (int i = 0; i < 17; ++i) {
        ++frame;
    }
    set_fps(1000, nullptr);
    ASSERT_TRUE(show_next_report());
    EXPECT_EQ(caption(), "17");

    set_fps(1000, nullptr);  // a second without a frame
    ASSERT_TRUE(show_next_report());
    EXPECT_EQ(caption(), "0");
}

TEST_F(Caption, EveryFrameIsReportedExactlyOnceWhileTheTimerRuns)
{
    // A fast timer, so that many hand-overs meet the loop's counting mid-frame: whatever the
    // interleaving, the reports and what is left in the counter add up to the frames counted.
    SDL_TimerID timer = SDL_AddTimer(10, set_fps, nullptr);
    ASSERT_NE(timer, nullptr) << SDL_GetError();
    long long reported = 0;
    int reports = 0;
    int frames = 0;
    // Counted in hand-overs, not in time: a loaded machine (or a sanitizer) may run the timer's
    // thread only a few times in 300 ms. The deadline only stops a timer that never fires.
    const Uint32 deadline = SDL_GetTicks() + 30000;
    while (reports < 30 && SDL_GetTicks() < deadline) {
        reports += take_reports(reported);
        ++frame;
        ++frames;
    }
    SDL_RemoveTimer(timer);
    SDL_Delay(50);  // a tick already under way when the timer was removed still hands over
    reports += take_reports(reported);
    EXPECT_GE(reports, 30);
    EXPECT_EQ(reported + static_cast<int>(frame), frames);
}

TEST_F(Caption, NoFrameIsLostWhereATickMeetsTheCount)
{
    // Ticks back to back beside a loop that does little but count: a tick then nearly always
    // lands while the count is changing, so taking the count and resetting it in two steps
    // (or counting in a plain int) loses frames within a few thousand ticks. At most 100
    // reports wait at a time, well within the queue's room.
    constexpr int ticks_wanted = 20000;
    // Only where the reports stop arriving does the ticker give up; the sums then differ.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<int> pushed{0};
    std::atomic<int> consumed{0};
    std::atomic<bool> ticks_done{false};
    std::thread ticker([&] {
        while (pushed.load() < ticks_wanted && std::chrono::steady_clock::now() < give_up) {
            if (pushed.load() - consumed.load() < 100) {
                set_fps(1000, nullptr);
                ++pushed;
            }
        }
        ticks_done = true;
    });
    long long counted = 0;
    long long reported = 0;
    while (!ticks_done.load()) {
        for (int i = 0; i < 200; ++i) {
            ++frame;
        }
        counted += 200;
        consumed += take_reports(reported);
    }
    ticker.join();
    consumed += take_reports(reported);
    EXPECT_EQ(consumed.load(), ticks_wanted) << "the reports stopped arriving";
    EXPECT_EQ(reported + static_cast<int>(frame), counted)
        << "frames lost or counted twice over " << ticks_wanted << " ticks";
}

TEST_F(Caption, OtherEventsLeaveTheTitleAlone)
{
    SDL_WM_SetCaption("before", nullptr);
    SDL_Event key{};
    key.type = SDL_KEYUP;
    key.key.keysym.sym = SDLK_ESCAPE;
    EXPECT_FALSE(show_fps(key));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(show_fps(quit));
    EXPECT_EQ(caption(), "before");
}

TEST_F(Caption, RunningFramesUnderTheRealTimerShowTheirRate)
{
    SDL_WM_SetCaption("", nullptr);
    SDL_TimerID timer = start_fps_timer();
    ASSERT_NE(timer, nullptr) << SDL_GetError();
    // Frames as the program runs them, until the first tick's report has been shown.
    const Uint32 give_up = SDL_GetTicks() + 5000;
    bool shown = false;
    while (!shown && SDL_GetTicks() < give_up) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            shown = show_fps(event) || shown;
        }
        SDL_Flip(screen_);
        ++frame;
    }
    SDL_RemoveTimer(timer);
    ASSERT_TRUE(shown) << "no report within 5 s of starting a 1 s timer";
    EXPECT_TRUE(positive_count(caption())) << '"' << caption() << '"';
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdl_fixture.h"
#include "sprite_field.h"

// The program draws from rand() on its main thread (src/sprite_field.cpp), and these tests
// replay its exact sequence from fixed seeds: rand(), srand() and constant seeds are the point.
// NOLINTBEGIN(cert-msc30-c,cert-msc50-cpp,cert-msc32-c,cert-msc51-cpp,concurrency-mt-unsafe)

namespace {

bool whole(double v)
{
    return std::floor(v) == v;
}

// The draws that rand() will give after srand(seed), computed the same way the sprites
// draw a speed: one of -2, -1, 0, 1.
std::vector<int> speed_draws(unsigned seed, int count)
{
    srand(seed);
    std::vector<int> draws;
    draws.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        draws.push_back(rand() % 4 - 2);
    }
    return draws;
}

// Parks every sprite where it neither moves nor bounces, so it consumes no draw.
void park_all()
{
    for (tvar& t : tvary) {
        t = {100, 100, 0, 0};
    }
}

// How many values rand() had given since srand(seed), found by replaying it.
int draws_consumed(unsigned seed)
{
    const int next = rand();
    srand(seed);
    for (int n = 0; n < 1000; ++n) {
        if (rand() == next) {
            return n;
        }
    }
    return -1;
}

}  // namespace

TEST(InitTvary, SeedsWholePositionsOnScreenAndSpeedsFromMinusTwoToOne)
{
    for (unsigned seed : {1U, 7U, 42U, 2024U, 99991U}) {
        srand(seed);
        init_tvary();
        int both_drawn_zero = 0;
        srand(seed);
        for (const tvar& t : tvary) {
            // Four draws per record, in field order.
            const int x = rand() % SCREEN_WIDTH;
            const int y = rand() % SCREEN_HEIGHT;
            const int dx = rand() % 4 - 2;
            const int dy = rand() % 4 - 2;
            ASSERT_TRUE(whole(t.x) && whole(t.y) && whole(t.dx) && whole(t.dy));
            EXPECT_GE(t.x, 0);
            EXPECT_LE(t.x, 639);
            EXPECT_GE(t.y, 0);
            EXPECT_LE(t.y, 479);
            EXPECT_EQ(t.x, x);
            EXPECT_EQ(t.y, y);
            for (double v : {t.dx, t.dy}) {
                EXPECT_TRUE(v == -2 || v == -1 || v == 0 || v == 1) << v;
            }
            EXPECT_FALSE(t.dx == 0 && t.dy == 0) << "a sprite starts motionless, seed " << seed;
            if (dx == 0 && dy == 0) {
                ++both_drawn_zero;
                EXPECT_EQ(t.dx, 1);
                EXPECT_EQ(t.dy, 0);
            } else {
                EXPECT_EQ(t.dx, dx);
                EXPECT_EQ(t.dy, dy);
            }
        }
        // With 100 records, about six per seed draw two zeros: the rule is exercised.
        EXPECT_GT(both_drawn_zero, 0) << "seed " << seed;
        EXPECT_EQ(draws_consumed(seed), 4 * POCET_TVARU);
    }
}

// One frame of one sprite. Expected velocities name where their value comes from: a
// literal, or the first or second speed draw of the frame, possibly negated.
enum class from : std::uint8_t { literal, draw1, neg_draw1, draw2 };

struct velocity {
    from source;
    double value = 0;
};

struct move_case {
    const char* what;
    tvar before;
    double x, y;
    velocity dx, dy;
    int draws;
};

constexpr velocity lit(double v)
{
    return {from::literal, v};
}

class MoveTvary : public ::testing::TestWithParam<move_case> {};

TEST_P(MoveTvary, OneFrame)
{
    const move_case& c = GetParam();
    constexpr unsigned seed = 314159;
    const std::vector<int> d = speed_draws(seed, 2);
    auto expected = [&](velocity v) {
        switch (v.source) {
        case from::draw1: return static_cast<double>(d[0]);
        case from::neg_draw1: return static_cast<double>(-d[0]);
        case from::draw2: return static_cast<double>(d[1]);
        case from::literal: break;
        }
        return v.value;
    };

    park_all();
    tvary[37] = c.before;
    srand(seed);
    move_tvary();

    const tvar& t = tvary[37];
    EXPECT_EQ(t.x, c.x);
    EXPECT_EQ(t.y, c.y);
    EXPECT_EQ(t.dx, expected(c.dx));
    EXPECT_EQ(t.dy, expected(c.dy));
    EXPECT_EQ(draws_consumed(seed), c.draws);
}

INSTANTIATE_TEST_SUITE_P(
    EdgesAndThresholds, MoveTvary,
    ::testing::Values(
        move_case{"reaching the right limit is inside", {607, 100, 1, 0}, 608, 100, lit(1), lit(0), 0},
        move_case{"one past the right limit bounces", {608, 100, 1, 0}, 609, 100, lit(-1), {from::draw1}, 1},
        move_case{"one past the left edge bounces", {1, 100, -2, 0}, -1, 100, lit(2), {from::draw1}, 1},
        move_case{"at the left threshold: no reset, a bounce", {-10, 100, -2, 0}, -12, 100, lit(2), {from::draw1}, 1},
        move_case{"beyond the left threshold: reset to 0, no bounce", {-11, 100, -2, 0}, 0, 100, lit(-2), lit(0), 0},
        move_case{"at the right threshold: no reset, a bounce", {659, 100, 1, 0}, 660, 100, lit(-1), {from::draw1}, 1},
        move_case{"beyond the right threshold: reset to 608, no bounce", {660, 100, 1, 0}, 608, 100, lit(1), lit(0), 0},
        move_case{"resting on the left edge is inside", {0, 100, 0, 1}, 0, 101, lit(0), lit(1), 0},
        move_case{"reaching the bottom limit is inside", {100, 447, 0, 1}, 100, 448, lit(0), lit(1), 0},
        move_case{"one past the bottom limit bounces", {100, 448, 0, 1}, 100, 449, {from::draw1}, lit(-1), 1},
        move_case{"one past the top edge bounces", {100, 1, 1, -2}, 101, -1, {from::draw1}, lit(2), 1},
        move_case{"at the top threshold: no reset, a bounce", {100, -10, 0, -2}, 100, -12, {from::draw1}, lit(2), 1},
        move_case{"beyond the top threshold: reset to 0, no bounce", {100, -11, 1, -2}, 101, 0, lit(1), lit(-2), 0},
        move_case{"at the bottom threshold: no reset, a bounce", {100, 499, 0, 1}, 100, 500, {from::draw1}, lit(-1), 1},
        move_case{
            "beyond the bottom threshold: reset to 448, no bounce", {100, 500, -1, 1}, 99, 448, lit(-1), lit(1), 0},
        move_case{"both axes: dy is the negated horizontal draw, dx the vertical draw",
                  {608, 448, 1, 1},
                  609,
                  449,
                  {from::draw2},
                  {from::neg_draw1},
                  2},
        move_case{"both axes below zero", {1, 1, -2, -2}, -1, -1, {from::draw2}, {from::neg_draw1}, 2},
        move_case{
            "seeded in the right band: dx turns, dy is redrawn", {630, 100, -1, 0}, 629, 100, lit(1), {from::draw1}, 1},
        move_case{"a reset on one axis, a bounce on the other", {-11, 448, -2, 1}, 0, 449, {from::draw1}, lit(-1), 1}),
    [](const ::testing::TestParamInfo<move_case>& param) { return "case" + std::to_string(param.index); });

TEST(MoveTvaryOrder, BouncesDrawInIndexOrder)
{
    constexpr unsigned seed = 271828;
    const std::vector<int> d = speed_draws(seed, 2);
    park_all();
    tvary[80] = {608, 100, 1, 0};  // right edge: redraws dy
    tvary[3] = {100, 448, 0, 1};   // bottom edge: redraws dx
    srand(seed);
    move_tvary();
    EXPECT_EQ(tvary[3].dx, d[0]);
    EXPECT_EQ(tvary[80].dy, d[1]);
    EXPECT_EQ(draws_consumed(seed), 2);
}

TEST(MoveTvaryOrder, StillSidewaysInTheRightBandTurnsEveryFrame)
{
    // With dx = 0 a sprite in 609..639 cannot leave sideways: each frame "bounces" it again,
    // drawing a fresh dy, until a vertical bounce redraws dx.
    park_all();
    tvary[0] = {620, 200, 0, 1};
    srand(5);
    for (int frame = 1; frame <= 20; ++frame) {
        move_tvary();
        ASSERT_EQ(tvary[0].x, 620) << "frame " << frame;
        ASSERT_EQ(tvary[0].dx, 0);
        ASSERT_GT(tvary[0].y, 0);  // 20 frames of at most 2 pixels cannot reach an edge from 200
        ASSERT_LT(tvary[0].y, 448);
    }
    EXPECT_EQ(draws_consumed(5), 20);
}

namespace {

// The motion rules again, in integers, written independently of the program's code.
struct model_sprite {
    int x, y, dx, dy;
};

int model_draw()
{
    return rand() % 4 - 2;
}

void model_init(std::array<model_sprite, POCET_TVARU>& m)
{
    for (model_sprite& s : m) {
        s.x = rand() % 640;
        s.y = rand() % 480;
        s.dx = model_draw();
        s.dy = model_draw();
        if (s.dx == 0 && s.dy == 0) {
            s.dx = 1;
        }
    }
}

void model_move(std::array<model_sprite, POCET_TVARU>& m)
{
    for (model_sprite& s : m) {
        s.x += s.dx;
        s.y += s.dy;
        s.x = s.x < -12 ? 0 : s.x > 660 ? 608 : s.x;
        s.y = s.y < -12 ? 0 : s.y > 500 ? 448 : s.y;
        if (s.x < 0 || s.x > 608) {
            s.dx = -s.dx;
            s.dy = model_draw();
        }
        if (s.y < 0 || s.y > 448) {
            s.dy = -s.dy;
            s.dx = model_draw();
        }
    }
}

}  // namespace

TEST(SpriteField, FollowsTheRulesFrameByFrameOverLongRuns)
{
    for (unsigned seed : {1U, 12345U, 777777U, 4000000000U}) {
        std::array<model_sprite, POCET_TVARU> model{};
        srand(seed);
        model_init(model);
        srand(seed);
        init_tvary();
        // Both sides draw from the same generator: reseed in step so each sees its own stream.
        unsigned step_seed = seed;
        int bounces_seen = 0;
        for (int frame = 1; frame <= 5000; ++frame) {
            step_seed = step_seed * 1664525U + 1013904223U;
            srand(step_seed);
            model_move(model);
            const int after_model = rand();
            srand(step_seed);
            move_tvary();
            ASSERT_EQ(rand(), after_model) << "a different number of draws, frame " << frame;
            for (int i = 0; i < POCET_TVARU; ++i) {
                const tvar& t = tvary[i];
                const model_sprite& s = model[static_cast<std::size_t>(i)];
                ASSERT_TRUE(t.x == s.x && t.y == s.y && t.dx == s.dx && t.dy == s.dy)
                    << "seed " << seed << " frame " << frame << " sprite " << i << ": program (" << t.x << ", " << t.y
                    << ", " << t.dx << ", " << t.dy << ") rules (" << s.x << ", " << s.y << ", " << s.dx << ", " << s.dy
                    << ")";
            }
            srand(step_seed);
            bounces_seen += after_model != rand() ? 1 : 0;
        }
        EXPECT_GT(bounces_seen, 0);
    }
}

class DrawTvary : public DummyVideo {};

TEST_F(DrawTvary, HigherIndexOnTopRoundedPositionsAndClippedStrays)
{
    // A 2 x 1 sprite, red then green: where two copies overlap by one pixel, the colour there
    // tells which copy was drawn last.
    SurfacePtr image(make_surface(2, 1));
    SurfacePtr target(make_surface(16, 4));
    ASSERT_TRUE(image.get() && target.get());
    set_pixel(image.get(), 0, 0, 0xFF0000);
    set_pixel(image.get(), 1, 0, 0x00FF00);
    fill(target.get(), 0x000000);

    for (tvar& t : tvary) {
        t = {-5000, -5000, 0, 0};  // far off the target: clipped away
    }
    tvary[10] = {3, 0, 0, 0};    // covers x = 3, 4
    tvary[11] = {4, 0, 0, 0};    // covers x = 4, 5: on top at x = 4
    tvary[50] = {8.5, 2, 0, 0};  // halves round away from zero: drawn at x = 9
    tvary[99] = {15, 3, 0, 0};   // half outside the right edge

    draw_tvary(image.get(), target.get());

    EXPECT_EQ(rgb_at(target.get(), 3, 0), 0xFF0000U);
    EXPECT_EQ(rgb_at(target.get(), 4, 0), 0xFF0000U) << "sprite 11 must be on top of sprite 10";
    EXPECT_EQ(rgb_at(target.get(), 5, 0), 0x00FF00U);
    EXPECT_EQ(rgb_at(target.get(), 8, 2), 0x000000U);
    EXPECT_EQ(rgb_at(target.get(), 9, 2), 0xFF0000U);
    EXPECT_EQ(rgb_at(target.get(), 10, 2), 0x00FF00U);
    EXPECT_EQ(rgb_at(target.get(), 15, 3), 0xFF0000U);
    int painted = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            painted += rgb_at(target.get(), x, y) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(painted, 6) << "only the four sprites on the target may paint it";
}

// NOLINTEND(cert-msc30-c,cert-msc50-cpp,cert-msc32-c,cert-msc51-cpp,concurrency-mt-unsafe)

/*
 * Tests loading BMP pictures and drawing them at a position, with SDL's dummy display open.
 * Pictures are saved to the temporary directory and loaded back, and their size and pixel layout
 * are compared with the screen's. Drawing is checked by painting source and target in known
 * colours, blitting, and reading the target back as 0xRRGGBB. The fixture opens the display once
 * for the suite, before the first load.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "images.h"
#include "sdl_fixture.h"

namespace {

constexpr Uint32 BACKDROP = 0x102030;

// A distinct colour for every pixel of a small source, so a blit's offset shows.
Uint32 source_colour(int x, int y)
{
    // Green holds x and blue holds y, so pixel (3, 2) is 0x800302. Red is always 0x80 for
    // coordinates below 256, so no source pixel can equal BACKDROP, whose red is 0x10.
    return 0x800000U | static_cast<Uint32>(x) << 8 | static_cast<Uint32>(y);
}

std::string temp_bmp(const char* name, SDL_Surface* s)
{
    const std::string path = ::testing::TempDir() + name;
    // A failed save is recorded but does not stop the test; the path is returned all the same.
    EXPECT_EQ(SDL_SaveBMP(s, path.c_str()), 0) << SDL_GetError();
    return path;
}

}  // namespace

class Images : public DummyVideo {};

TEST_F(Images, MissingOrUnreadableFileGivesNull)
{
    EXPECT_EQ(load_image("no-such-picture.bmp"), nullptr);
    EXPECT_EQ(load_image(""), nullptr);
    // This file exists and opens, so here it is the content that must be refused, not the path.
    const std::string not_bmp = ::testing::TempDir() + "not-a-picture.bmp";
    std::FILE* f = std::fopen(not_bmp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is text, not a picture", f);
    std::fclose(f);
    EXPECT_EQ(load_image(not_bmp), nullptr);
}

TEST_F(Images, LoadedPicturesAreInTheDisplayFormat)
{
    // 24-bit files (like the program's own) and 8-bit ones both come back as the screen's pixels.
    SurfacePtr rgb24(SDL_CreateRGBSurface(SDL_SWSURFACE, 5, 3, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0));
    // Its pixels are never painted: this one serves for the format and size checks, not for
    // colour.
    SurfacePtr indexed(SDL_CreateRGBSurface(SDL_SWSURFACE, 5, 3, 8, 0, 0, 0, 0));
    ASSERT_TRUE(rgb24.get() && indexed.get());
    fill(rgb24.get(), 0x123456);
    for (const auto& [name, source] : {std::pair{"rgb24.bmp", rgb24.get()}, std::pair{"indexed.bmp", indexed.get()}}) {
        SurfacePtr loaded(load_image(temp_bmp(name, source)));
        ASSERT_NE(loaded.get(), nullptr) << name << ": " << SDL_GetError();
        const SDL_PixelFormat* f = loaded.get()->format;
        const SDL_PixelFormat* d = screen_->format;
        EXPECT_EQ(f->BitsPerPixel, d->BitsPerPixel) << name;
        EXPECT_EQ(f->Rmask, d->Rmask) << name;
        EXPECT_EQ(f->Gmask, d->Gmask) << name;
        EXPECT_EQ(f->Bmask, d->Bmask) << name;
        EXPECT_EQ(loaded.get()->w, 5);
        EXPECT_EQ(loaded.get()->h, 3);
    }
    // Pixel (4, 2) is the far corner of the 5 by 3 picture, and the three channels differ, so
    // swapped channels or a shifted row would show.
    SurfacePtr loaded(load_image(temp_bmp("colour.bmp", rgb24.get())));
    EXPECT_EQ(rgb_at(loaded.get(), 4, 2), 0x123456U);
}

struct blit_case {
    int x, y;
};

class ApplySurface : public DummyVideo, public ::testing::WithParamInterface<blit_case> {};

TEST_P(ApplySurface, DrawsOnlyThePartInsideTheDestination)
{
    const int sw = 4;
    const int sh = 3;
    SurfacePtr source(make_surface(sw, sh));
    SurfacePtr target(make_surface(10, 8));
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            set_pixel(source.get(), x, y, source_colour(x, y));
        }
    }
    fill(target.get(), BACKDROP);

    const blit_case& at = GetParam();
    apply_surface(at.x, at.y, source.get(), target.get());

    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            const int sx = x - at.x;
            const int sy = y - at.y;
            // For a blit at (-2, 2), target pixel (0, 2) maps to source (2, 0) and is covered,
            // while (2, 2) maps to source (4, 0), past the width of 4, and must still be backdrop.
            const bool covered = sx >= 0 && sx < sw && sy >= 0 && sy < sh;
            ASSERT_EQ(rgb_at(target.get(), x, y), covered ? source_colour(sx, sy) : BACKDROP)
                << "pixel (" << x << ", " << y << ") after a blit at (" << at.x << ", " << at.y << ")";
        }
    }
}

// On the 10 by 8 target the 4 by 3 source lies fully inside, hangs over each edge, keeps one pixel
// at (9, 7), just misses each side, and lies far off.
INSTANTIATE_TEST_SUITE_P(EveryEdge, ApplySurface,
                         ::testing::Values(blit_case{3, 2}, blit_case{-2, 2}, blit_case{3, -2}, blit_case{-3, -2},
                                           blit_case{8, 2}, blit_case{3, 6}, blit_case{7, 6}, blit_case{9, 7},
                                           blit_case{-4, 0}, blit_case{10, 0}, blit_case{0, 8}, blit_case{0, -3},
                                           blit_case{-1000, -1000}, blit_case{30000, 30000}));

TEST_F(Images, SourceAsLargeAsTheDestinationCoversItAtTheOrigin)
{
    SurfacePtr source(make_surface(SCREEN_WIDTH, SCREEN_HEIGHT));
    SurfacePtr target(make_surface(SCREEN_WIDTH, SCREEN_HEIGHT));
    fill(source.get(), 0x445566);
    fill(target.get(), BACKDROP);
    apply_surface(0, 0, source.get(), target.get());
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{639, 0}, std::pair{0, 479}, std::pair{639, 479}, std::pair{320, 240}}) {
        EXPECT_EQ(rgb_at(target.get(), x, y), 0x445566U) << x << ", " << y;
    }
}

TEST_F(Images, TheSpriteKeyMakesMagentaTransparent)
{
    // The program's own sprite, keyed as the program keys it, over a plain backdrop: every
    // magenta pixel of the file shows the backdrop, every other pixel shows the sprite.
    const std::string path = std::string(DATA_DIR) + "/obrazek.bmp";
    SurfacePtr file(SDL_LoadBMP(path.c_str()));
    SurfacePtr sprite(load_image(path));
    ASSERT_TRUE(file.get() && sprite.get()) << SDL_GetError();
    // The key is compared with raw pixel values, so magenta is mapped through the sprite's own
    // format.
    SDL_SetColorKey(sprite.get(), SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(sprite.get()->format, 255, 0, 255));
    // With the corner at 16, the sprite may be at most 48 by 48 for the pixel reads below to stay
    // inside the target.
    SurfacePtr target(make_surface(64, 64));
    fill(target.get(), BACKDROP);

    apply_surface(16, 16, sprite.get(), target.get());

    int magenta = 0;
    for (int y = 0; y < file.get()->h; ++y) {
        for (int x = 0; x < file.get()->w; ++x) {
            const Uint32 in_file = rgb_at(file.get(), x, y);
            const bool keyed = in_file == 0xFF00FF;
            magenta += keyed ? 1 : 0;
            ASSERT_EQ(rgb_at(target.get(), 16 + x, 16 + y), keyed ? BACKDROP : in_file) << x << ", " << y;
        }
    }
    // A sprite with no magenta, or nothing else, would leave half of the rule untested.
    EXPECT_GT(magenta, 0);
    EXPECT_LT(magenta, file.get()->w * file.get()->h);
}

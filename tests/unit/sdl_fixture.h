#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "SDL.h"
#include "constants.h"
#include "window.h"

// setenv where the C library has it; MinGW's (Microsoft's) C library has _putenv instead.
// Called before SDL starts, so before any thread of the test's: hence the lint's exception.
inline void set_env(const char* name, const char* value, bool overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        return;
    }
#ifdef _WIN32
    _putenv((std::string(name) + "=" + value).c_str());
#else
    setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
#endif
}

// SDL's real library with its dummy video driver, started as the program starts it: a real
// display surface, no display needed.
class DummyVideo : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        set_env("SDL_VIDEODRIVER", "dummy", true);
        ASSERT_TRUE(start_sdl()) << SDL_GetError();
        screen_ = open_window();
        ASSERT_NE(screen_, nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    static SDL_Surface* screen_;
};

inline SDL_Surface* DummyVideo::screen_ = nullptr;

// Owns a surface for the length of a test.
struct SurfacePtr {
    SDL_Surface* s;
    explicit SurfacePtr(SDL_Surface* surface) : s(surface) {}
    SurfacePtr(const SurfacePtr&) = delete;
    SurfacePtr& operator=(const SurfacePtr&) = delete;
    ~SurfacePtr() { SDL_FreeSurface(s); }
    SDL_Surface* get() const { return s; }
};

// A 32-bit software surface with the display's channel layout.
inline SDL_Surface* make_surface(int w, int h)
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
}

inline Uint32 pixel_at(SDL_Surface* s, int x, int y)
{
    SDL_LockSurface(s);
    const auto* row = static_cast<const Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
    Uint32 value = 0;
    switch (s->format->BytesPerPixel) {
    case 4: value = reinterpret_cast<const Uint32*>(row)[x]; break;
    case 3: {
        const Uint8* p = row + static_cast<std::ptrdiff_t>(x) * 3;
        value = SDL_BYTEORDER == SDL_LIL_ENDIAN ? (p[0] | p[1] << 8 | p[2] << 16) : (p[2] | p[1] << 8 | p[0] << 16);
        break;
    }
    default: ADD_FAILURE() << "unexpected pixel size";
    }
    SDL_UnlockSurface(s);
    return value;
}

// The pixel's colour as 0xRRGGBB, whatever the surface's layout.
inline Uint32 rgb_at(SDL_Surface* s, int x, int y)
{
    Uint8 r = 0;
    Uint8 g = 0;
    Uint8 b = 0;
    SDL_GetRGB(pixel_at(s, x, y), s->format, &r, &g, &b);
    return static_cast<Uint32>(r) << 16 | static_cast<Uint32>(g) << 8 | b;
}

// Paints the area (all of the surface without one) in a 0xRRGGBB colour.
inline void fill(SDL_Surface* s, Uint32 rgb, SDL_Rect* area = nullptr)
{
    SDL_FillRect(s, area, SDL_MapRGB(s->format, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF));
}

inline void set_pixel(SDL_Surface* s, int x, int y, Uint32 rgb)
{
    SDL_Rect pixel{static_cast<Sint16>(x), static_cast<Sint16>(y), 1, 1};
    fill(s, rgb, &pixel);
}

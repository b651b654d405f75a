// Draws the program's two pictures and writes them as 24-bit Windows BMP files:
//   make_pictures <folder>   writes <folder>/pozadi.bmp (640 x 480) and <folder>/obrazek.bmp (32 x 32)
// Everything is computed here, so the pictures can be remade bit for bit.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sprite_drawing.h"

namespace {

struct picture {
    int width;
    int height;
    std::vector<rgb> pixels;

    picture(int w, int h, rgb fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill)
    {
    }
    rgb& at(int x, int y) { return pixels[index(x, y)]; }
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
};

void put_le(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Bottom-up rows of blue, green, red, each padded to a multiple of 4 bytes.
bool write_bmp(const picture& pic, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    const auto row_bytes = static_cast<std::uint32_t>((pic.width * 3 + 3) & ~3);
    const std::uint32_t data_bytes = row_bytes * static_cast<std::uint32_t>(pic.height);
    out.write("BM", 2);
    put_le(out, 54 + data_bytes, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);  // BITMAPINFOHEADER
    put_le(out, static_cast<std::uint32_t>(pic.width), 4);
    put_le(out, static_cast<std::uint32_t>(pic.height), 4);
    put_le(out, 1, 2);   // planes
    put_le(out, 24, 2);  // bits per pixel
    put_le(out, 0, 4);   // no compression
    put_le(out, data_bytes, 4);
    put_le(out, 2835, 4);  // 72 dpi
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    for (int y = pic.height - 1; y >= 0; --y) {
        std::uint32_t written = 0;
        for (int x = 0; x < pic.width; ++x) {
            const rgb& p = pic.pixels[pic.index(x, y)];
            out.put(static_cast<char>(p.b)).put(static_cast<char>(p.g)).put(static_cast<char>(p.r));
            written += 3;
        }
        for (; written < row_bytes; ++written) {
            out.put(0);
        }
    }
    return static_cast<bool>(out);
}

// A dusk sky over two ranges of hills, with a low sun and a few stars.
picture background()
{
    constexpr int W = 640;
    constexpr int H = 480;
    picture pic(W, H, {0, 0, 0});
    const rgb zenith{18, 22, 64};
    const rgb horizon{250, 150, 80};
    const double sun_x = 430;
    const double sun_y = 300;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            rgb c = mix(zenith, horizon, std::pow(y / 330.0, 1.6));
            const double d = std::hypot(x - sun_x, y - sun_y);
            if (d < 46) {
                c = mix({255, 236, 150}, {255, 200, 90}, d / 46);
            } else if (d < 140) {
                c = mix(c, {255, 210, 120}, 0.35 * (1 - (d - 46) / 94));
            }
            pic.at(x, y) = c;
        }
    }
    // Stars from a fixed little generator, only in the dark upper sky.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 140; ++i) {
        seed = seed * 1103515245U + 12345U;
        const int x = static_cast<int>((seed >> 8) % W);
        seed = seed * 1103515245U + 12345U;
        const int y = static_cast<int>((seed >> 8) % 170);
        pic.at(x, y) = mix(pic.at(x, y), {255, 255, 235}, 0.8);
    }
    for (int x = 0; x < W; ++x) {
        const double far_ridge = 330 + 28 * std::sin(x * 0.013) + 14 * std::sin(x * 0.037 + 1.3);
        const double near_ridge = 390 + 22 * std::sin(x * 0.009 + 2.1) + 9 * std::sin(x * 0.051);
        for (int y = 0; y < H; ++y) {
            if (y >= near_ridge) {
                const double depth = (y - near_ridge) / (H - near_ridge + 1);
                pic.at(x, y) = mix({40, 70, 45}, {14, 30, 20}, depth);
            } else if (y >= far_ridge) {
                pic.at(x, y) = mix(pic.at(x, y), {70, 60, 100}, 0.85);
            }
        }
    }
    return pic;
}

// The sprite at its own size, on the key colour that the program makes transparent.
picture sprite()
{
    picture pic(SPRITE_SIZE, SPRITE_SIZE, KEY_COLOUR);
    pic.pixels = draw_sprite(SPRITE_SIZE);
    return pic;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    picture back = background();
    for (rgb& p : back.pixels) {
        // The key colour is the sprite's transparent one; keep it out of the background.
        if (p == KEY_COLOUR) {
            p.g = 1;
        }
    }
    if (!write_bmp(back, folder + "/" + BACKGROUND_FILE) || !write_bmp(sprite(), folder + "/" + SPRITE_FILE)) {
        (void)std::fprintf(stderr, "cannot write the pictures into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}

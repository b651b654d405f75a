// Makes the program's icons from its sprite picture, the key colour (magenta) made transparent:
//   make_icon SPRITE.bmp png SIZE OUT.png   one SIZE x SIZE RGBA PNG (the desktop's icon sizes),
//                                           the sprite drawn at that size (sprite_drawing.h);
//                                           SPRITE.bmp must be that drawing at its own size
//   make_icon SPRITE.bmp ico OUT.ico        a Windows icon holding 16, 24, 32, 48 and 256 px images
//   make_icon SPRITE.bmp header OUT.h       a C++ header holding the picture's pixels and its
//                                           opacity mask, as SDL_WM_SetIcon takes them
// The Windows icon's images are resampled by area (each output pixel averages the sprite pixels
// it covers), so its 32 px image is the sprite itself. The output depends on the input alone,
// byte for byte. Reads uncompressed 24- and 32-bit BMP files, as generators/make_pictures
// writes them; needs zlib.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "sprite_drawing.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct rgba {
    std::uint8_t r, g, b, a;
};

struct image {
    int width = 0;
    int height = 0;
    std::vector<rgba> pixels;  // rows top to bottom

    const rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t read_le(const bytes& data, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | data[at + static_cast<std::size_t>(i)];
    }
    return value;
}

bool read_bmp(const std::string& path, image& out)
{
    std::ifstream in(path, std::ios::binary);
    const bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M' || read_le(data, 14, 4) < 40) {
        return false;
    }
    const std::size_t offset = read_le(data, 10, 4);
    const auto width = static_cast<std::int32_t>(read_le(data, 18, 4));
    const auto height = static_cast<std::int32_t>(read_le(data, 22, 4));
    const std::uint32_t bits = read_le(data, 28, 2);
    const std::uint32_t compression = read_le(data, 30, 4);
    const bool top_down = height < 0;
    const int rows = top_down ? -height : height;
    if (width <= 0 || width > 4096 || rows == 0 || rows > 4096 || (bits != 24 && bits != 32) ||
        (compression != 0 && !(compression == 3 && bits == 32))) {
        return false;
    }
    const std::size_t pixel_bytes = bits / 8;
    const std::size_t stride = (static_cast<std::size_t>(width) * pixel_bytes + 3) / 4 * 4;
    if (offset + stride * static_cast<std::size_t>(rows) > data.size()) {
        return false;
    }
    out.width = width;
    out.height = rows;
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), rgba{});
    for (int y = 0; y < rows; ++y) {
        const std::size_t row = offset + stride * static_cast<std::size_t>(top_down ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::size_t p = row + static_cast<std::size_t>(x) * pixel_bytes;
            rgba& pixel = out.pixels[static_cast<std::size_t>(y) * width + x];
            pixel = rgba{data[p + 2], data[p + 1], data[p], 255};
            if (rgb{pixel.r, pixel.g, pixel.b} == KEY_COLOUR) {
                pixel = rgba{0, 0, 0, 0};  // the program's transparent colour
            }
        }
    }
    return true;
}

// Each output pixel is the coverage-weighted average of the source pixels under it, with the
// colours weighted by alpha so that transparent pixels lend no colour to the edges.
image resample(const image& source, int size)
{
    image out;
    out.width = size;
    out.height = size;
    out.pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    const double sx = static_cast<double>(source.width) / size;
    const double sy = static_cast<double>(source.height) / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0, area = 0;
            const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
            for (int v = static_cast<int>(y0); v < source.height && v < y1; ++v) {
                const double h = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
                for (int u = static_cast<int>(x0); u < source.width && u < x1; ++u) {
                    const double w = (std::min<double>(u + 1, x1) - std::max<double>(u, x0)) * h;
                    const rgba& p = source.at(u, v);
                    const double weight = w * p.a / 255.0;
                    r += p.r * weight;
                    g += p.g * weight;
                    b += p.b * weight;
                    a += weight;
                    area += w;
                }
            }
            auto channel = [](double value) { return static_cast<std::uint8_t>(std::lround(value)); };
            rgba& pixel = out.pixels[static_cast<std::size_t>(y) * size + x];
            pixel = a > 0 ? rgba{channel(r / a), channel(g / a), channel(b / a), channel(255 * a / area)}
                          : rgba{0, 0, 0, 0};
        }
    }
    return out;
}

// The sprite drawn at size x size pixels, transparent around the ball.
image drawn(int size)
{
    image out;
    out.width = size;
    out.height = size;
    for (const rgb& p : draw_sprite(size)) {
        out.pixels.push_back(p == KEY_COLOUR ? rgba{0, 0, 0, 0} : rgba{p.r, p.g, p.b, 255});
    }
    return out;
}

// True when the picture is the sprite as it is drawn at the picture's size: only then do the
// drawn icons show the picture the program flies.
bool is_drawn_sprite(const image& picture)
{
    if (picture.width != picture.height) {
        return false;
    }
    const image drawing = drawn(picture.width);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const rgba& a = picture.pixels[i];
        const rgba& b = drawing.pixels[i];
        if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) {
            return false;
        }
    }
    return true;
}

// The picture as SDL_WM_SetIcon takes it: 0xRRGGBB pixels, rows top to bottom, and a mask of
// one bit a pixel, the leftmost pixel in the top bit, rows padded to whole bytes, set where
// the pixel is opaque.
bytes header(const image& picture, const std::string& source)
{
    std::string text = "// Made by generators/make_icon from " + source +
                       ": the program's icon, the key colour transparent.\n"
                       "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace sprite_icon {\n\n"
                       "constexpr int SIZE = " +
                       std::to_string(picture.width) + ";\n\n";
    const std::size_t count = picture.pixels.size();
    text += "// 0xRRGGBB, rows top to bottom.\nconstexpr std::array<std::uint32_t, " + std::to_string(count) +
            "> PIXELS = {\n";
    char number[16];
    for (std::size_t i = 0; i < count; ++i) {
        const rgba& p = picture.pixels[i];
        (void)std::snprintf(number, sizeof number, "0x%06X,", static_cast<unsigned>(p.r << 16 | p.g << 8 | p.b));
        text += number;
        text += (i + 1) % 8 == 0 ? "\n" : " ";
    }
    const int row_bytes = (picture.width + 7) / 8;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.at(x, y).a != 0) {
                mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(row_bytes) +
                     static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    text += "};\n\n// One bit a pixel, set where it is opaque: the leftmost pixel in the top bit, rows of " +
            std::to_string(row_bytes) + " bytes.\nconstexpr std::array<std::uint8_t, " + std::to_string(mask.size()) +
            "> MASK = {\n";
    for (std::size_t i = 0; i < mask.size(); ++i) {
        (void)std::snprintf(number, sizeof number, "0x%02X,", static_cast<unsigned>(mask[i]));
        text += number;
        text += (i + 1) % 12 == 0 || i + 1 == mask.size() ? "\n" : " ";
    }
    text += "};\n\n}  // namespace sprite_icon\n";
    return {text.begin(), text.end()};
}

void put_le(bytes& out, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_be(bytes& out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_chunk(bytes& png, const char* type, const bytes& body)
{
    put_be(png, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    put_be(png, static_cast<std::uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
}

bytes zlib_compressed(const bytes& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

bytes png(const image& picture)
{
    bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes header;
    put_be(header, static_cast<std::uint32_t>(picture.width));
    put_be(header, static_cast<std::uint32_t>(picture.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, no interlace
    put_chunk(out, "IHDR", header);
    bytes raw;
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < picture.width; ++x) {
            const rgba& p = picture.at(x, y);
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    put_chunk(out, "IDAT", zlib_compressed(raw));
    put_chunk(out, "IEND", {});
    return out;
}

// An icon image as Windows' older readers expect it: a 32-bit DIB of twice the height (colour
// rows then the 1-bit mask rows, both bottom-up), the mask set where the sprite is transparent.
bytes dib(const image& picture)
{
    bytes out;
    const int w = picture.width, h = picture.height;
    const std::uint32_t mask_stride = (static_cast<std::uint32_t>(w) + 31) / 32 * 4;
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(w), 4);
    put_le(out, static_cast<std::uint32_t>(2 * h), 4);
    put_le(out, 1, 2);   // planes
    put_le(out, 32, 2);  // bits a pixel
    put_le(out, 0, 4);   // BI_RGB
    put_le(out, static_cast<std::uint32_t>(w * h * 4) + mask_stride * static_cast<std::uint32_t>(h), 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const rgba& p = picture.at(x, y);
            out.insert(out.end(), {p.b, p.g, p.r, p.a});
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        bytes row(mask_stride, 0);
        for (int x = 0; x < w; ++x) {
            if (picture.at(x, y).a == 0) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The small images as DIBs, which every Windows reads; the 256 px one as PNG, as Windows
// stores large icons since Vista.
bytes ico(const image& sprite)
{
    const std::array<int, 5> sizes{16, 24, 32, 48, 256};
    std::vector<bytes> images;
    for (const int size : sizes) {
        const image picture = resample(sprite, size);
        images.push_back(size >= 256 ? png(picture) : dib(picture));
    }
    bytes out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);  // an icon, not a cursor
    put_le(out, static_cast<std::uint32_t>(sizes.size()), 2);
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto dimension = static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0 means 256
        out.insert(out.end(), {dimension, dimension, 0, 0});
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(out, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const bytes& data : images) {
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

bool write_file(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

int usage()
{
    (void)std::fputs("usage: make_icon SPRITE.bmp png SIZE OUT.png\n"
                     "       make_icon SPRITE.bmp ico OUT.ico\n"
                     "       make_icon SPRITE.bmp header OUT.h\n",
                     stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) {
        return usage();
    }
    image sprite;
    if (!read_bmp(args[0], sprite)) {
        (void)std::fprintf(stderr, "make_icon: %s is not an uncompressed 24- or 32-bit BMP file\n", args[0].c_str());
        return 1;
    }
    bytes data;
    std::string out;
    if (args[1] == "png" && args.size() == 4) {
        int size = 0;
        const auto [end, error] = std::from_chars(args[2].data(), args[2].data() + args[2].size(), size);
        if (error != std::errc{} || end != args[2].data() + args[2].size() || size < 1 || size > 1024) {
            return usage();
        }
        if (!is_drawn_sprite(sprite)) {
            (void)std::fprintf(stderr, "make_icon: %s is not the sprite as generators/sprite_drawing.h draws it\n",
                               args[0].c_str());
            return 1;
        }
        data = png(drawn(size));
        out = args[3];
    } else if (args[1] == "ico" && args.size() == 3) {
        data = ico(sprite);
        out = args[2];
    } else if (args[1] == "header" && args.size() == 3) {
        data = header(sprite, args[0].substr(args[0].find_last_of("/\\") + 1));
        out = args[2];
    } else {
        return usage();
    }
    if (!write_file(out, data)) {
        (void)std::fprintf(stderr, "make_icon: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

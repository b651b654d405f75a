#include "images.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "constants.h"
#include "picture_rules.h"

namespace {

constexpr std::int64_t FILE_HEADER_SIZE = 14;
constexpr std::int64_t WINDOWS_SIZE = 40;  // the info header every Windows kind begins with

// The headers as the rules read them, and the stream's real length from here; the stream is
// left where it was. Nothing for a file not begun by "BM".
std::optional<bmp_header> header_of(SDL_RWops* stream)
{
    const int start = SDL_RWtell(stream);
    std::array<Uint8, BMP_HEADER_BYTES> bytes{};
    const int got = SDL_RWread(stream, bytes.data(), 1, static_cast<int>(bytes.size()));
    const std::int64_t size = static_cast<std::int64_t>(SDL_RWseek(stream, 0, RW_SEEK_END)) - start;
    SDL_RWseek(stream, start, RW_SEEK_SET);
    return read_bmp_header(bytes.data(), static_cast<std::size_t>(std::max(got, 0)), size);
}

// SDL 1.2.15 reads a palette from right after the first 40 bytes of the info header, where a
// longer one (V4, V5: 108 and 124 bytes) holds its colour masks and colour space, so it draws
// such a picture in wrong colours, its key colour included. Both libraries read the same file
// with the 40-byte header right. (SDL 1.2.15 reads no run-length encoded file at all.)
bool palette_after_long_header(const bmp_header& h)
{
    return h.base_size == WINDOWS_SIZE && h.info_size > WINDOWS_SIZE && h.bits <= 8 && h.compression == 0 &&
           h.pixel_offset >= FILE_HEADER_SIZE + h.info_size && FILE_HEADER_SIZE + h.info_size <= h.file_size;
}

// The bytes SDL reads of an unencoded file: up to the end of its last row, or of the file.
std::int64_t read_length(const bmp_header& h)
{
    const std::int64_t row = (h.width * h.bits + 31) / 32 * 4;
    return std::min(h.file_size, h.pixel_offset + row * h.height);
}

void put_le32(std::vector<Uint8>& bytes, std::size_t at, std::int64_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<Uint8>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

// What SDL reads of the file, read into copy as if its info header were the 40-byte one: the
// rest of the header left out, the palette and rows moved up to follow, and the fields saying
// where they are and how long the file is made to match. Closes stream; returns a stream over
// copy (which must outlive it), or null when the file cannot be read.
SDL_RWops* with_windows_header(SDL_RWops* stream, const bmp_header& h, std::vector<Uint8>& copy)
{
    const auto head = static_cast<std::size_t>(FILE_HEADER_SIZE + WINDOWS_SIZE);
    const auto left_out = static_cast<std::size_t>(h.info_size - WINDOWS_SIZE);
    copy.resize(static_cast<std::size_t>(read_length(h)) - left_out);
    const auto rest = static_cast<int>(copy.size() - head);
    const bool read = SDL_RWread(stream, copy.data(), 1, static_cast<int>(head)) == static_cast<int>(head) &&
                      SDL_RWseek(stream, static_cast<int>(left_out), RW_SEEK_CUR) >= 0 &&
                      SDL_RWread(stream, copy.data() + head, 1, rest) == rest;
    SDL_RWclose(stream);
    if (!read) {
        return nullptr;
    }
    put_le32(copy, 2, static_cast<std::int64_t>(copy.size()));
    put_le32(copy, 10, h.pixel_offset - static_cast<std::int64_t>(left_out));
    put_le32(copy, FILE_HEADER_SIZE, WINDOWS_SIZE);
    return SDL_RWFromMem(copy.data(), static_cast<int>(copy.size()));
}

// A 32-bit file holds a byte beside its colours (an alpha channel, or filler that is often
// 0xff). SDL 1.2.15 keeps it in the surface it reads, and converts one with the display's own
// masks by copying its words whole: the magenta of a sprite with an alpha channel then no longer
// matches the key. Converting through a view of the same pixels that calls that byte alpha
// drops it, as the compat library does.
SDL_Surface* converted_through_view(SDL_Surface* loaded)
{
    const SDL_PixelFormat* format = loaded->format;
    const Uint32 beside = ~(format->Rmask | format->Gmask | format->Bmask);
    const bool byte_beside = beside == 0xFF000000U || beside == 0xFF0000U || beside == 0xFF00U || beside == 0xFFU;
    if (format->BitsPerPixel != 32 || format->Amask != 0 || !byte_beside) {
        return SDL_DisplayFormat(loaded);
    }
    SDL_Surface* view = SDL_CreateRGBSurfaceFrom(loaded->pixels, loaded->w, loaded->h, 32, loaded->pitch, format->Rmask,
                                                 format->Gmask, format->Bmask, beside);
    if (view == nullptr) {
        return nullptr;
    }
    SDL_SetAlpha(view, 0, SDL_ALPHA_OPAQUE);  // a conversion, not a blend
    SDL_Surface* converted = SDL_DisplayFormat(view);
    SDL_FreeSurface(view);
    return converted;
}

// The program draws its pictures opaque, and a blend is the slower blit. sdl12-compat 1.2.60
// leaves a 32-bit source's alpha flag on the surface it converts (1.2.68 does not), so the
// flag is cleared here whatever the library did.
SDL_Surface* display_format(SDL_Surface* loaded)
{
    SDL_Surface* converted = converted_through_view(loaded);
    if (converted != nullptr && (converted->flags & SDL_SRCALPHA) != 0) {
        SDL_SetAlpha(converted, 0, SDL_ALPHA_OPAQUE);
    }
    return converted;
}

}  // namespace

bool bmp_header_refused(SDL_RWops* stream)
{
    const std::optional<bmp_header> header = header_of(stream);
    if (!header) {
        return false;  // not a BMP file at all, as the loader reports itself
    }
    // The display format the picture is converted to decides how wide it may be.
    const SDL_Surface* display = SDL_GetVideoSurface();
    const int display_bytes = display != nullptr ? display->format->BytesPerPixel : 1;
    return header_rule(*header, display_bytes) != picture_rule::none;
}

SDL_Surface* load_image(std::string filename)  // NOLINT(performance-unnecessary-value-param)
{
    if (not_a_regular_file(filename)) {
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromFile(filename.c_str(), "rb");
    if (stream == nullptr) {
        return nullptr;
    }
    return read_image(stream);
}

SDL_Surface* read_image(SDL_RWops* stream)
{
    if (bmp_header_refused(stream)) {
        SDL_RWclose(stream);
        return nullptr;
    }
    std::vector<Uint8> copy;  // the file with a 40-byte info header, while SDL reads it
    const std::optional<bmp_header> header = header_of(stream);
    if (header && palette_after_long_header(*header)) {
        stream = with_windows_header(stream, *header, copy);
        if (stream == nullptr) {
            return nullptr;
        }
    }
    // The 1 makes the reader close the stream whatever the outcome.
    SDL_Surface* loaded = SDL_LoadBMP_RW(stream, 1);
    std::vector<Uint8>().swap(copy);  // read: freed before the conversion, the larger surface
    if (loaded == nullptr) {
        return nullptr;
    }
    // Converting once here means no blit has to convert pixels frame after frame.
    SDL_Surface* optimized = display_format(loaded);
    SDL_FreeSurface(loaded);
    return optimized;
}

void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination)
{
    SDL_Rect offset{};  // only the position counts: the whole source is copied
    offset.x = static_cast<Sint16>(x);
    offset.y = static_cast<Sint16>(y);
    SDL_UpperBlit(source, nullptr, destination, &offset);
}

SDL_Surface* load_sprite(std::string filename)
{
    SDL_Surface* sprite = load_image(std::move(filename));
    if (sprite != nullptr) {
        key_sprite(sprite);
    }
    return sprite;
}

void key_sprite(SDL_Surface* picture)
{
    SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(picture->format, KEY_RED, KEY_GREEN, KEY_BLUE));
}

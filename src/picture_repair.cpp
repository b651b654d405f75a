#include "picture_repair.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// SDL 1.2.15 reads a palette from right after the first 40 bytes of the info header, where a
// longer one (V4, V5: 108 and 124 bytes) holds its colour masks and colour space, so it draws
// such a picture in wrong colours, its key colour included. Both libraries read the same file
// with the 40-byte header right. (SDL 1.2.15 reads no run-length encoded file at all.)
bool palette_after_long_header(const bmp_header& h)
{
    return h.base_size == WINDOWS_INFO_SIZE && h.info_size > WINDOWS_INFO_SIZE && h.bits <= 8 &&
           h.compression == BI_RGB && h.pixel_offset >= BMP_FILE_HEADER_SIZE + h.info_size &&
           BMP_FILE_HEADER_SIZE + h.info_size <= h.file_size;
}

// SDL2 takes the 64-byte (OS/2 2.x) header's BI_BITFIELDS for that format's own encoding and
// ignores the colour masks, so the compat library draws such a picture with its bit count's
// default masks; SDL 1.2.15 reads the masks right after the first 40 bytes, and both read them
// there from a file with the 40-byte header.
bool masks_in_os2_header(const bmp_header& h)
{
    return h.base_size == WINDOWS_INFO_SIZE && h.info_size == OS2_V2_SIZE && h.compression == BI_BITFIELDS &&
           h.pixel_offset >= BMP_FILE_HEADER_SIZE + h.info_size;
}

// The palette's bytes (or the masks'), and where in the file they start.
struct span {
    std::int64_t at = 0;
    std::int64_t length = 0;
};

span after_windows_header(const bmp_header& h)
{
    if (masks_in_os2_header(h)) {
        return {BMP_FILE_HEADER_SIZE + WINDOWS_INFO_SIZE, 12};
    }
    // A palette follows the whole info header, of at most 2^bits entries of 4 bytes; whatever
    // lies between it and the rows is left out.
    const std::int64_t at = BMP_FILE_HEADER_SIZE + h.info_size;
    return {at, std::min(h.pixel_offset - at, std::int64_t{4} << h.bits)};
}

void put_le32(std::vector<Uint8>& bytes, std::size_t at, std::int64_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<Uint8>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

bool read_at(SDL_RWops* stream, int start, std::int64_t at, Uint8* into, std::int64_t length)
{
    const auto count = static_cast<int>(length);
    return SDL_RWseek(stream, start + static_cast<int>(at), RW_SEEK_SET) >= 0 &&
           SDL_RWread(stream, into, 1, count) == count;
}

// What SDL reads of the file, read into copy as if its info header were the 40-byte one: the
// rest of the header left out, the palette (or masks) and the rows moved up to follow it, and
// the fields saying where they are and how long the file is made to match. Neither a gap
// before the rows nor bytes after them are copied. Closes stream; returns a stream over copy,
// or null when the file cannot be read.
SDL_RWops* with_windows_header(SDL_RWops* stream, const bmp_header& h, std::vector<Uint8>& copy)
{
    const std::int64_t head = BMP_FILE_HEADER_SIZE + WINDOWS_INFO_SIZE;
    const span extra = after_windows_header(h);
    const std::int64_t rows_end = std::min(h.file_size, h.pixel_offset + bmp_row_bytes(h.width, h.bits) * h.height);
    const std::int64_t rows = std::max(std::int64_t{0}, rows_end - h.pixel_offset);
    copy.resize(static_cast<std::size_t>(head + extra.length + rows));
    const int start = SDL_RWtell(stream);
    const bool read = read_at(stream, start, 0, copy.data(), head) &&
                      read_at(stream, start, extra.at, copy.data() + head, extra.length) &&
                      read_at(stream, start, h.pixel_offset, copy.data() + head + extra.length, rows);
    SDL_RWclose(stream);
    if (!read) {
        return nullptr;
    }
    put_le32(copy, 2, static_cast<std::int64_t>(copy.size()));
    put_le32(copy, 10, head + extra.length);
    put_le32(copy, BMP_FILE_HEADER_SIZE, WINDOWS_INFO_SIZE);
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

}  // namespace

SDL_RWops* stream_both_read_alike(SDL_RWops* stream, const bmp_header& h, std::vector<Uint8>& copy)
{
    if (palette_after_long_header(h) || masks_in_os2_header(h)) {
        return with_windows_header(stream, h, copy);
    }
    return stream;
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

#include "images.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "constants.h"

namespace {

// A blit in SDL 1.2 reaches rows through SDL_Rect's Sint16 y: no taller picture can be drawn
// whole. Refusing such sizes up front spares the loader from allocating a surface of up to
// gigabytes for a header that merely claims one.
constexpr std::int64_t MAX_HEIGHT = 32767;

constexpr Uint32 BI_RGB = 0;
constexpr Uint32 BI_RLE8 = 1;
constexpr Uint32 BI_RLE4 = 2;
constexpr Uint32 BI_BITFIELDS = 3;

// SDL 1.2 describes a colour channel by how many of 8 bits it lacks, in a Uint8: a channel mask
// of more bits wraps that count round, and the conversion then shifts by over 200 (undefined
// behaviour, and wrong colours). Its display formats hold 8 bits a channel anyway.
constexpr int MAX_CHANNEL_BITS = 8;

// The bit counts SDL's readers know (1.2.15 refuses 2 itself). For any other, SDL 1.2 makes a
// pixel format up from the count alone: at 23 bits a channel comes out with -1 bits missing,
// and it keeps the count in a Uint8, so 257 becomes 1, a format without a palette, which the
// conversion reads through a null pointer.
constexpr std::array<std::int64_t, 8> KNOWN_BITS = {1, 2, 4, 8, 15, 16, 24, 32};

// A run-length encoded file's rows need not be in it: a few bytes can claim a picture of
// gigabytes, which the loader allocates before it reads a run. Such a picture is refused when
// it is larger than 4096 x 3072 pixels (a 12 MB surface of 1 byte a pixel as read, 48 MB in
// the display format; two of 4096 x 4096 took Debian 13's compat library to 261 MB), or when it is
// larger than the window and claims more pixels than its data could encode: a run of two bytes
// paints at most 255 pixels. Pictures an encoder makes, runs and end-of-line codes, keep within
// that; one the size of the window or smaller is taken whatever its data, as it costs little.
constexpr std::int64_t MAX_RLE_PIXELS = std::int64_t{4096} * 3072;
constexpr std::int64_t RUN_BYTES = 2;
constexpr std::int64_t RUN_PIXELS = 255;
constexpr std::int64_t WINDOW_PIXELS = std::int64_t{SCREEN_WIDTH} * SCREEN_HEIGHT;

// SDL 1.2 keeps a surface's row length in bytes (pitch) in a Uint16, so no picture wider than
// this fits the display format it is converted to (nor SDL_Rect's Sint16 x, for 1-byte pixels).
std::int64_t max_width()
{
    const SDL_Surface* display = SDL_GetVideoSurface();
    const int bytes = display != nullptr ? display->format->BytesPerPixel : 1;
    return bytes > 1 ? 65535 / bytes : 32767;
}

std::uint32_t little_endian(const Uint8* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

constexpr std::int64_t FILE_HEADER_SIZE = 14;
constexpr std::int64_t OS2_CORE_SIZE = 12;  // the OS/2 core header: 16-bit unsigned sizes
constexpr std::int64_t WINDOWS_SIZE = 40;   // the Windows header, which V4 and V5 extend

// What the rules read of a BMP file's headers, by name rather than by byte offset.
struct bmp_header {
    std::int64_t file_size = 0;     // the bytes the stream really holds (bfSize is not trusted)
    std::int64_t pixel_offset = 0;  // where the rows start
    std::int64_t info_size = 0;     // as the info header states it: 12, 40, 108, 124...
    std::int64_t base_size = 0;     // what every header of its kind begins with: 12 or 40 bytes
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, whichever way they are stored
    bool top_down = false;    // a negative height in a Windows header
    std::int64_t bits = 0;
    Uint32 compression = BI_RGB;  // the OS/2 header has no such field: its rows are unencoded
    // The four words after the base header, where SDL reads colour masks, and how many of them
    // the file holds whole.
    std::array<std::uint32_t, 4> masks{};
    int masks_held = 0;
};

// Reads the headers and leaves the stream where it was; nothing for a file not begun by "BM".
std::optional<bmp_header> read_bmp_header(SDL_RWops* stream)
{
    const int start = SDL_RWtell(stream);
    // The 14-byte file header, the 40 bytes a Windows header begins with, and the four masks.
    std::array<Uint8, 70> h{};
    const int got = SDL_RWread(stream, h.data(), 1, static_cast<int>(h.size()));
    bmp_header header;
    header.file_size = static_cast<std::int64_t>(SDL_RWseek(stream, 0, RW_SEEK_END)) - start;
    SDL_RWseek(stream, start, RW_SEEK_SET);
    if (got < 2 || h[0] != 'B' || h[1] != 'M') {
        return std::nullopt;
    }
    header.pixel_offset = little_endian(&h[10], 4);
    header.info_size = little_endian(&h[14], 4);
    if (got >= 18 && header.info_size == OS2_CORE_SIZE) {
        header.base_size = OS2_CORE_SIZE;
        header.width = little_endian(&h[18], 2);
        header.height = little_endian(&h[20], 2);
        header.bits = little_endian(&h[24], 2);
    } else {
        header.base_size = WINDOWS_SIZE;
        header.width = static_cast<std::int32_t>(little_endian(&h[18], 4));
        const auto height = static_cast<std::int32_t>(little_endian(&h[22], 4));
        header.top_down = height < 0;
        header.height = header.top_down ? -std::int64_t{height} : height;
        header.bits = little_endian(&h[28], 2);
        header.compression = little_endian(&h[30], 4);
    }
    const auto at = static_cast<int>(FILE_HEADER_SIZE + header.base_size);
    for (int& held = header.masks_held; held < 4 && at + 4 * held + 4 <= got; ++held) {
        header.masks.at(held) = little_endian(&h.at(at + 4 * held), 4);
    }
    return header;
}

}  // namespace

bool bmp_header_refused(SDL_RWops* stream)
{
    const std::optional<bmp_header> header = read_bmp_header(stream);
    if (!header) {
        return false;  // not a BMP file at all, as the loader reports itself
    }
    const bmp_header& h = *header;
    // The loader does not notice a header cut short and goes on with whatever its variables
    // held, so a file must hold the whole base header it names.
    if (h.file_size < FILE_HEADER_SIZE + h.base_size) {
        return true;
    }
    if (h.width < 0 || h.width > max_width() || h.height > MAX_HEIGHT ||
        std::find(KNOWN_BITS.begin(), KNOWN_BITS.end(), h.bits) == KNOWN_BITS.end()) {
        return true;
    }
    // The colour masks are read from BI_BITFIELDS files, and by SDL 1.2.15 also from a 15, 16
    // or 32-bit unencoded file whose rows do not start right after its own info header (from
    // the gap). SDL2 reads an alpha mask too from a BI_BITFIELDS file whose header has room
    // for one (a V3 header of 56 bytes or larger).
    const bool masks_from_gap = h.compression == BI_RGB && h.pixel_offset != FILE_HEADER_SIZE + h.info_size &&
                                (h.bits == 15 || h.bits == 16 || h.bits == 32);
    if (h.compression == BI_BITFIELDS || masks_from_gap) {
        const int masks = h.compression == BI_BITFIELDS && h.info_size >= 56 ? 4 : 3;
        // A mask the file ends inside is read with whatever the reader's variable held.
        if (h.masks_held < masks) {
            return true;
        }
        if (std::any_of(h.masks.begin(), h.masks.begin() + masks,
                        [](std::uint32_t mask) { return std::popcount(mask) > MAX_CHANNEL_BITS; })) {
            return true;
        }
    }
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
        // RLE8 is defined for 8-bit pictures and RLE4 for 4-bit ones. SDL2 2.26 reads runs at
        // any other bit count too, into a surface of that count: at 32 bits 4 bytes a pixel,
        // which the pixel limits below do not count (two 4096 x 4096 pictures: 278 MB).
        if (h.bits != (h.compression == BI_RLE8 ? 8 : 4)) {
            return true;
        }
        const std::int64_t pixels = h.width * h.height;
        const std::int64_t data = h.file_size > h.pixel_offset ? h.file_size - h.pixel_offset : 0;
        return pixels > MAX_RLE_PIXELS || (pixels > WINDOW_PIXELS && pixels * RUN_BYTES > data * RUN_PIXELS);
    }
    if (h.width == 0 || h.height == 0) {
        return false;
    }
    // Rows are padded to 4 bytes; the last row's padding is not insisted on.
    const std::int64_t row = (h.width * h.bits + 31) / 32 * 4;
    return h.pixel_offset + row * (h.height - 1) + (h.width * h.bits + 7) / 8 > h.file_size;
}

SDL_Surface* load_image(std::string filename)  // NOLINT(performance-unnecessary-value-param)
{
    // Opening a FIFO with no writer would block for ever; a device or a directory is no
    // picture either. Only regular files (or links to them) are opened.
    std::error_code error;
    if (!std::filesystem::is_regular_file(filename, error)) {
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
    // The 1 makes the reader close the stream whatever the outcome.
    SDL_Surface* loaded = SDL_LoadBMP_RW(stream, 1);
    if (loaded == nullptr) {
        return nullptr;
    }
    // Converting once here means no blit has to convert pixels frame after frame.
    SDL_Surface* optimized = SDL_DisplayFormat(loaded);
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

#include "picture_rules.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "constants.h"

namespace {

// A blit in SDL 1.2 reaches rows through SDL_Rect's Sint16 y: no taller picture can be drawn
// whole. Refusing such sizes up front spares the loader from allocating a surface of up to
// gigabytes for a header that merely claims one.
constexpr std::int64_t MAX_HEIGHT = 32767;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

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
// the display format; what two larger ones took: docs/measurements.md, "Memory"), or when it
// is larger than the window and claims more pixels than its data could encode: a run of two
// bytes paints at most 255 pixels. Pictures an encoder makes, runs and end-of-line codes, keep
// within that; one the size of the window or smaller is taken whatever its data, as it costs
// little.
constexpr std::int64_t MAX_RLE_PIXELS = std::int64_t{4096} * 3072;
constexpr std::int64_t RUN_BYTES = 2;
constexpr std::int64_t RUN_PIXELS = 255;
constexpr std::int64_t WINDOW_PIXELS = std::int64_t{SCREEN_WIDTH} * SCREEN_HEIGHT;

constexpr std::int64_t FILE_HEADER_SIZE = 14;
constexpr std::int64_t OS2_CORE_SIZE = 12;  // the OS/2 core header: 16-bit unsigned sizes
constexpr std::int64_t WINDOWS_SIZE = 40;   // the Windows header, which V4 and V5 extend

// SDL 1.2 keeps a surface's row length in bytes (pitch) in a Uint16, so no picture wider than
// this fits the display format it is converted to (nor SDL_Rect's Sint16 x, for 1-byte pixels).
std::int64_t max_width(int display_bytes)
{
    return display_bytes > 1 ? 65535 / display_bytes : 32767;
}

std::uint32_t little_endian(const std::uint8_t* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

bool is_rle(const bmp_header& h)
{
    return h.compression == BI_RLE8 || h.compression == BI_RLE4;
}

}  // namespace

std::optional<bmp_header> read_bmp_header(const std::uint8_t* bytes, std::size_t count, std::int64_t file_size)
{
    std::array<std::uint8_t, BMP_HEADER_BYTES> h{};
    std::copy_n(bytes, std::min(count, h.size()), h.begin());
    const auto got = static_cast<int>(std::min(count, h.size()));
    bmp_header header;
    header.file_size = file_size;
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

bool not_a_regular_file(const std::string& path)
{
    // Opening a FIFO with no writer would block for ever; a device or a directory is no
    // picture either. Only regular files (or links to them) are opened.
    std::error_code error;
    return !std::filesystem::is_regular_file(path, error);
}

bool size_undrawable(const bmp_header& h, int display_bytes)
{
    return h.width < 0 || h.width > max_width(display_bytes) || h.height > MAX_HEIGHT;
}

bool header_cut_short(const bmp_header& h)
{
    // The loader does not notice a header cut short and goes on with whatever its variables
    // held, so a file must hold the whole base header it names.
    return h.file_size < FILE_HEADER_SIZE + h.base_size;
}

bool bit_count_unknown(const bmp_header& h)
{
    return std::find(KNOWN_BITS.begin(), KNOWN_BITS.end(), h.bits) == KNOWN_BITS.end();
}

bool colour_mask_unfit(const bmp_header& h)
{
    // The colour masks are read from BI_BITFIELDS files, and by SDL 1.2.15 also from a 15, 16
    // or 32-bit unencoded file whose rows do not start right after its own info header (from
    // the gap). SDL2 reads an alpha mask too from a BI_BITFIELDS file whose header has room
    // for one (a V3 header of 56 bytes or larger).
    const bool masks_from_gap = h.compression == BI_RGB && h.pixel_offset != FILE_HEADER_SIZE + h.info_size &&
                                (h.bits == 15 || h.bits == 16 || h.bits == 32);
    if (h.compression != BI_BITFIELDS && !masks_from_gap) {
        return false;
    }
    const int masks = h.compression == BI_BITFIELDS && h.info_size >= 56 ? 4 : 3;
    // A mask the file ends inside is read with whatever the reader's variable held.
    const auto too_wide = [](std::uint32_t mask) { return std::popcount(mask) > MAX_CHANNEL_BITS; };
    return h.masks_held < masks || std::any_of(h.masks.begin(), h.masks.begin() + masks, too_wide);
}

bool rows_missing(const bmp_header& h)
{
    // Run-length encoded rows are judged by rule 7; a picture without pixels needs no rows.
    if (is_rle(h) || h.width == 0 || h.height == 0) {
        return false;
    }
    // Rows are padded to 4 bytes; the last row's padding is not insisted on.
    const std::int64_t row = (h.width * h.bits + 31) / 32 * 4;
    return h.pixel_offset + row * (h.height - 1) + (h.width * h.bits + 7) / 8 > h.file_size;
}

bool run_length_unfit(const bmp_header& h)
{
    if (!is_rle(h)) {
        return false;
    }
    // RLE8 is defined for 8-bit pictures and RLE4 for 4-bit ones. SDL2 2.26 reads runs at any
    // other bit count too, into a surface of that count: at 32 bits 4 bytes a pixel, which the
    // pixel limits below do not count.
    if (h.bits != (h.compression == BI_RLE8 ? 8 : 4)) {
        return true;
    }
    const std::int64_t pixels = h.width * h.height;
    const std::int64_t data = h.file_size > h.pixel_offset ? h.file_size - h.pixel_offset : 0;
    return pixels > MAX_RLE_PIXELS || (pixels > WINDOW_PIXELS && pixels * RUN_BYTES > data * RUN_PIXELS);
}

picture_rule header_rule(const bmp_header& h, int display_bytes)
{
    if (size_undrawable(h, display_bytes)) {
        return picture_rule::size;
    }
    if (header_cut_short(h)) {
        return picture_rule::header_cut_short;
    }
    if (bit_count_unknown(h)) {
        return picture_rule::bit_count;
    }
    if (colour_mask_unfit(h)) {
        return picture_rule::colour_mask;
    }
    if (rows_missing(h)) {
        return picture_rule::rows_missing;
    }
    if (run_length_unfit(h)) {
        return picture_rule::run_length;
    }
    return picture_rule::none;
}

picture_rule picture_file_rule(const std::string& path, int display_bytes)
{
    if (not_a_regular_file(path)) {
        return picture_rule::not_a_regular_file;
    }
    std::ifstream file(path, std::ios::binary);
    std::array<char, BMP_HEADER_BYTES> bytes{};
    file.read(bytes.data(), bytes.size());
    const std::streamsize got = file.gcount();
    file.clear();
    file.seekg(0, std::ios::end);
    const std::int64_t size = file ? static_cast<std::int64_t>(file.tellg()) : 0;
    const std::optional<bmp_header> header =
        read_bmp_header(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(got), size);
    // Not a BMP file at all (or unreadable): SDL's loader refuses it itself.
    return header ? header_rule(*header, display_bytes) : picture_rule::none;
}

bool picture_is_bmp(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<char, 2> magic{};
    return file.read(magic.data(), magic.size()) && magic[0] == 'B' && magic[1] == 'M';
}

const char* picture_rule_text(picture_rule rule)
{
    switch (rule) {
    case picture_rule::none: return "";
    case picture_rule::not_a_regular_file: return "not a regular file";
    case picture_rule::size: return "a size SDL 1.2 could not draw";
    case picture_rule::header_cut_short: return "an info header cut short";
    case picture_rule::bit_count: return "a bit count other than 1, 2, 4, 8, 15, 16, 24 or 32";
    case picture_rule::colour_mask: return "a colour mask of more than 8 bits, or one the file ends inside";
    case picture_rule::rows_missing: return "rows the file does not hold";
    case picture_rule::run_length: return "a run-length encoded picture too large for its encoding or its data";
    }
    return "";
}

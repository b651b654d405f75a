#include "picture_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "constants.h"

namespace {

// A blit in SDL 1.2 reaches rows through SDL_Rect's Sint16 y: no taller picture can be drawn
// whole. Refusing such sizes up front spares the loader from allocating a surface of up to
// gigabytes for a header that merely claims one.
constexpr std::int64_t MAX_HEIGHT = 32767;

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
constexpr std::int64_t MAX_RLE_WIDTH = 4096;
constexpr std::int64_t MAX_RLE_HEIGHT = 3072;
constexpr std::int64_t MAX_RLE_PIXELS = MAX_RLE_WIDTH * MAX_RLE_HEIGHT;
constexpr std::int64_t RUN_BYTES = 2;
constexpr std::int64_t RUN_PIXELS = 255;
constexpr std::int64_t WINDOW_PIXELS = std::int64_t{SCREEN_WIDTH} * SCREEN_HEIGHT;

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

#ifdef _WIN32
constexpr int OPEN_FLAGS = O_RDONLY | O_BINARY;  // no FIFO can stand in a picture's place there
#else
// Non-blocking: opening a FIFO with no writer would wait for one for ever. No controlling
// terminal from a device, nothing inherited by a child.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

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
        header.base_size = WINDOWS_INFO_SIZE;
        header.width = static_cast<std::int32_t>(little_endian(&h[18], 4));
        const auto height = static_cast<std::int32_t>(little_endian(&h[22], 4));
        header.top_down = height < 0;
        header.height = header.top_down ? -std::int64_t{height} : height;
        header.bits = little_endian(&h[28], 2);
        header.compression = little_endian(&h[30], 4);
    }
    const auto at = static_cast<int>(BMP_FILE_HEADER_SIZE + header.base_size);
    for (int& held = header.masks_held; held < 4 && at + 4 * held + 4 <= got; ++held) {
        header.masks.at(held) = little_endian(&h.at(at + 4 * held), 4);
    }
    return header;
}

bool not_a_regular_file(int fd)
{
    // A FIFO, a device or a directory is no picture: only a regular file is read. Asked of the
    // open descriptor, so the answer holds for what is read, whatever the path names by then.
    struct stat about = {};
    return fstat(fd, &about) != 0 || !S_ISREG(about.st_mode);
}

bool size_undrawable(const bmp_header& h, int display_bytes)
{
    return h.width < 0 || h.width > max_width(display_bytes) || h.height > MAX_HEIGHT;
}

bool header_cut_short(const bmp_header& h)
{
    // The loader does not notice a header cut short and goes on with whatever its variables
    // held, so a file must hold the whole base header it names.
    return h.file_size < BMP_FILE_HEADER_SIZE + h.base_size;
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
    const bool masks_from_gap = h.compression == BI_RGB && h.pixel_offset != BMP_FILE_HEADER_SIZE + h.info_size &&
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
    // Run-length encoded rows are judged by their own rule; a picture without pixels needs no rows.
    if (is_rle(h) || h.width == 0 || h.height == 0) {
        return false;
    }
    // Rows are padded to 4 bytes. Both libraries read a row of 8 bits a pixel or more whole,
    // its padding included, and refuse a file whose last row lacks it; rows of 1, 2 or 4 bits
    // they read a byte at a time, so there the last row's padding is not needed.
    const std::int64_t row = bmp_row_bytes(h.width, h.bits);
    const std::int64_t last = h.bits >= 8 ? row : (h.width * h.bits + 7) / 8;
    return h.pixel_offset + row * (h.height - 1) + last > h.file_size;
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

namespace {

const std::string& run_length_text()
{
    static const std::string text =
        "a run-length encoded picture at a bit count its encoding is not for, larger than " +
        std::to_string(MAX_RLE_WIDTH) + " x " + std::to_string(MAX_RLE_HEIGHT) + " pixels, or larger than " +
        std::to_string(SCREEN_WIDTH) + " x " + std::to_string(SCREEN_HEIGHT) +
        " with less data than its runs need: save it uncompressed (ImageMagick: -compress none)";
    return text;
}

// Every rule: its number and statement on the page, the function applying it, and (for the
// header rules) how it is asked. In the page's order, which is the order they are applied in.
struct rule_entry {
    picture_rule rule;
    int number;
    const char* function;
    const char* (*text)();
    bool (*refuses)(const bmp_header& h, int display_bytes);  // null for not_a_regular_file (asked of the file)
};

constexpr std::array<rule_entry, 7> RULES = {{
    {picture_rule::not_a_regular_file, 1, "not_a_regular_file", [] { return "a path that is not a regular file"; },
     nullptr},
    {picture_rule::size, 2, "size_undrawable", [] { return "a size SDL 1.2 could not draw"; },
     [](const bmp_header& h, int display_bytes) { return size_undrawable(h, display_bytes); }},
    {picture_rule::header_cut_short, 3, "header_cut_short", [] { return "an info header cut short"; },
     [](const bmp_header& h, int) { return header_cut_short(h); }},
    {picture_rule::bit_count, 4, "bit_count_unknown",
     [] { return "a bit count other than 1, 2, 4, 8, 15, 16, 24 or 32"; },
     [](const bmp_header& h, int) { return bit_count_unknown(h); }},
    {picture_rule::colour_mask, 5, "colour_mask_unfit",
     [] { return "a colour mask of more than 8 bits, or one the file ends inside"; },
     [](const bmp_header& h, int) { return colour_mask_unfit(h); }},
    {picture_rule::rows_missing, 6, "rows_missing", [] { return "unencoded rows the file does not hold"; },
     [](const bmp_header& h, int) { return rows_missing(h); }},
    {picture_rule::run_length, 7, "run_length_unfit", [] { return run_length_text().c_str(); },
     [](const bmp_header& h, int) { return run_length_unfit(h); }},
}};

const rule_entry* entry_of(picture_rule rule)
{
    const auto* found =
        std::find_if(RULES.begin(), RULES.end(), [rule](const rule_entry& e) { return e.rule == rule; });
    return found != RULES.end() ? found : nullptr;
}

}  // namespace

picture_rule header_rule(const bmp_header& h, int display_bytes)
{
    for (const rule_entry& entry : RULES) {
        if (entry.refuses != nullptr && entry.refuses(h, display_bytes)) {
            return entry.rule;
        }
    }
    return picture_rule::none;
}

int picture_rule_number(picture_rule rule)
{
    const rule_entry* entry = entry_of(rule);
    return entry != nullptr ? entry->number : 0;
}

const char* picture_rule_function(picture_rule rule)
{
    const rule_entry* entry = entry_of(rule);
    return entry != nullptr ? entry->function : "";
}

const char* picture_rule_text(picture_rule rule)
{
    const rule_entry* entry = entry_of(rule);
    return entry != nullptr ? entry->text() : "";
}

const char* bmp_encoding_name(std::uint32_t compression)
{
    switch (compression) {
    case BI_RGB: return "BI_RGB";
    case BI_RLE8: return "RLE8";
    case BI_RLE4: return "RLE4";
    case BI_BITFIELDS: return "BI_BITFIELDS";
    default: return "";
    }
}

picture_check check_picture(int fd, int display_bytes)
{
    picture_check check;
    if (not_a_regular_file(fd)) {
        check.verdict = picture_verdict::refused;
        check.rule = picture_rule::not_a_regular_file;
        return check;
    }
    struct stat about = {};
    std::array<std::uint8_t, BMP_HEADER_BYTES> bytes{};
    const long long got =
        fstat(fd, &about) == 0 && lseek(fd, 0, SEEK_SET) == 0 ? read_fully(fd, bytes.data(), bytes.size()) : -1;
    if (got < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        check.verdict = picture_verdict::unreadable;
        check.error = errno;
        return check;
    }
    check.header =
        read_bmp_header(bytes.data(), static_cast<std::size_t>(got), static_cast<std::int64_t>(about.st_size));
    if (!check.header) {
        check.verdict = picture_verdict::not_a_bmp;
        return check;
    }
    check.rule = header_rule(*check.header, display_bytes);
    check.verdict = check.rule == picture_rule::none ? picture_verdict::taken : picture_verdict::refused;
    return check;
}

long long read_fully(int fd, void* into, std::size_t wanted)
{
    std::size_t got = 0;
    while (got < wanted) {
        const auto n = read(fd, static_cast<char*>(into) + got, static_cast<unsigned>(wanted - got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<long long>(got);
}

opened_picture open_picture(const std::string& path, int display_bytes)
{
    opened_picture opened;
    const int fd = open(path.c_str(), OPEN_FLAGS);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (fd < 0) {
        // Nothing there (or a link to nothing, or a link loop): no regular file, as the page
        // counts it. Anything else, a file the user may not read among them, is unreadable.
        const int error = errno;
        const bool nothing = error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
        // Windows will not open a folder at all (EACCES): a folder is still no regular file.
        struct stat about = {};
        const bool not_a_file = !nothing && stat(path.c_str(), &about) == 0 && !S_ISREG(about.st_mode);
        const bool refused = nothing || not_a_file;
        opened.check.verdict = refused ? picture_verdict::refused : picture_verdict::unreadable;
        opened.check.rule = refused ? picture_rule::not_a_regular_file : picture_rule::none;
        opened.check.error = refused ? 0 : error;
        return opened;
    }
    opened.check = check_picture(fd, display_bytes);
    if (opened.check.verdict == picture_verdict::taken) {
        opened.fd = fd;
    } else {
        close(fd);
    }
    return opened;
}

std::string picture_reason(const std::string& shown, const picture_check& check, const std::string& limits_page)
{
    switch (check.verdict) {
    case picture_verdict::taken: return "";
    case picture_verdict::unreadable:
        return shown + " is unreadable (" + std::strerror(check.error) +  // NOLINT(concurrency-mt-unsafe)
               "): the program must be able to read it";
    case picture_verdict::not_a_bmp: return shown + " is not a BMP file: the program reads BMP pictures only";
    case picture_verdict::refused:
        return shown + " is refused by rule " + std::to_string(picture_rule_number(check.rule)) + " in " + limits_page +
               ": " + picture_rule_text(check.rule);
    }
    return "";
}

picture_rule picture_file_rule(const std::string& path, int display_bytes)
{
    const opened_picture opened = open_picture(path, display_bytes);
    if (opened.fd >= 0) {
        close(opened.fd);
    }
    return opened.check.rule;
}

bool picture_is_bmp(const std::string& path)
{
    const opened_picture opened = open_picture(path, 1);
    if (opened.fd >= 0) {
        close(opened.fd);
    }
    return opened.check.header.has_value();
}

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The rules by which the program refuses a picture before SDL reads it, numbered as
// docs/limits.md ("Pictures the program refuses") numbers them, one function each. Plain C++:
// the program applies them to a stream through bmp_header_refused (images.h), the sprites
// command to a file by path.
enum class picture_rule : std::uint8_t {
    none = 0,            // taken (or not a BMP at all: see picture_is_bmp)
    not_a_regular_file,  // 1
    size,                // 2
    header_cut_short,    // 3
    bit_count,           // 4
    colour_mask,         // 5
    rows_missing,        // 6
    run_length,          // 7
};

// What the rules read of a BMP file's headers, by name rather than by byte offset.
struct bmp_header {
    std::int64_t file_size = 0;     // the bytes the file really holds (bfSize is not trusted)
    std::int64_t pixel_offset = 0;  // where the rows start
    std::int64_t info_size = 0;     // as the info header states it: 12, 40, 108, 124...
    std::int64_t base_size = 0;     // what every header of its kind begins with: 12 or 40 bytes
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, whichever way they are stored
    bool top_down = false;    // a negative height in a Windows header
    std::int64_t bits = 0;
    std::uint32_t compression = 0;  // BI_RGB for the OS/2 header, which has no such field
    // The four words after the base header, where SDL reads colour masks, and how many of them
    // the file holds whole.
    std::array<std::uint32_t, 4> masks{};
    int masks_held = 0;
};

// How many bytes of a file's start the rules read: the 14-byte file header, the 40 bytes a
// Windows header begins with, and the four masks after them.
constexpr std::size_t BMP_HEADER_BYTES = 70;

// The headers from the first `count` bytes of a file (at most BMP_HEADER_BYTES are read) of
// file_size bytes; nothing for a file not begun by "BM". Fields the bytes do not reach are 0.
std::optional<bmp_header> read_bmp_header(const std::uint8_t* bytes, std::size_t count, std::int64_t file_size);

// Rule 1: not a regular file, or a link (through any chain of links) to one.
bool not_a_regular_file(const std::string& path);
// Rule 2: a size SDL 1.2 could not draw, for a display of display_bytes bytes a pixel.
bool size_undrawable(const bmp_header& h, int display_bytes);
// Rule 3: the file ends inside the base info header it names.
bool header_cut_short(const bmp_header& h);
// Rule 4: a bit count SDL's readers do not know.
bool bit_count_unknown(const bmp_header& h);
// Rule 5: a colour mask SDL reads that is wider than 8 bits, or that the file ends inside.
bool colour_mask_unfit(const bmp_header& h);
// Rule 6: unencoded rows the file does not hold.
bool rows_missing(const bmp_header& h);
// Rule 7: a run-length encoded picture at the wrong bit count, too large, or claiming more
// pixels than its data could encode.
bool run_length_unfit(const bmp_header& h);

// The first of the header rules (2 to 7, in the page's order) that refuses h; none if none does.
picture_rule header_rule(const bmp_header& h, int display_bytes);

// Rule 1, then the header rules, for a file by path, read with the standard library.
// display_bytes: bytes a pixel of the display format the picture is converted to
// (4 for the program's 32-bit window).
picture_rule picture_file_rule(const std::string& path, int display_bytes);

// True when the file begins like a BMP file ("BM"); false for anything else (or unreadable).
bool picture_is_bmp(const std::string& path);

// One short phrase for the rule, for the commands that say why, e.g.
// "a colour mask of more than 8 bits, or one the file ends inside". "" for none.
const char* picture_rule_text(picture_rule rule);

// The rule's number on the page (1..7; 0 for none).
constexpr int picture_rule_number(picture_rule rule)
{
    return static_cast<int>(rule);
}

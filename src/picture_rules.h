#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The BMP format as the program knows it, and the rules by which it refuses a picture before
// SDL reads it (docs/limits.md, "Pictures the program refuses", one function a rule). Plain
// C++, no SDL: the program applies them through load_image and read_image (images.h), the
// sprites command to the files it checks.

// --- the format -------------------------------------------------------------------------------

constexpr std::int64_t BMP_FILE_HEADER_SIZE = 14;  // "BM", the file's size, the pixel offset
constexpr std::int64_t OS2_CORE_SIZE = 12;         // the OS/2 core header: 16-bit unsigned sizes
constexpr std::int64_t WINDOWS_INFO_SIZE = 40;     // the Windows header, which V4 and V5 extend
constexpr std::int64_t OS2_V2_SIZE = 64;           // the OS/2 2.x header, a Windows one extended

// The encodings (biCompression) the program meets.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

// "RLE8", "RLE4", "BI_BITFIELDS", "BI_RGB"; "" for any other value.
const char* bmp_encoding_name(std::uint32_t compression);

// The bytes of one stored row: the pixels padded to a multiple of 4 bytes.
constexpr std::int64_t bmp_row_bytes(std::int64_t width, std::int64_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

// What the program reads of a BMP file's headers, by name rather than by byte offset.
struct bmp_header {
    std::int64_t file_size = 0;     // the bytes the file really holds (bfSize is not trusted)
    std::int64_t pixel_offset = 0;  // where the rows start
    std::int64_t info_size = 0;     // as the info header states it: 12, 40, 64, 108, 124...
    std::int64_t base_size = 0;     // what every header of its kind begins with: 12 or 40 bytes
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, whichever way they are stored
    bool top_down = false;    // a negative height in a Windows header
    std::int64_t bits = 0;
    std::uint32_t compression = BI_RGB;  // BI_RGB for the OS/2 core header, which has no such field
    // The four words after the base header, where SDL reads colour masks (or a palette starts),
    // and how many of them the file holds whole.
    std::array<std::uint32_t, 4> masks{};
    int masks_held = 0;
};

// How many bytes of a file's start the header reader reads: the 14-byte file header, the 40
// bytes a Windows header begins with, and the four masks after them.
constexpr std::size_t BMP_HEADER_BYTES = 70;

// The one header reader: the headers from the first `count` bytes of a file (at most
// BMP_HEADER_BYTES are read) of file_size bytes; nothing for a file not begun by "BM". Fields
// the bytes do not reach are 0.
std::optional<bmp_header> read_bmp_header(const std::uint8_t* bytes, std::size_t count, std::int64_t file_size);

// --- the rules --------------------------------------------------------------------------------

// The rules by name. Their numbers are the page's, kept with each rule as data
// (picture_rule_number), so the order here means nothing and a new rule renumbers nothing.
enum class picture_rule : std::uint8_t {
    none,  // taken (or not a BMP file at all: see picture_check)
    not_a_regular_file,
    size,
    header_cut_short,
    bit_count,
    colour_mask,
    rows_missing,
    run_length,
};

// Not a regular file: what is open on fd (a path's links, through any chain of them, were
// followed when it was opened) is a folder, a FIFO, a device or a socket.
bool not_a_regular_file(int fd);
// A size SDL 1.2 could not draw, for a display of display_bytes bytes a pixel.
bool size_undrawable(const bmp_header& h, int display_bytes);
// The file ends inside the base info header it names.
bool header_cut_short(const bmp_header& h);
// A bit count SDL's readers do not know.
bool bit_count_unknown(const bmp_header& h);
// A colour mask SDL reads that is wider than 8 bits, or that the file ends inside.
bool colour_mask_unfit(const bmp_header& h);
// Unencoded rows the file does not hold, as both libraries read them.
bool rows_missing(const bmp_header& h);
// A run-length encoded picture at the wrong bit count, too large, or claiming more pixels
// than its data could encode.
bool run_length_unfit(const bmp_header& h);

// The first of the header rules (every rule but not_a_regular_file, in the page's order) that
// refuses h; none if none does.
picture_rule header_rule(const bmp_header& h, int display_bytes);

// The rule's number on the page (0 for none).
int picture_rule_number(picture_rule rule);
// The name of the function that applies it, as the page names it ("" for none).
const char* picture_rule_function(picture_rule rule);
// One phrase for the rule, beginning as the page's statement of it does, for the commands that
// say why, e.g. "a colour mask of more than 8 bits, or one the file ends inside". "" for none.
const char* picture_rule_text(picture_rule rule);

// --- a picture file, opened once ---------------------------------------------------------------

enum class picture_verdict : std::uint8_t {
    taken,       // a BMP file the rules take, for SDL's loader to read
    unreadable,  // it could not be opened or read (error says why)
    not_a_bmp,   // it does not begin like a BMP file ("BM")
    refused,     // a rule refuses it (rule says which)
};

struct picture_check {
    picture_verdict verdict = picture_verdict::taken;
    picture_rule rule = picture_rule::none;
    int error = 0;                     // the errno of an unreadable file
    std::optional<bmp_header> header;  // as read, for a BMP file
};

// The rules for the file open on fd, read-only: not_a_regular_file by fstat (so what is checked
// is what was opened, whatever the path names since), then the header, read once from the
// start, and the header rules. Leaves fd at the file's start.
picture_check check_picture(int fd, int display_bytes);

// Opens path once, read-only and non-blocking (a FIFO put in a picture's place cannot hang
// the open), and checks it as check_picture does; a path that names nothing is refused as not a
// regular file.
// fd is the open file, at its start, for the caller to read and close when the verdict is
// taken; -1 otherwise (nothing is left open).
struct opened_picture {
    int fd = -1;
    picture_check check;
};
opened_picture open_picture(const std::string& path, int display_bytes);

// Reads up to wanted bytes from fd into into, past short reads and interruptions: the bytes
// read (fewer only at the file's end), or -1 with errno set.
long long read_fully(int fd, void* into, std::size_t wanted);

// The one line the commands give for a picture they do not take, naming the file as shown and
// the page of the rules (limits.md, where they are): "obrazek.bmp is unreadable (Permission
// denied): ...", "... is not a BMP file: ...", "... is refused by rule 7 in PAGE: " and the rule's
// text. "" when it is taken.
std::string picture_reason(const std::string& shown, const picture_check& check, const std::string& limits_page);

// Every rule, for a file by path (opened as open_picture opens it, and closed).
// display_bytes: bytes a pixel of the display format the picture is converted to (4 for the
// program's 32-bit window). none for a file that is not a BMP file or cannot be read.
picture_rule picture_file_rule(const std::string& path, int display_bytes);

// True when the file begins like a BMP file ("BM"); false for anything else (or unreadable).
bool picture_is_bmp(const std::string& path);

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "images.h"
#include "picture_rules.h"
#include "sdl_fixture.h"

namespace {

constexpr Uint32 BACKDROP = 0x102030;

// A distinct colour for every pixel of a small source, so a blit's offset shows.
Uint32 source_colour(int x, int y)
{
    return 0x800000U | static_cast<Uint32>(x) << 8 | static_cast<Uint32>(y);
}

// A folder of this run's own in the system's temporary one, removed at exit: fixed names straight
// in /tmp would meet another user's files there, or another run's.
const std::string& temp_dir()
{
    struct Folder {
        std::string path;
        explicit Folder(std::string made) : path(std::move(made)) {}
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder([] {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path path =
                std::filesystem::path(::testing::TempDir()) / ("sprites-unit-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(path, error)) {
                return path.string() + "/";
            }
        }
        ADD_FAILURE() << "no folder of its own in " << ::testing::TempDir();
        return ::testing::TempDir();
    }());
    return folder.path;
}

std::string temp_bmp(const char* name, SDL_Surface* s)
{
    std::string path = temp_dir() + name;
    EXPECT_EQ(SDL_SaveBMP(s, path.c_str()), 0) << SDL_GetError();
    return path;
}

constexpr Uint32 BI_RGB = 0;
constexpr Uint32 BI_RLE8 = 1;
constexpr Uint32 BI_RLE4 = 2;
constexpr Uint32 BI_BITFIELDS = 3;
constexpr Uint32 OS2_CORE = 12;  // the OS/2 header's size: 16-bit width and height
constexpr Uint32 V4 = 108;
constexpr Uint32 V5 = 124;

// A BMP file whose info header (header_size bytes: 40, or the OS/2, V4 or V5 size) is cut to
// info_bytes, and whose pixel rows start at offset and take pixel_bytes.
std::vector<Uint8> bmp_file(int width, int height, int bits, int info_bytes, std::size_t pixel_bytes, Uint32 offset,
                            Uint32 compression = BI_RGB, Uint32 header_size = 40)
{
    std::vector<Uint8> file;
    auto put = [&file](Uint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file.push_back(static_cast<Uint8>(value >> (8 * i)));
        }
    };
    file.push_back('B');
    file.push_back('M');
    put(static_cast<Uint32>(14 + info_bytes + pixel_bytes), 4);
    put(0, 4);
    put(offset, 4);
    put(header_size, 4);
    const int size_bytes = header_size == OS2_CORE ? 2 : 4;
    put(static_cast<Uint32>(width), size_bytes);
    put(static_cast<Uint32>(height), size_bytes);
    put(1, 2);
    put(static_cast<Uint32>(bits), 2);
    if (header_size != OS2_CORE) {
        put(compression, 4);
    }
    file.resize(14 + std::max<Uint32>(header_size, 40));  // the fields the check does not read
    file.resize(14 + static_cast<std::size_t>(info_bytes));
    file.resize(file.size() + pixel_bytes);
    return file;
}

#ifdef __linux__
// How many files this process has open (the listing's own descriptor included, every time).
std::ptrdiff_t open_files()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
}
#endif

}  // namespace

class Images : public DummyVideo {};

TEST_F(Images, MissingOrUnreadableFileGivesNull)
{
    EXPECT_EQ(load_image("no-such-picture.bmp"), nullptr);
    EXPECT_EQ(load_image(""), nullptr);
    const std::string not_bmp = temp_dir() + "not-a-picture.bmp";
    std::FILE* f = std::fopen(not_bmp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs("this is text, not a picture", f), 0);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(load_image(not_bmp), nullptr);
}

// Rule 1, by path: what is not a regular file (or a link to one) is refused before it is
// opened; what is not a BMP file is left to SDL's loader.
TEST_F(Images, PathsThatAreNoRegularFileAreRefusedByRuleOne)
{
    const std::string folder = temp_dir() + "a-folder.bmp";
    std::filesystem::create_directories(folder);
    const std::string sprite = std::string(DATA_DIR) + "/" + SPRITE_FILE;
    const std::string text = temp_dir() + "words.bmp";
    std::ofstream(text) << "this is text, not a picture";
    std::vector<std::tuple<std::string, int, bool>> cases = {
        {folder, 1, false}, {"no-such.bmp", 1, false}, {text, 0, false}, {sprite, 0, true}};
    const std::string link = temp_dir() + "link-to-sprite.bmp";
    std::error_code no_link;  // Windows lets few users make links (Wine none)
    std::filesystem::create_symlink(sprite, link, no_link);
    if (!no_link) {
        cases.emplace_back(link, 0, true);
    }
    for (const auto& [path, rule, bmp] : cases) {
        EXPECT_EQ(picture_rule_number(picture_file_rule(path, 4)), rule) << path;
        EXPECT_EQ(picture_is_bmp(path), bmp) << path;
        EXPECT_EQ(not_a_regular_file(path), rule == 1) << path;
    }
}

#ifdef __linux__
TEST_F(Images, NoFileStaysOpenWhateverBecomesOfThePicture)
{
    SurfacePtr small(make_surface(2, 2));
    const std::string good = temp_bmp("small.bmp", small.get());
    // A width no surface can have: refused before SDL reads it.
    const std::vector<Uint8> wide = bmp_file(65536, 1, 24, 40, std::size_t{3} * 65536, 54);
    const std::string refused = temp_dir() + "too-wide.bmp";
    std::ofstream(refused, std::ios::binary)
        .write(reinterpret_cast<const char*>(wide.data()), static_cast<std::streamsize>(wide.size()));
    const std::string not_bmp = temp_dir() + "text.bmp";
    std::ofstream(not_bmp) << "this is text, not a picture";

    const std::ptrdiff_t before = open_files();
    for (const auto& [path, loads] : {std::pair{good, true}, std::pair{refused, false}, std::pair{not_bmp, false}}) {
        SurfacePtr loaded(load_image(path));
        EXPECT_EQ(loaded.get() != nullptr, loads) << path;
        EXPECT_EQ(open_files(), before) << path << " is still open";
    }
}
#endif

struct header_case {
    std::string what;
    int width, height, bits, info_bytes;
    std::size_t pixel_bytes;
    Uint32 offset;
    int rule;  // 0 when the picture is taken, else the rule that refuses it, by its number in docs/limits.md
    Uint32 compression = BI_RGB;
    Uint32 header_size = 40;
    std::vector<Uint32> masks = {};  // written after the 12 or 40 bytes every header begins with
    std::int64_t stated_size = -1;   // what the file header says the file's size is, when wrong
    std::size_t cut_at = 0;          // the file's length, when it is cut short
};

// The header rules, each at its limits: on it, and a step to either side, in every header kind
// the program takes (OS/2 core, Windows 40, V4, V5), at every bit count SDL knows.
TEST_F(Images, HeaderRulesHoldAtTheirLimitsAndNoFurther)
{
    constexpr Uint32 R8 = 0xFF0000;  // 8-bit red, green and blue masks
    constexpr Uint32 G8 = 0xFF00;
    constexpr Uint32 B8 = 0xFF;
    // At 32 bits a pixel (the display here), a row of 65,535 bytes holds 16,383 pixels.
    // A table, one case a line.
    // clang-format off
    std::vector<header_case> cases = {
        {"a negative width", -1, 1, 24, 40, 4, 54, 2},
        {"rows padded to 4 bytes, the last one's padding left out", 1, 2, 24, 40, 7, 54, 0},
        {"a row short of its padding", 1, 2, 24, 40, 6, 54, 6},
        {"an info header cut short, rows inside it", 1, 1, 24, 30, 0, 14, 3},
        {"rows claimed far beyond the file", 640, 480, 24, 40, 100, 54, 6},
        {"bytes after the last row", 1, 2, 24, 40, 7 + 100, 54, 0},
        {"rows after a gap", 1, 2, 24, 40, 16 + 7, 54 + 16, 0},
        // The whole base header, and no more (a picture taken whatever its data follows it).
        {"a Windows header complete, nothing after it", 8, 8, 8, 40, 0, 54, 0, BI_RLE8},
        {"a Windows header a byte short", 8, 8, 8, 39, 0, 54, 3, BI_RLE8},
        {"OS/2: the header complete, nothing after it", 0, 0, 24, 12, 0, 26, 0, BI_RGB, OS2_CORE},
        {"OS/2: the header a byte short", 0, 0, 24, 11, 0, 26, 3, BI_RGB, OS2_CORE},
        {"an OS/2 header cut short", 1, 1, 24, 8, 0, 22, 3, BI_RGB, OS2_CORE},
        // A whole OS/2 file can be shorter than a Windows header alone.
        {"OS/2: a whole 1 x 1 file at 24 bits, 30 bytes", 1, 1, 24, 12, 4, 26, 0, BI_RGB, OS2_CORE},
        {"OS/2: a whole 1 x 1 file at 1 bit, 36 bytes", 1, 1, 1, 12, 6 + 4, 32, 0, BI_RGB, OS2_CORE},
        // OS/2 sizes are unsigned 16-bit values: 65,535 rows, not one stored top-down.
        {"OS/2: 65,535 rows", 1, 65535, 24, 12, std::size_t{4} * 65535, 26, 2, BI_RGB, OS2_CORE},
        {"OS/2: 65,535 pixels a row", 65535, 1, 8, 12, 65535, 26, 2, BI_RGB, OS2_CORE},
        // Run-length encoded rows take fewer bytes than unencoded ones; the size limits hold.
        {"RLE8 rows", 32, 32, 8, 40, 194, 54, 0, BI_RLE8},
        {"RLE4 rows", 32, 32, 4, 40, 130, 54, 0, BI_RLE4},
        {"RLE8 at the widest", 16383, 1, 8, 40, 4, 54, 0, BI_RLE8},
        {"RLE8 one pixel wider", 16384, 1, 8, 40, 4, 54, 2, BI_RLE8},
        {"RLE8 one row taller", 1, 32768, 8, 40, 4, 54, 2, BI_RLE8},
        // A picture the size of the window is taken whatever its data; a larger one needs data
        // enough for its pixels at 255 a two-byte run (1,020,000 pixels: 8,000 bytes exactly),
        // and none may be larger than 4096 x 3072 (12,582,912 pixels: 98,690 bytes).
        {"RLE8 the window's size, an end-of-bitmap code alone", 640, 480, 8, 40, 2, 54, 0, BI_RLE8},
        {"RLE8 a row more, no more data", 640, 481, 8, 40, 2, 54, 7, BI_RLE8},
        {"RLE8 data exactly enough for its runs", 1020, 1000, 8, 40, 8000, 54, 0, BI_RLE8},
        {"RLE8 a byte short of that", 1020, 1000, 8, 40, 7999, 54, 7, BI_RLE8},
        {"RLE8 a byte over that", 1020, 1000, 8, 40, 8001, 54, 0, BI_RLE8},
        {"RLE4 data exactly enough for its runs", 1020, 1000, 4, 40, 8000, 54, 0, BI_RLE4},
        {"RLE4 a byte short of that", 1020, 1000, 4, 40, 7999, 54, 7, BI_RLE4},
        {"RLE8 top-down, data exactly enough", 1020, -1000, 8, 40, 8000, 54, 0, BI_RLE8},
        {"RLE8 top-down, a byte short", 1020, -1000, 8, 40, 7999, 54, 7, BI_RLE8},
        {"RLE8 the data placed beyond the file's end", 1000, 1000, 8, 40, 7844, 54 + 7844, 7, BI_RLE8},
        {"RLE8 at 4096 x 3072", 4096, 3072, 8, 40, 98690, 54, 0, BI_RLE8},
        {"RLE8 a byte short of that", 4096, 3072, 8, 40, 98689, 54, 7, BI_RLE8},
        {"RLE8 a row more than 4096 x 3072, data to spare", 4096, 3073, 8, 40, 200000, 54, 7, BI_RLE8},
        {"RLE8 3072 x 4096, the same pixels on end", 3072, 4096, 8, 40, 98690, 54, 0, BI_RLE8},
        {"RLE4 at 4096 x 3072", 4096, 3072, 4, 40, 98690, 54, 0, BI_RLE4},
        {"RLE4 a row more than 4096 x 3072, data to spare", 4096, 3073, 4, 40, 200000, 54, 7, BI_RLE4},
        {"RLE8 the widest and tallest, an end-of-bitmap code alone", 16383, 32767, 8, 40, 2, 54, 7, BI_RLE8},
        {"RLE4 the widest and tallest, an end-of-bitmap code alone", 16383, 32767, 4, 40, 2, 54, 7, BI_RLE4},
        // The file's real size counts, not the one its header states (bfSize), either way.
        {"RLE8 a byte short, stated enough", 1020, 1000, 8, 40, 7999, 54, 7, BI_RLE8, 40, {}, 54 + 8000},
        {"RLE8 exactly enough, stated a byte less", 1020, 1000, 8, 40, 8000, 54, 0, BI_RLE8, 40, {}, 54 + 7999},
        {"24 bits a byte short, stated whole", 5, 3, 24, 40, 46, 54, 6, BI_RGB, 40, {}, 54 + 47},
        {"24 bits whole, stated as 0 bytes", 5, 3, 24, 40, 47, 54, 0, BI_RGB, 40, {}, 0},
        // Bit counts SDL's readers do not know; SDL 1.2 would keep 257 as 1.
        {"12 bits a pixel", 1, 1, 12, 40, 2, 54, 4},
        {"23 bits a pixel", 1, 1, 23, 40, 3, 54, 4},
        {"33 bits a pixel", 1, 1, 33, 40, 5, 54, 4},
        {"257 bits a pixel", 1, 1, 257, 40, 33, 54, 4},
        {"257 bits a pixel, OS/2", 1, 1, 257, 12, 33, 26, 4, BI_RGB, OS2_CORE},
        // Colour masks, where SDL reads them: none may have more than 8 bits.
        {"masks: 8 bits a channel", 2, 2, 32, 52, 16, 66, 0, BI_BITFIELDS, 40, {R8, G8, B8}},
        {"masks: 5, 6 and 5 bits", 2, 2, 16, 52, 16, 66, 0, BI_BITFIELDS, 40, {0xF800, 0x07E0, 0x001F}},
        {"masks: 10 bits a channel", 2, 2, 32, 52, 16, 66, 5, BI_BITFIELDS, 40, {0x3FF00000, 0xFFC00, 0x3FF}},
        {"masks: a 9-bit blue mask", 2, 2, 32, 52, 16, 66, 5, BI_BITFIELDS, 40, {0xFF0000, 0xFF00, 0x1FF}},
        {"masks: a 16-bit red mask", 2, 2, 16, 52, 16, 66, 5, BI_BITFIELDS, 40, {0xFFFF, 0, 0}},
        // SDL2 reads a fourth, alpha, mask from a header with room for one: 56 bytes or more;
        // a smaller one is followed by pixels (all ones here).
        {"masks: 40 bytes, pixels after", 2, 2, 32, 52, 16, 66, 0, BI_BITFIELDS, 40, {R8, G8, B8, 0xFFFFFFFF}},
        {"masks: 52 bytes, pixels after", 2, 2, 32, 52, 16, 66, 0, BI_BITFIELDS, 52, {R8, G8, B8, 0xFFFFFFFF}},
        {"masks: 56 bytes, 16-bit alpha", 2, 2, 32, 56, 16, 70, 5, BI_BITFIELDS, 56, {R8, G8, B8, 0xFFFF0000}},
        {"masks: V5, 8-bit alpha", 2, 2, 32, 124, 16, 138, 0, BI_BITFIELDS, V5, {R8, G8, B8, 0xFF000000}},
        {"masks: V5, alpha 16 bits", 2, 2, 32, 124, 16, 138, 5, BI_BITFIELDS, V5, {G8, B8, R8, 0xFFFF0000}},
        // SDL 1.2.15 also reads masks from an unencoded file whose rows do not start right
        // after its own info header, from the gap: at 15, 16 and 32 bits, not 24 or 8.
        {"gap: 24 bits, a 16-bit mask read as none", 2, 2, 24, 52, 16, 66, 0, BI_RGB, 40, {0xFFFF, 0, 0}},
        {"gap: 8 bits, a 16-bit mask read as none", 2, 2, 8, 52, 1024 + 8, 66, 0, BI_RGB, 40, {0xFFFF, 0, 0}},
        {"gap: none after V4, wide mask fields", 2, 2, 32, 108, 16, 122, 0, BI_RGB, V4, {0xFFFF, 0xFFFF, 0xFFFF}},
        {"gap: V4, its mask fields read", 2, 2, 32, 108, 12 + 16, 134, 5, BI_RGB, V4, {0xFFFF, 0, 0}},
        {"gap: none after OS/2", 8, 8, 16, 12, 128, 26, 0, BI_RGB, OS2_CORE, {0xFFFF, 0xFFFF, 0xFFFF}},
        {"gap: OS/2, a 16-bit mask", 8, 8, 16, 12, 12 + 128, 38, 5, BI_RGB, OS2_CORE, {0xFFFF, 0, 0}},
        // Rows said to start at byte 0, over the header: they fit the file, the masks may not.
        {"masks: file ends in the blue one", 2, 2, 15, 52, 16, 0, 5, BI_RGB, 40, {0x7C00, 0x03E0, 0x001F},
         -1,
         54 + 10},
        {"masks: file ends after the blue one", 2, 2, 15, 52, 16, 0, 0, BI_RGB, 40, {0x7C00, 0x03E0, 0x001F},
         -1,
         54 + 12},
        {"masks: 56 bytes, file ends in alpha", 2, 2, 32, 56, 0, 0, 5, BI_BITFIELDS, 56, {R8, G8, B8, 0xFF000000},
         -1,
         14 + 56 - 1},
    };
    // clang-format on
    for (const int bits : {1, 2, 4, 8, 15, 16, 24, 32}) {
        const std::string depth = std::to_string(bits) + " bits: ";
        // RLE8 is for 8-bit pictures only, RLE4 for 4-bit ones.
        cases.push_back({depth + "RLE8", 32, 32, bits, 40, 194, 54, bits != 8 ? 7 : 0, BI_RLE8});
        cases.push_back({depth + "RLE4", 32, 32, bits, 40, 130, 54, bits != 4 ? 7 : 0, BI_RLE4});
        // Masks read from a gap (SDL 1.2.15) or not.
        if (bits == 15 || bits == 16 || bits == 32) {
            cases.push_back({depth + "rows after a gap holding a 16-bit mask",
                             2,
                             2,
                             bits,
                             52,
                             16,
                             66,
                             5,
                             BI_RGB,
                             40,
                             {0xFFFF, 0, 0}});
            cases.push_back(
                {depth + "rows after a gap holding 8-bit masks", 2, 2, bits, 52, 16, 66, 0, BI_RGB, 40, {R8, G8, B8}});
        }
    }
    // Every header kind: the size limits, and at every bit depth the rows padded to 4 bytes,
    // the last one's padding left out, and one byte short of that.
    for (const Uint32 kind : {OS2_CORE, Uint32{40}, V4, V5}) {
        const std::string name = kind == OS2_CORE ? "OS/2" : "a " + std::to_string(kind) + "-byte header";
        const int info = static_cast<int>(kind);
        const Uint32 rows_at = 14 + kind;
        cases.push_back({name + " at the widest", 16383, 1, 24, info, 49149, rows_at, 0, BI_RGB, kind});
        cases.push_back({name + ", one pixel wider", 16384, 1, 24, info, 49152, rows_at, 2, BI_RGB, kind});
        constexpr std::size_t tallest_rows = std::size_t{4} * 32767;  // one 24-bit pixel's row: 4 bytes
        cases.push_back({name + " at the tallest", 1, 32767, 24, info, tallest_rows, rows_at, 0, BI_RGB, kind});
        cases.push_back({name + ", one row taller", 1, 32768, 24, info, tallest_rows + 4, rows_at, 2, BI_RGB, kind});
        if (kind != OS2_CORE) {
            cases.push_back(
                {name + " at the tallest, top-down", 1, -32767, 24, info, tallest_rows, rows_at, 0, BI_RGB, kind});
            cases.push_back(
                {name + ", one row taller, top-down", 1, -32768, 24, info, tallest_rows + 4, rows_at, 2, BI_RGB, kind});
        }
        for (const int bits : {1, 2, 4, 8, 15, 16, 24, 32}) {
            const auto row = static_cast<std::size_t>((5 * bits + 31) / 32) * 4;
            const auto last = static_cast<std::size_t>((5 * bits + 7) / 8);
            const std::string depth = name + ", " + std::to_string(bits) + " bits: ";
            cases.push_back(
                {depth + "rows as long as they should be", 5, 3, bits, info, 2 * row + last, rows_at, 0, BI_RGB, kind});
            cases.push_back({depth + "one byte short", 5, 3, bits, info, 2 * row + last - 1, rows_at, 6, BI_RGB, kind});
            if (kind != OS2_CORE) {
                cases.push_back({depth + "top-down, one byte short", 5, -3, bits, info, 2 * row + last - 1, rows_at, 6,
                                 BI_RGB, kind});
            }
        }
    }
    const std::string path = temp_dir() + "header-case.bmp";
    for (const header_case& c : cases) {
        std::vector<Uint8> file =
            bmp_file(c.width, c.height, c.bits, c.info_bytes, c.pixel_bytes, c.offset, c.compression, c.header_size);
        auto put = [&file](std::size_t at, std::uint64_t value) {
            for (std::size_t b = 0; b < 4; ++b) {
                file.at(at + b) = static_cast<Uint8>(value >> (8 * b));
            }
        };
        const std::size_t masks_at = c.header_size == OS2_CORE ? 26 : 54;
        for (std::size_t i = 0; i < c.masks.size(); ++i) {
            put(masks_at + 4 * i, c.masks[i]);
        }
        if (c.stated_size >= 0) {
            put(2, static_cast<std::uint64_t>(c.stated_size));
        }
        if (c.cut_at != 0) {
            file.resize(c.cut_at);
        }
        SDL_RWops* stream = SDL_RWFromMem(file.data(), static_cast<int>(file.size()));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(bmp_header_refused(stream), c.rule != 0) << c.what;
        EXPECT_EQ(SDL_RWtell(stream), 0) << c.what << ": the stream was moved";
        SDL_RWclose(stream);
        // Refused by the rule it is for, and the same read from a file by path.
        const std::optional<bmp_header> header =
            read_bmp_header(file.data(), file.size(), static_cast<std::int64_t>(file.size()));
        if (!header.has_value()) {
            ADD_FAILURE() << c.what << ": no header read";
            continue;
        }
        EXPECT_EQ(picture_rule_number(header_rule(*header, screen_->format->BytesPerPixel)), c.rule) << c.what;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        EXPECT_EQ(picture_rule_number(picture_file_rule(path, screen_->format->BytesPerPixel)), c.rule) << c.what;
    }
}

TEST_F(Images, LoadedPicturesAreInTheDisplayFormat)
{
    // 24-bit files (like the program's own) and 8-bit ones both come back as the screen's pixels.
    SurfacePtr rgb24(SDL_CreateRGBSurface(SDL_SWSURFACE, 5, 3, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0));
    SurfacePtr indexed(SDL_CreateRGBSurface(SDL_SWSURFACE, 5, 3, 8, 0, 0, 0, 0));
    ASSERT_TRUE(rgb24.get() && indexed.get());
    fill(rgb24.get(), 0x123456);
    for (const auto& [name, source] : {std::pair{"rgb24.bmp", rgb24.get()}, std::pair{"indexed.bmp", indexed.get()}}) {
        SurfacePtr loaded(load_image(temp_bmp(name, source)));
        ASSERT_NE(loaded.get(), nullptr) << name << ": " << SDL_GetError();
        const SDL_PixelFormat* f = loaded.get()->format;
        const SDL_PixelFormat* d = screen_->format;
        EXPECT_EQ(f->BitsPerPixel, d->BitsPerPixel) << name;
        EXPECT_EQ(f->Rmask, d->Rmask) << name;
        EXPECT_EQ(f->Gmask, d->Gmask) << name;
        EXPECT_EQ(f->Bmask, d->Bmask) << name;
        EXPECT_EQ(loaded.get()->w, 5);
        EXPECT_EQ(loaded.get()->h, 3);
    }
    SurfacePtr loaded(load_image(temp_bmp("colour.bmp", rgb24.get())));
    EXPECT_EQ(rgb_at(loaded.get(), 4, 2), 0x123456U);
}

// A picture of the colours given (0xRRGGBB), pixel (x, y) of colours[(x + y) % count], in a
// file whose info header is header_size bytes (40, or the V4 or V5 size, filled in as
// ImageMagick fills it: the masks, then the colour space). Indexed at 1, 4 or 8 bits with the
// colours first in the palette and other colours after them; or at 32 bits, BI_RGB with the
// fourth byte 0xff as filler, or BI_BITFIELDS with that byte as an alpha channel (named by a
// mask where the header has room for one).
std::vector<Uint8> picture_file(int bits, Uint32 header_size, const std::vector<Uint32>& colours, Uint32 compression,
                                int width = 9, int height = 4)
{
    std::vector<Uint8> file;
    auto put = [&file](Uint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file.push_back(static_cast<Uint8>(value >> (8 * i)));
        }
    };
    const int entries = bits <= 8 ? 1 << bits : 0;
    const bool masks_after = compression == BI_BITFIELDS && header_size == 40;
    const auto row = static_cast<Uint32>((width * bits + 31) / 32 * 4);
    const Uint32 offset = 14 + header_size + (masks_after ? 12 : 0) + 4 * static_cast<Uint32>(entries);
    file.push_back('B');
    file.push_back('M');
    put(offset + row * static_cast<Uint32>(height), 4);
    put(0, 4);
    put(offset, 4);
    put(header_size, 4);
    put(static_cast<Uint32>(width), 4);
    put(static_cast<Uint32>(height), 4);
    put(1, 2);
    put(static_cast<Uint32>(bits), 2);
    put(compression, 4);
    put(row * static_cast<Uint32>(height), 4);
    put(2835, 4);
    put(2835, 4);
    put(static_cast<Uint32>(entries), 4);
    put(0, 4);
    if (header_size > 40 || masks_after) {
        for (const Uint32 mask : {0xFF0000U, 0xFF00U, 0xFFU}) {
            put(mask, 4);
        }
    }
    if (header_size > 40) {
        put(0xFF000000U, 4);  // alpha
        put(0x73524742, 4);   // "sRGB"
        file.resize(14 + header_size);
    }
    for (int i = 0; i < entries; ++i) {
        // Past the colours given, each entry a colour of its own, none of them magenta.
        const Uint32 rgb = i < static_cast<int>(colours.size()) ? colours[i] : 0x010203U * static_cast<Uint32>(i);
        put(rgb & 0xFFFFFFU, 4);
    }
    for (int y = height - 1; y >= 0; --y) {  // bottom-up
        const std::size_t start = file.size();
        for (int x = 0; x < width; ++x) {
            const auto index = static_cast<Uint32>((x + y) % static_cast<int>(colours.size()));
            if (bits == 32) {
                put(colours[index] | 0xFF000000U, 4);
            } else {
                const std::size_t at = start + static_cast<std::size_t>(x * bits / 8);
                file.resize(std::max(file.size(), at + 1));
                file[at] |= static_cast<Uint8>(index << (8 - bits - x * bits % 8));
            }
        }
        file.resize(start + row);
    }
    return file;
}

// SDL 1.2.15 reads the palette of a V4 or V5 file from where its masks are, and keeps the
// fourth byte of a 32-bit file, which then spoils the key: each is drawn in its own colours
// here, with magenta transparent, as with the 40-byte header.
TEST_F(Images, EveryHeaderKindIsDrawnInItsOwnColoursWithMagentaKeyed)
{
    constexpr Uint32 RED = 0xC81E1E;
    constexpr Uint32 GREEN = 0x14C85A;
    constexpr Uint32 MAGENTA = 0xFF00FF;
    struct drawn_case {
        std::string what;
        std::vector<Uint8> file;
        std::vector<Uint32> colours;
    };
    std::vector<drawn_case> cases;
    for (const Uint32 kind : {Uint32{40}, V4, V5}) {
        const std::string name = std::to_string(kind) + "-byte header, ";
        for (const int bits : {1, 4, 8}) {
            const std::vector<Uint32> colours =
                bits == 1 ? std::vector<Uint32>{RED, MAGENTA} : std::vector<Uint32>{RED, MAGENTA, GREEN};
            cases.push_back(
                {name + std::to_string(bits) + " bits", picture_file(bits, kind, colours, BI_RGB), colours});
        }
        const std::vector<Uint32> colours = {MAGENTA, RED, GREEN};
        cases.push_back({name + "32 bits, filler 0xff", picture_file(32, kind, colours, BI_RGB), colours});
        cases.push_back({name + "32 bits, an alpha channel", picture_file(32, kind, colours, BI_BITFIELDS), colours});
    }
    // Bytes after the rows, which the copy with a 40-byte header need not hold.
    std::vector<Uint8> after = picture_file(8, V5, {RED, MAGENTA, GREEN}, BI_RGB);
    after.insert(after.end(), 100, 0xEE);
    cases.push_back({"V5, 8 bits, bytes after the rows", after, {RED, MAGENTA, GREEN}});
    // ImageMagick's own: a background of one colour, a sprite of magenta alone.
    cases.push_back({"V5, 1 bit, the window's size, one colour", picture_file(1, V5, {RED}, BI_RGB, 640, 480), {RED}});
    cases.push_back(
        {"V5, 32 bits, alpha, magenta alone", picture_file(32, V5, {MAGENTA}, BI_BITFIELDS, 32, 32), {MAGENTA}});
    for (const drawn_case& c : cases) {
        SurfacePtr picture(read_image(SDL_RWFromConstMem(c.file.data(), static_cast<int>(c.file.size()))));
        ASSERT_NE(picture.get(), nullptr) << c.what << ": " << SDL_GetError();
        SDL_Surface* p = picture.get();
        int wrong = 0;
        for (int y = 0; y < p->h; ++y) {
            for (int x = 0; x < p->w; ++x) {
                wrong += rgb_at(p, x, y) != c.colours[(x + y) % c.colours.size()] ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.what << ": pixels not of their own colour, of " << p->w * p->h;
        // Drawn as every picture is: copied, not blended.
        EXPECT_EQ(p->flags & SDL_SRCALPHA, 0U) << c.what;
        key_sprite(p);
        SurfacePtr target(make_surface(p->w, p->h));
        fill(target.get(), BACKDROP);
        apply_surface(0, 0, p, target.get());
        wrong = 0;
        for (int y = 0; y < p->h; ++y) {
            for (int x = 0; x < p->w; ++x) {
                const Uint32 colour = c.colours[(x + y) % c.colours.size()];
                wrong += rgb_at(target.get(), x, y) != (colour == MAGENTA ? BACKDROP : colour) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.what << ": pixels drawn wrong as a sprite, of " << p->w * p->h;
    }
}

struct blit_case {
    int x, y;
};

class ApplySurface : public DummyVideo, public ::testing::WithParamInterface<blit_case> {};

TEST_P(ApplySurface, DrawsOnlyThePartInsideTheDestination)
{
    const int sw = 4;
    const int sh = 3;
    SurfacePtr source(make_surface(sw, sh));
    SurfacePtr target(make_surface(10, 8));
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            set_pixel(source.get(), x, y, source_colour(x, y));
        }
    }
    fill(target.get(), BACKDROP);

    const blit_case& at = GetParam();
    apply_surface(at.x, at.y, source.get(), target.get());

    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            const int sx = x - at.x;
            const int sy = y - at.y;
            const bool covered = sx >= 0 && sx < sw && sy >= 0 && sy < sh;
            ASSERT_EQ(rgb_at(target.get(), x, y), covered ? source_colour(sx, sy) : BACKDROP)
                << "pixel (" << x << ", " << y << ") after a blit at (" << at.x << ", " << at.y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEdge, ApplySurface,
                         ::testing::Values(blit_case{3, 2}, blit_case{-2, 2}, blit_case{3, -2}, blit_case{-3, -2},
                                           blit_case{8, 2}, blit_case{3, 6}, blit_case{7, 6}, blit_case{9, 7},
                                           blit_case{-4, 0}, blit_case{10, 0}, blit_case{0, 8}, blit_case{0, -3},
                                           blit_case{-1000, -1000}, blit_case{30000, 30000}));

TEST_F(Images, SourceAsLargeAsTheDestinationCoversItAtTheOrigin)
{
    SurfacePtr source(make_surface(SCREEN_WIDTH, SCREEN_HEIGHT));
    SurfacePtr target(make_surface(SCREEN_WIDTH, SCREEN_HEIGHT));
    fill(source.get(), 0x445566);
    fill(target.get(), BACKDROP);
    apply_surface(0, 0, source.get(), target.get());
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{639, 0}, std::pair{0, 479}, std::pair{639, 479}, std::pair{320, 240}}) {
        EXPECT_EQ(rgb_at(target.get(), x, y), 0x445566U) << x << ", " << y;
    }
}

TEST_F(Images, TheSpriteKeyMakesMagentaTransparent)
{
    // The program's own sprite, loaded as the program loads it, over a plain backdrop: every
    // magenta pixel of the file shows the backdrop, every other pixel shows the sprite.
    const std::string path = std::string(DATA_DIR) + "/" + SPRITE_FILE;
    SurfacePtr file(SDL_LoadBMP(path.c_str()));
    SurfacePtr sprite(load_sprite(path));
    ASSERT_TRUE(file.get() && sprite.get()) << SDL_GetError();
    SurfacePtr target(make_surface(64, 64));
    fill(target.get(), BACKDROP);

    apply_surface(16, 16, sprite.get(), target.get());

    int magenta = 0;
    for (int y = 0; y < file.get()->h; ++y) {
        for (int x = 0; x < file.get()->w; ++x) {
            const Uint32 in_file = rgb_at(file.get(), x, y);
            const bool keyed = in_file == 0xFF00FF;
            magenta += keyed ? 1 : 0;
            ASSERT_EQ(rgb_at(target.get(), 16 + x, 16 + y), keyed ? BACKDROP : in_file) << x << ", " << y;
        }
    }
    EXPECT_GT(magenta, 0);
    EXPECT_LT(magenta, file.get()->w * file.get()->h);
}

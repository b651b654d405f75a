#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>
#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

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

constexpr Uint32 OS2_CORE = OS2_CORE_SIZE;  // the OS/2 header's size: 16-bit width and height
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
// What open_picture says of path to a user other than root, who may read any file: asked in a
// child that becomes nobody when the test runs as root.
std::string verdict_text_to_a_user(const std::string& path)
{
    if (geteuid() != 0) {
        return picture_reason("locked.bmp", open_picture(path, 4).check, "limits.md");
    }
    constexpr unsigned NOBODY = 65534;
    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        const std::string said = setgid(NOBODY) == 0 && setuid(NOBODY) == 0
                                     ? picture_reason("locked.bmp", open_picture(path, 4).check, "limits.md")
                                     : "still root";
        [[maybe_unused]] const ssize_t written = write(pipe_fds[1], said.data(), said.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string said;
    std::array<char, 256> buffer{};
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) {
        said.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    return said;
}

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

// Each file opened once: what is not a regular file (or a link to one) is refused by rule 1,
// a FIFO without blocking; one that cannot be read is named so, apart from what is not a BMP.
TEST_F(Images, EachPathGetsItsVerdictFromOneOpen)
{
    const std::string folder = temp_dir() + "a-folder.bmp";
    std::filesystem::create_directories(folder);
    const std::string sprite = std::string(DATA_DIR) + "/" + SPRITE_FILE;
    const std::string text = temp_dir() + "words.bmp";
    std::ofstream(text) << "this is text, not a picture";
    struct path_case {
        std::string path;
        picture_verdict verdict;
        picture_rule rule = picture_rule::none;
    };
    std::vector<path_case> cases = {
        {.path = folder, .verdict = picture_verdict::refused, .rule = picture_rule::not_a_regular_file},
        {.path = "no-such.bmp", .verdict = picture_verdict::refused, .rule = picture_rule::not_a_regular_file},
        {.path = text, .verdict = picture_verdict::not_a_bmp},
        {.path = sprite, .verdict = picture_verdict::taken},
    };
    const std::string link = temp_dir() + "link-to-sprite.bmp";
    std::error_code no_link;  // Windows lets few users make links (Wine none)
    std::filesystem::create_symlink(sprite, link, no_link);
    if (!no_link) {
        const std::string chain = temp_dir() + "link-to-link.bmp";
        std::filesystem::create_symlink(link, chain, no_link);
        cases.push_back({.path = link, .verdict = picture_verdict::taken});
        cases.push_back({.path = chain, .verdict = picture_verdict::taken});
    }
#ifdef __linux__
    const std::string fifo = temp_dir() + "fifo.bmp";  // no writer: a blocking open would wait for ever
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({.path = fifo, .verdict = picture_verdict::refused, .rule = picture_rule::not_a_regular_file});
    const std::string locked = temp_dir() + "locked.bmp";
    std::filesystem::copy_file(sprite, locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
#endif
    for (const path_case& c : cases) {
        const opened_picture opened = open_picture(c.path, 4);
        EXPECT_EQ(opened.check.verdict, c.verdict) << c.path;
        EXPECT_STREQ(picture_rule_function(opened.check.rule), picture_rule_function(c.rule)) << c.path;
        EXPECT_EQ(opened.fd >= 0, c.verdict == picture_verdict::taken) << c.path;
        EXPECT_EQ(opened.check.header.has_value(), c.verdict == picture_verdict::taken) << c.path;
        EXPECT_EQ(picture_reason(c.path, opened.check, "limits.md").empty(), c.verdict == picture_verdict::taken)
            << c.path;
        if (opened.fd >= 0) {
            close(opened.fd);
        }
        EXPECT_STREQ(picture_rule_function(picture_file_rule(c.path, 4)), picture_rule_function(c.rule)) << c.path;
        EXPECT_EQ(picture_is_bmp(c.path), c.verdict == picture_verdict::taken) << c.path;
        SurfacePtr loaded(load_image(c.path));
        EXPECT_EQ(loaded.get() != nullptr, c.verdict == picture_verdict::taken) << c.path;
    }
#ifdef __linux__
    const std::string denied = std::strerror(EACCES);  // NOLINT(concurrency-mt-unsafe): one thread
    EXPECT_EQ(verdict_text_to_a_user(locked),
              "locked.bmp is unreadable (" + denied + "): the program must be able to read it");
    // What was opened is what is judged: a descriptor on the FIFO, opened by anyone, is no picture.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(picture_rule_function(check_picture(fd, 4).rule), "not_a_regular_file");
    close(fd);
#endif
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
    int width = 0;
    int height = 0;  // negative: stored top-down
    int bits = 24;
    int info_bytes = 40;  // how much of the info header the file holds
    std::size_t pixel_bytes = 0;
    Uint32 offset = 54;  // where the file header says the rows start
    Uint32 compression = BI_RGB;
    Uint32 header_size = 40;         // the info header's size as it states it
    std::vector<Uint32> masks = {};  // written after the 12 or 40 bytes every header begins with
    std::int64_t stated_size = -1;   // what the file header says the file's size is, when wrong
    std::size_t cut_at = 0;          // the file's length, when it is cut short
    picture_rule refused_by = picture_rule::none;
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
        {.what = "a negative width", .width = -1, .height = 1, .bits = 24, .info_bytes = 40, .pixel_bytes = 4, .offset = 54, .refused_by = picture_rule::size},
        {.what = "rows padded to 4 bytes", .width = 1, .height = 2, .bits = 24, .info_bytes = 40, .pixel_bytes = 8, .offset = 54},
        // Both libraries read a row of 8 bits a pixel or more whole, padding included.
        {.what = "24 bits, the last row's padding left out", .width = 1, .height = 2, .bits = 24, .info_bytes = 40, .pixel_bytes = 7, .offset = 54, .refused_by = picture_rule::rows_missing},
        {.what = "8 bits, the last row's padding left out", .width = 1, .height = 2, .bits = 8, .info_bytes = 40, .pixel_bytes = 1024 + 4 + 1, .offset = 54 + 1024, .refused_by = picture_rule::rows_missing},
        {.what = "4 bits, the last row's padding left out", .width = 1, .height = 2, .bits = 4, .info_bytes = 40, .pixel_bytes = 64 + 4 + 1, .offset = 54 + 64},
        {.what = "a row short of its padding", .width = 1, .height = 2, .bits = 24, .info_bytes = 40, .pixel_bytes = 6, .offset = 54, .refused_by = picture_rule::rows_missing},
        {.what = "an info header cut short, rows inside it", .width = 1, .height = 1, .bits = 24, .info_bytes = 30, .pixel_bytes = 0, .offset = 14, .refused_by = picture_rule::header_cut_short},
        {.what = "rows claimed far beyond the file", .width = 640, .height = 480, .bits = 24, .info_bytes = 40, .pixel_bytes = 100, .offset = 54, .refused_by = picture_rule::rows_missing},
        {.what = "bytes after the last row", .width = 1, .height = 2, .bits = 24, .info_bytes = 40, .pixel_bytes = 8 + 100, .offset = 54},
        {.what = "rows after a gap", .width = 1, .height = 2, .bits = 24, .info_bytes = 40, .pixel_bytes = 16 + 8, .offset = 54 + 16},
        // The whole base header, and no more (a picture taken whatever its data follows it).
        {.what = "a Windows header complete, nothing after it", .width = 8, .height = 8, .bits = 8, .info_bytes = 40, .pixel_bytes = 0, .offset = 54, .compression = BI_RLE8},
        {.what = "a Windows header a byte short", .width = 8, .height = 8, .bits = 8, .info_bytes = 39, .pixel_bytes = 0, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::header_cut_short},
        {.what = "OS/2: the header complete, nothing after it", .width = 0, .height = 0, .bits = 24, .info_bytes = 12, .pixel_bytes = 0, .offset = 26, .header_size = OS2_CORE},
        {.what = "OS/2: the header a byte short", .width = 0, .height = 0, .bits = 24, .info_bytes = 11, .pixel_bytes = 0, .offset = 26, .header_size = OS2_CORE, .refused_by = picture_rule::header_cut_short},
        {.what = "an OS/2 header cut short", .width = 1, .height = 1, .bits = 24, .info_bytes = 8, .pixel_bytes = 0, .offset = 22, .header_size = OS2_CORE, .refused_by = picture_rule::header_cut_short},
        // A whole OS/2 file can be shorter than a Windows header alone.
        {.what = "OS/2: a whole 1 x 1 file at 24 bits, 30 bytes", .width = 1, .height = 1, .bits = 24, .info_bytes = 12, .pixel_bytes = 4, .offset = 26, .header_size = OS2_CORE},
        {.what = "OS/2: a whole 1 x 1 file at 1 bit, 36 bytes", .width = 1, .height = 1, .bits = 1, .info_bytes = 12, .pixel_bytes = 6 + 4, .offset = 32, .header_size = OS2_CORE},
        // OS/2 sizes are unsigned 16-bit values: 65,535 rows, not one stored top-down.
        {.what = "OS/2: 65,535 rows", .width = 1, .height = 65535, .bits = 24, .info_bytes = 12, .pixel_bytes = std::size_t{4} * 65535, .offset = 26, .header_size = OS2_CORE, .refused_by = picture_rule::size},
        {.what = "OS/2: 65,535 pixels a row", .width = 65535, .height = 1, .bits = 8, .info_bytes = 12, .pixel_bytes = 65535, .offset = 26, .header_size = OS2_CORE, .refused_by = picture_rule::size},
        // Run-length encoded rows take fewer bytes than unencoded ones; the size limits hold.
        {.what = "RLE8 rows", .width = 32, .height = 32, .bits = 8, .info_bytes = 40, .pixel_bytes = 194, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE4 rows", .width = 32, .height = 32, .bits = 4, .info_bytes = 40, .pixel_bytes = 130, .offset = 54, .compression = BI_RLE4},
        {.what = "RLE8 at the widest", .width = 16383, .height = 1, .bits = 8, .info_bytes = 40, .pixel_bytes = 4, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE8 one pixel wider", .width = 16384, .height = 1, .bits = 8, .info_bytes = 40, .pixel_bytes = 4, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::size},
        {.what = "RLE8 one row taller", .width = 1, .height = 32768, .bits = 8, .info_bytes = 40, .pixel_bytes = 4, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::size},
        // A picture the size of the window is taken whatever its data; a larger one needs data
        // enough for its pixels at 255 a two-byte run (1,020,000 pixels: 8,000 bytes exactly),
        // and none may be larger than 4096 x 3072 (12,582,912 pixels: 98,690 bytes).
        {.what = "RLE8 the window's size, an end-of-bitmap code alone", .width = 640, .height = 480, .bits = 8, .info_bytes = 40, .pixel_bytes = 2, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE8 a row more, no more data", .width = 640, .height = 481, .bits = 8, .info_bytes = 40, .pixel_bytes = 2, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE8 data exactly enough for its runs", .width = 1020, .height = 1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 8000, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE8 a byte short of that", .width = 1020, .height = 1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 7999, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE8 a byte over that", .width = 1020, .height = 1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 8001, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE4 data exactly enough for its runs", .width = 1020, .height = 1000, .bits = 4, .info_bytes = 40, .pixel_bytes = 8000, .offset = 54, .compression = BI_RLE4},
        {.what = "RLE4 a byte short of that", .width = 1020, .height = 1000, .bits = 4, .info_bytes = 40, .pixel_bytes = 7999, .offset = 54, .compression = BI_RLE4, .refused_by = picture_rule::run_length},
        {.what = "RLE8 top-down, data exactly enough", .width = 1020, .height = -1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 8000, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE8 top-down, a byte short", .width = 1020, .height = -1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 7999, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE8 the data placed beyond the file's end", .width = 1000, .height = 1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 7844, .offset = 54 + 7844, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE8 at 4096 x 3072", .width = 4096, .height = 3072, .bits = 8, .info_bytes = 40, .pixel_bytes = 98690, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE8 a byte short of that", .width = 4096, .height = 3072, .bits = 8, .info_bytes = 40, .pixel_bytes = 98689, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE8 a row more than 4096 x 3072, data to spare", .width = 4096, .height = 3073, .bits = 8, .info_bytes = 40, .pixel_bytes = 200000, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE8 3072 x 4096, the same pixels on end", .width = 3072, .height = 4096, .bits = 8, .info_bytes = 40, .pixel_bytes = 98690, .offset = 54, .compression = BI_RLE8},
        {.what = "RLE4 at 4096 x 3072", .width = 4096, .height = 3072, .bits = 4, .info_bytes = 40, .pixel_bytes = 98690, .offset = 54, .compression = BI_RLE4},
        {.what = "RLE4 a row more than 4096 x 3072, data to spare", .width = 4096, .height = 3073, .bits = 4, .info_bytes = 40, .pixel_bytes = 200000, .offset = 54, .compression = BI_RLE4, .refused_by = picture_rule::run_length},
        {.what = "RLE8 the widest and tallest, an end-of-bitmap code alone", .width = 16383, .height = 32767, .bits = 8, .info_bytes = 40, .pixel_bytes = 2, .offset = 54, .compression = BI_RLE8, .refused_by = picture_rule::run_length},
        {.what = "RLE4 the widest and tallest, an end-of-bitmap code alone", .width = 16383, .height = 32767, .bits = 4, .info_bytes = 40, .pixel_bytes = 2, .offset = 54, .compression = BI_RLE4, .refused_by = picture_rule::run_length},
        // The file's real size counts, not the one its header states (bfSize), either way.
        {.what = "RLE8 a byte short, stated enough", .width = 1020, .height = 1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 7999, .offset = 54, .compression = BI_RLE8, .stated_size = 54 + 8000, .refused_by = picture_rule::run_length},
        {.what = "RLE8 exactly enough, stated a byte less", .width = 1020, .height = 1000, .bits = 8, .info_bytes = 40, .pixel_bytes = 8000, .offset = 54, .compression = BI_RLE8, .stated_size = 54 + 7999},
        {.what = "24 bits a byte short, stated whole", .width = 5, .height = 3, .bits = 24, .info_bytes = 40, .pixel_bytes = 47, .offset = 54, .stated_size = 54 + 48, .refused_by = picture_rule::rows_missing},
        {.what = "24 bits whole, stated as 0 bytes", .width = 5, .height = 3, .bits = 24, .info_bytes = 40, .pixel_bytes = 48, .offset = 54, .stated_size = 0},
        // Bit counts SDL's readers do not know; SDL 1.2 would keep 257 as 1.
        {.what = "12 bits a pixel", .width = 1, .height = 1, .bits = 12, .info_bytes = 40, .pixel_bytes = 2, .offset = 54, .refused_by = picture_rule::bit_count},
        {.what = "23 bits a pixel", .width = 1, .height = 1, .bits = 23, .info_bytes = 40, .pixel_bytes = 3, .offset = 54, .refused_by = picture_rule::bit_count},
        {.what = "33 bits a pixel", .width = 1, .height = 1, .bits = 33, .info_bytes = 40, .pixel_bytes = 5, .offset = 54, .refused_by = picture_rule::bit_count},
        {.what = "257 bits a pixel", .width = 1, .height = 1, .bits = 257, .info_bytes = 40, .pixel_bytes = 33, .offset = 54, .refused_by = picture_rule::bit_count},
        {.what = "257 bits a pixel, OS/2", .width = 1, .height = 1, .bits = 257, .info_bytes = 12, .pixel_bytes = 33, .offset = 26, .header_size = OS2_CORE, .refused_by = picture_rule::bit_count},
        // Colour masks, where SDL reads them: none may have more than 8 bits.
        {.what = "masks: 8 bits a channel", .width = 2, .height = 2, .bits = 32, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .masks = {R8, G8, B8}},
        {.what = "masks: 5, 6 and 5 bits", .width = 2, .height = 2, .bits = 16, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .masks = {0xF800, 0x07E0, 0x001F}},
        {.what = "masks: 10 bits a channel", .width = 2, .height = 2, .bits = 32, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .masks = {0x3FF00000, 0xFFC00, 0x3FF}, .refused_by = picture_rule::colour_mask},
        {.what = "masks: a 9-bit blue mask", .width = 2, .height = 2, .bits = 32, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .masks = {0xFF0000, 0xFF00, 0x1FF}, .refused_by = picture_rule::colour_mask},
        {.what = "masks: a 16-bit red mask", .width = 2, .height = 2, .bits = 16, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .masks = {0xFFFF, 0, 0}, .refused_by = picture_rule::colour_mask},
        // SDL2 reads a fourth, alpha, mask from a header with room for one: 56 bytes or more;
        // a smaller one is followed by pixels (all ones here).
        {.what = "masks: 40 bytes, pixels after", .width = 2, .height = 2, .bits = 32, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .masks = {R8, G8, B8, 0xFFFFFFFF}},
        {.what = "masks: 52 bytes, pixels after", .width = 2, .height = 2, .bits = 32, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .compression = BI_BITFIELDS, .header_size = 52, .masks = {R8, G8, B8, 0xFFFFFFFF}},
        {.what = "masks: 56 bytes, 16-bit alpha", .width = 2, .height = 2, .bits = 32, .info_bytes = 56, .pixel_bytes = 16, .offset = 70, .compression = BI_BITFIELDS, .header_size = 56, .masks = {R8, G8, B8, 0xFFFF0000}, .refused_by = picture_rule::colour_mask},
        {.what = "masks: V5, 8-bit alpha", .width = 2, .height = 2, .bits = 32, .info_bytes = 124, .pixel_bytes = 16, .offset = 138, .compression = BI_BITFIELDS, .header_size = V5, .masks = {R8, G8, B8, 0xFF000000}},
        {.what = "masks: V5, alpha 16 bits", .width = 2, .height = 2, .bits = 32, .info_bytes = 124, .pixel_bytes = 16, .offset = 138, .compression = BI_BITFIELDS, .header_size = V5, .masks = {G8, B8, R8, 0xFFFF0000}, .refused_by = picture_rule::colour_mask},
        // SDL 1.2.15 also reads masks from an unencoded file whose rows do not start right
        // after its own info header, from the gap: at 15, 16 and 32 bits, not 24 or 8.
        {.what = "gap: 24 bits, a 16-bit mask read as none", .width = 2, .height = 2, .bits = 24, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .masks = {0xFFFF, 0, 0}},
        {.what = "gap: 8 bits, a 16-bit mask read as none", .width = 2, .height = 2, .bits = 8, .info_bytes = 52, .pixel_bytes = 1024 + 8, .offset = 66, .masks = {0xFFFF, 0, 0}},
        {.what = "gap: none after V4, wide mask fields", .width = 2, .height = 2, .bits = 32, .info_bytes = 108, .pixel_bytes = 16, .offset = 122, .header_size = V4, .masks = {0xFFFF, 0xFFFF, 0xFFFF}},
        {.what = "gap: V4, its mask fields read", .width = 2, .height = 2, .bits = 32, .info_bytes = 108, .pixel_bytes = 12 + 16, .offset = 134, .header_size = V4, .masks = {0xFFFF, 0, 0}, .refused_by = picture_rule::colour_mask},
        {.what = "gap: none after OS/2", .width = 8, .height = 8, .bits = 16, .info_bytes = 12, .pixel_bytes = 128, .offset = 26, .header_size = OS2_CORE, .masks = {0xFFFF, 0xFFFF, 0xFFFF}},
        {.what = "gap: OS/2, a 16-bit mask", .width = 8, .height = 8, .bits = 16, .info_bytes = 12, .pixel_bytes = 12 + 128, .offset = 38, .header_size = OS2_CORE, .masks = {0xFFFF, 0, 0}, .refused_by = picture_rule::colour_mask},
        // Rows said to start at byte 0, over the header: they fit the file, the masks may not.
        {.what = "masks: file ends in the blue one", .width = 2, .height = 2, .bits = 15, .info_bytes = 52, .pixel_bytes = 16, .offset = 0, .masks = {0x7C00, 0x03E0, 0x001F}, .cut_at = 54 + 10, .refused_by = picture_rule::colour_mask},
        {.what = "masks: file ends after the blue one", .width = 2, .height = 2, .bits = 15, .info_bytes = 52, .pixel_bytes = 16, .offset = 0, .masks = {0x7C00, 0x03E0, 0x001F}, .cut_at = 54 + 12},
        {.what = "masks: 56 bytes, file ends in alpha", .width = 2, .height = 2, .bits = 32, .info_bytes = 56, .pixel_bytes = 0, .offset = 0, .compression = BI_BITFIELDS, .header_size = 56, .masks = {R8, G8, B8, 0xFF000000}, .cut_at = 14 + 56 - 1, .refused_by = picture_rule::colour_mask},
    };
    for (const int bits : {1, 2, 4, 8, 15, 16, 24, 32}) {
        const std::string depth = std::to_string(bits) + " bits: ";
        // RLE8 is for 8-bit pictures only, RLE4 for 4-bit ones.
        for (const auto& [encoding, name, own_bits, bytes] : {std::tuple{BI_RLE8, "RLE8", 8, 194}, std::tuple{BI_RLE4, "RLE4", 4, 130}}) {
            cases.push_back({.what = depth + name, .width = 32, .height = 32, .bits = bits, .pixel_bytes = static_cast<std::size_t>(bytes), .compression = encoding, .refused_by = bits != own_bits ? picture_rule::run_length : picture_rule::none});
        }
        // Masks read from a gap (SDL 1.2.15) or not.
        if (bits == 15 || bits == 16 || bits == 32) {
            cases.push_back({.what = depth + "rows after a gap holding a 16-bit mask", .width = 2, .height = 2, .bits = bits, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .masks = {0xFFFF, 0, 0}, .refused_by = picture_rule::colour_mask});
            cases.push_back({.what = depth + "rows after a gap holding 8-bit masks", .width = 2, .height = 2, .bits = bits, .info_bytes = 52, .pixel_bytes = 16, .offset = 66, .masks = {R8, G8, B8}});
        }
    }
    // clang-format on
    // Every header kind: the size limits, and at every bit depth the rows padded to 4 bytes,
    // the last one's padding left out (read whole at 8 bits and more, a byte at a time below),
    // and one byte short of what is read.
    for (const Uint32 kind : {OS2_CORE, Uint32{40}, V4, V5}) {
        const std::string name = kind == OS2_CORE ? "OS/2" : "a " + std::to_string(kind) + "-byte header";
        const int info = static_cast<int>(kind);
        const Uint32 rows_at = 14 + kind;
        const auto with = [&](std::string what, int width, int height, int bits, std::size_t bytes, picture_rule rule) {
            return header_case{.what = name + std::move(what),
                               .width = width,
                               .height = height,
                               .bits = bits,
                               .info_bytes = info,
                               .pixel_bytes = bytes,
                               .offset = rows_at,
                               .header_size = kind,
                               .refused_by = rule};
        };
        constexpr auto taken = picture_rule::none;
        constexpr auto size = picture_rule::size;
        constexpr auto rows = picture_rule::rows_missing;
        cases.push_back(with(" at the widest", 16383, 1, 24, 49152, taken));
        cases.push_back(with(", one pixel wider", 16384, 1, 24, 49152, size));
        constexpr std::size_t tallest_rows = std::size_t{4} * 32767;  // one 24-bit pixel's row: 4 bytes
        cases.push_back(with(" at the tallest", 1, 32767, 24, tallest_rows, taken));
        cases.push_back(with(", one row taller", 1, 32768, 24, tallest_rows + 4, size));
        if (kind != OS2_CORE) {
            cases.push_back(with(" at the tallest, top-down", 1, -32767, 24, tallest_rows, taken));
            cases.push_back(with(", one row taller, top-down", 1, -32768, 24, tallest_rows + 4, size));
        }
        for (const int bits : {1, 2, 4, 8, 15, 16, 24, 32}) {
            const auto row = static_cast<std::size_t>((5 * bits + 31) / 32) * 4;
            const auto pixels = static_cast<std::size_t>((5 * bits + 7) / 8);
            const std::size_t read = bits >= 8 ? 3 * row : 2 * row + pixels;
            const std::string depth = ", " + std::to_string(bits) + " bits: ";
            cases.push_back(with(depth + "rows padded to 4 bytes", 5, 3, bits, 3 * row, taken));
            if (pixels != row) {
                cases.push_back(with(depth + "the last row's padding left out", 5, 3, bits, 2 * row + pixels,
                                     bits >= 8 ? rows : taken));
            }
            cases.push_back(with(depth + "one byte short", 5, 3, bits, read - 1, rows));
            if (kind != OS2_CORE) {
                cases.push_back(with(depth + "top-down, one byte short", 5, -3, bits, read - 1, rows));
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
        EXPECT_EQ(bmp_header_refused(stream), c.refused_by != picture_rule::none) << c.what;
        EXPECT_EQ(SDL_RWtell(stream), 0) << c.what << ": the stream was moved";
        SDL_RWclose(stream);
        // Refused by the rule it is for, and the same read from a file by path.
        const std::optional<bmp_header> header =
            read_bmp_header(file.data(), file.size(), static_cast<std::int64_t>(file.size()));
        if (!header.has_value()) {
            ADD_FAILURE() << c.what << ": no header read";
            continue;
        }
        EXPECT_STREQ(picture_rule_function(header_rule(*header, screen_->format->BytesPerPixel)),
                     picture_rule_function(c.refused_by))
            << c.what;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        EXPECT_STREQ(picture_rule_function(picture_file_rule(path, screen_->format->BytesPerPixel)),
                     picture_rule_function(c.refused_by))
            << c.what;
    }
}

// The page numbers the rules, and the rules carry its numbers: rule N is item N of the page's
// list, stated in bold as the rule's text begins, and applied by the function it names.
TEST(PictureRules, EachRuleIsTheOneThePageNumbers)
{
    const std::string page_path = std::string(DATA_DIR) + "/../docs/limits.md";
    std::ifstream page(page_path);
    ASSERT_TRUE(page) << page_path;
    std::map<int, std::string> items;  // by number, each item's lines joined
    bool in_list = false;
    int item = 0;
    const std::regex numbered(R"((\d+)\. (.*))");
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("## ", 0) == 0) {
            in_list = line == "## Pictures the program refuses";
        }
        std::smatch found;
        if (!in_list) {
            continue;
        }
        if (std::regex_match(line, found, numbered)) {
            item = std::stoi(found[1]);
            items[item] = found[2];
        } else if (item != 0 && line.rfind("  ", 0) == 0) {
            std::string& joined = items[item];
            joined += ' ';
            joined.append(line, line.find_first_not_of(' '));
        } else {
            item = 0;
        }
    }
    std::set<int> numbers;
    for (const picture_rule rule :
         {picture_rule::not_a_regular_file, picture_rule::size, picture_rule::header_cut_short, picture_rule::bit_count,
          picture_rule::colour_mask, picture_rule::rows_missing, picture_rule::run_length}) {
        const int number = picture_rule_number(rule);
        const std::string function = picture_rule_function(rule);
        numbers.insert(number);
        ASSERT_EQ(items.count(number), 1U) << function << ": no item " << number << " on the page";
        const std::string& stated = items[number];
        const std::size_t bold = stated.find("**", 2);
        ASSERT_TRUE(stated.rfind("**", 0) == 0 && bold != std::string::npos) << stated;
        EXPECT_EQ(std::string(picture_rule_text(rule)).substr(0, bold - 2), stated.substr(2, bold - 2))
            << function << ", rule " << number;
        EXPECT_NE(stated.find("`" + function + "`"), std::string::npos) << "item " << number << " names another";
    }
    std::set<int> listed;
    std::transform(items.begin(), items.end(), std::inserter(listed, listed.end()),
                   [](const auto& entry) { return entry.first; });
    EXPECT_EQ(numbers, listed) << "a rule the page does not list, or an item no rule is";
    EXPECT_EQ(picture_rule_number(picture_rule::none), 0);
    EXPECT_STREQ(picture_rule_text(picture_rule::none), "");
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
                                int width = 9, int height = 4,
                                std::array<Uint32, 3> masks = {0xFF0000U, 0xFF00U, 0xFFU})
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
        for (const Uint32 mask : masks) {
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
                const Uint32 rgb = colours[index];
                const auto place = [](Uint32 channel, Uint32 mask) { return channel << std::countr_zero(mask); };
                put(place(rgb >> 16, masks[0]) | place(rgb >> 8 & 0xFF, masks[1]) | place(rgb & 0xFF, masks[2]) |
                        ~(masks[0] | masks[1] | masks[2]),
                    4);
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
    // Rows after a gap, which the copy leaves out.
    std::vector<Uint8> gap = picture_file(8, V5, {RED, MAGENTA, GREEN}, BI_RGB);
    const std::size_t rows_at = gap[10] | std::size_t{gap[11]} << 8;
    gap.insert(gap.begin() + static_cast<std::ptrdiff_t>(rows_at), 4000, 0xEE);
    gap[10] = static_cast<Uint8>(rows_at + 4000);
    gap[11] = static_cast<Uint8>((rows_at + 4000) >> 8);
    cases.push_back({"V5, 8 bits, rows after a gap", gap, {RED, MAGENTA, GREEN}});
    // Rows read a byte at a time need no padding after the last one.
    for (const auto& [bits, cut] : {std::pair{1, 2}, std::pair{4, 3}}) {
        std::vector<Uint8> file = picture_file(bits, 40, {RED, MAGENTA}, BI_RGB);
        file.resize(file.size() - static_cast<std::size_t>(cut));
        cases.push_back({std::to_string(bits) + " bits, the last row's padding left out", file, {RED, MAGENTA}});
    }
    // The 64-byte (OS/2 2.x) header's masks, which SDL2 does not read, in every order.
    for (const std::array<Uint32, 3>& masks :
         {std::array<Uint32, 3>{0xFF0000U, 0xFF00U, 0xFFU}, std::array<Uint32, 3>{0xFFU, 0xFF00U, 0xFF0000U},
          std::array<Uint32, 3>{0xFF00U, 0xFF0000U, 0xFF000000U}}) {
        cases.push_back({"64-byte header, 32 bits, masks " + std::to_string(masks[0]),
                         picture_file(32, 64, {MAGENTA, RED, GREEN}, BI_BITFIELDS, 9, 4, masks),
                         {MAGENTA, RED, GREEN}});
    }
    // An alpha channel that is not opaque: the program draws its pictures opaque all the same.
    for (const Uint32 kind : {Uint32{40}, V5}) {
        std::vector<Uint8> half = picture_file(32, kind, {MAGENTA, RED, GREEN}, BI_BITFIELDS);
        const std::size_t pixels_at = half[10] | std::size_t{half[11]} << 8;
        for (std::size_t at = pixels_at + 3; at < half.size(); at += 4) {
            half[at] = 0x80;
        }
        cases.push_back({std::to_string(kind) + "-byte header, 32 bits, alpha half", half, {MAGENTA, RED, GREEN}});
    }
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

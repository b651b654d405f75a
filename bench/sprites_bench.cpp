// Benchmarks of the program's units and of one whole frame under SDL's dummy video driver, so
// they run from a plain command with no display. The whole-frame rate is set against a bound
// from the memory bandwidth of a one-frame memcpy: the frame cannot go faster than moving its
// bytes once.
//
//   sprites_bench [--data=DIR] [--benchmark_... flags]
//
// The pictures come from DIR, else from $SPRITES_DATA_DIR, else from the source tree's data/.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "SDL.h"
#include "constants.h"
#include "fps_caption.h"
#include "frame.h"
#include "images.h"
#include "sprite_field.h"
#include "window.h"

namespace {

SDL_Surface* screen = nullptr;
SDL_Surface* sprite = nullptr;
SDL_Surface* background = nullptr;

constexpr std::size_t FRAME_BYTES = std::size_t{SCREEN_WIDTH} * SCREEN_HEIGHT * 4;
constexpr std::size_t SPRITE_BYTES = std::size_t{POCET_TVARU} * SPRITE_SIZE * SPRITE_SIZE * 4;

void BM_move_tvary(benchmark::State& state)
{
    srand(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): every run flies the same field
    init_tvary();
    for (auto _ : state) {
        move_tvary();
        benchmark::DoNotOptimize(tvary);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_move_tvary);

void BM_draw_tvary(benchmark::State& state)
{
    srand(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): every run flies the same field
    init_tvary();
    for (auto _ : state) {
        draw_tvary(sprite, screen);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SPRITE_BYTES));
}
BENCHMARK(BM_draw_tvary)->UseRealTime();

void BM_background(benchmark::State& state)
{
    for (auto _ : state) {
        apply_surface(0, 0, background, screen);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FRAME_BYTES));
}
BENCHMARK(BM_background)->UseRealTime();

// One pass of the program's main loop: the very functions the program calls.
void BM_whole_frame(benchmark::State& state)
{
    srand(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): every run flies the same field
    init_tvary();
    SDL_Event event;
    bool quit = false;
    for (auto _ : state) {
        quit = read_events(event) || quit;
        if (!show_next_frame(sprite, background, screen)) {
            state.SkipWithError(SDL_GetError());
            break;
        }
    }
    benchmark::DoNotOptimize(quit);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_whole_frame)->UseRealTime();

// One frame's worth of bytes, the size of the screen, so it is as cache-resident as the frame.
void BM_memcpy_frame(benchmark::State& state)
{
    std::vector<unsigned char> from(FRAME_BYTES, 1);
    std::vector<unsigned char> to(FRAME_BYTES, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FRAME_BYTES));
}
BENCHMARK(BM_memcpy_frame)->UseRealTime();

// Prints as the console reporter does, and keeps the figures for the closing line: the
// median of repetitions where there are any, else the single run.
class bound_reporter : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const Run& run : reports) {
            keep(run);
        }
        ConsoleReporter::ReportRuns(reports);
    }

    void print_bound() const
    {
        const double fps = figure("BM_whole_frame", "fps");
        const double bandwidth = figure("BM_memcpy_frame", "bytes_per_second");
        if (fps <= 0 || bandwidth <= 0) {
            return;  // a filter left one of them out
        }
        const double bound = bandwidth / static_cast<double>(FRAME_BYTES + SPRITE_BYTES);
        const double bound_present = bandwidth / static_cast<double>(2 * FRAME_BYTES + SPRITE_BYTES);
        std::printf("whole frame: %.0f fps; memory bound: %.0f fps (without present) / %.0f fps (with present); "
                    "ratio: %.1f%% (%.1f%% of the bound with present)\n",
                    fps, bound, bound_present, 100 * fps / bound, 100 * fps / bound_present);
    }

  private:
    // Google Benchmark 1.7 (Debian 12) flags a run that called SkipWithError with
    // error_occurred; 1.8 replaced that with skipped, an enum whose zero is NotSkipped and
    // which also covers SkipWithMessage. Neither run has figures worth keeping.
    template <typename R>
    static bool failed_or_skipped(const R& run)
    {
        if constexpr (requires { run.skipped; }) {
            return run.skipped != decltype(run.skipped){};
        } else {
            return run.error_occurred;
        }
    }

    struct kept {
        bool median = false;
        benchmark::UserCounters counters;
    };
    std::map<std::string, kept> figures_;

    void keep(const Run& run)
    {
        if (failed_or_skipped(run)) {
            return;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) {
            return;
        }
        kept& slot = figures_[run.run_name.function_name];
        if (median || !slot.median) {
            slot = kept{median, run.counters};
        }
    }

    double figure(const std::string& function, const std::string& counter) const
    {
        const auto found = figures_.find(function);
        if (found == figures_.end()) {
            return 0;
        }
        const auto value = found->second.counters.find(counter);
        return value == found->second.counters.end() ? 0 : value->second.value;
    }
};

bool same_format(const SDL_PixelFormat& a, const SDL_PixelFormat& b)
{
    return a.BitsPerPixel == b.BitsPerPixel && a.Rmask == b.Rmask && a.Gmask == b.Gmask && a.Bmask == b.Bmask;
}

std::string yes_no(bool value)
{
    return value ? "yes" : "no";
}

// Takes --data=DIR out of the arguments, before the benchmark library sees them.
std::string data_folder(int& argc, char* argv[])
{
    std::string folder = SPRITES_DATA_DIR;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    if (const char* from_env = std::getenv("SPRITES_DATA_DIR")) {
        folder = from_env;
    }
    constexpr std::string_view option = "--data=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, option.size()) == option) {
            folder = arg.substr(option.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return folder;
}

// Sets the display up as the program does, with the program's own start-up functions: SDL,
// the window, the keyed sprite and the background, the once-a-second timer.
bool start_program(const std::string& folder)
{
    if (!start_sdl()) {
        (void)std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    screen = open_window();
    if (screen == nullptr) {
        (void)std::fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        return false;
    }
    sprite = load_sprite(folder + "/" + SPRITE_FILE);
    background = load_image(folder + "/" + BACKGROUND_FILE);
    if (sprite == nullptr || background == nullptr) {
        (void)std::fprintf(stderr, "cannot load the pictures from %s\n", folder.c_str());
        return false;
    }
    timer1 = start_fps_timer();
    return true;
}

// What decides the speed, printed in the context header: the library that really ran,
// whether any blit has to convert pixels, and whether the sprite really is run-length encoded.
void describe_setup()
{
    const SDL_version* linked = SDL_Linked_Version();
    benchmark::AddCustomContext("SDL", std::to_string(linked->major) + "." + std::to_string(linked->minor) + "." +
                                           std::to_string(linked->patch));
    char driver[64] = "?";
    SDL_VideoDriverName(driver, sizeof driver);
    benchmark::AddCustomContext("video driver", driver);
    benchmark::AddCustomContext(
        "pictures in the screen's format",
        yes_no(same_format(*sprite->format, *screen->format) && same_format(*background->format, *screen->format)));
    apply_surface(0, 0, sprite, screen);  // the encoding happens at the first blit
    benchmark::AddCustomContext("sprite RLE-encoded", yes_no((sprite->flags & SDL_RLEACCEL) != 0));
}

}  // namespace

int main(int argc, char* argv[])
{
    // 0: what the caller set wins, so the same binary can be run against a real display.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // NOLINT(concurrency-mt-unsafe)

    const std::string folder = data_folder(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!start_program(folder)) {
        SDL_Quit();
        return 1;
    }
    describe_setup();

    bound_reporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_bound();
    benchmark::Shutdown();

    SDL_RemoveTimer(timer1);
    SDL_FreeSurface(sprite);
    SDL_FreeSurface(background);
    SDL_Quit();
    return 0;
}

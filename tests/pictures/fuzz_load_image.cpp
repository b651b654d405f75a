// libFuzzer target: every input is written to a file and read back with load_image, so the
// program's own header check and SDL's BMP loader meet it exactly as the program would; a
// picture that loads is then keyed and drawn as the program draws its sprite.
//   fuzz_load_image -max_total_time=60 -rss_limit_mb=2048 -timeout=10 CORPUS_COPY

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "SDL.h"
#include "constants.h"
#include "images.h"

namespace {

std::string input_path;

void remove_input()
{
    std::remove(input_path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The display format decides what load_image converts to, so it is the program's own.
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0) == nullptr) {
        std::fprintf(stderr, "fuzz_load_image: no dummy video: %s\n", SDL_GetError());
        std::abort();
    }
    const char* dir = std::getenv("TMPDIR");
    input_path = std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_load_image." + std::to_string(getpid()) + ".bmp";
    std::atexit(remove_input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(input_path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();  // a fuzzer that cannot write its input tests nothing
    }
    SDL_Surface* picture = load_image(input_path);
    if (picture != nullptr) {
        SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(picture->format, 255, 0, 255));
        // Inside, and across every edge of the screen: the blit clips each way.
        for (const int at : {0, -17, SCREEN_WIDTH - 5}) {
            apply_surface(at, at / 2, picture, SDL_GetVideoSurface());
        }
        SDL_FreeSurface(picture);
    }
    return 0;
}

// sprites_check [FOLDER]: the sprites command's checks (checks.h) alone, for tools/run.sh in
// the source tree (not installed). It names the pictures in FOLDER as FOLDER/obrazek.bmp,
// prints the reason without the command's "sprites: " and ends with status 1, or prints
// nothing and ends with 0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "checks.h"
#include "constants.h"

int main(int argc, char* argv[])
{
    quit_checks_on_signals();
    std::string shown;
    std::string folder = "the current folder";
    if (argc > 1) {
        if (chdir(argv[1]) != 0) {
            (void)std::fprintf(stderr, "no folder %s: %s\n", argv[1],
                               std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
            return 1;
        }
        shown = std::string{argv[1]} + "/";
        folder = argv[1];
    }
    std::string reason = video_reason();
    if (reason.empty()) {
        reason = picture_reason(
            shown, std::string{"the program reads "} + SPRITE_FILE + " and " + BACKGROUND_FILE + " from " + folder,
            SPRITES_LIMITS_PAGE);
    }
    if (!reason.empty()) {
        (void)std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    return 0;
}

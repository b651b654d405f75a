// sprites: starts the program in the folder its pictures are read from (obrazek.bmp, the
// sprite, and pozadi.bmp, the background; the program reads them from its working folder).
// That is the current folder when either name is there, so a user's own pictures are shown;
// otherwise the folder the package installs them to.
//
// The program itself prints nothing and ends with status 1 whenever it cannot show its
// window. So before starting it, this checks what would end it so (checks.h) and says which
// in one line on stderr. On a good run it prints nothing, and the program's exit status and
// signals pass straight through (execv).
//
// A program rather than a shell script: a shell prints a warning of its own before its first
// line runs, in a current folder that was deleted (it looks up its name) and under a locale
// that is not installed.
//
// SPRITES_PROGRAM, SPRITES_PICTUREDIR and SPRITES_LIMITS_PAGE (the installed copy of
// docs/limits.md) come from linux/CMakeLists.txt.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "checks.h"
#include "constants.h"

namespace {

void say(const std::string& reason)
{
    (void)std::fprintf(stderr, "sprites: %s\n", reason.c_str());
}

}  // namespace

int main(int argc, char* argv[])
{
    quit_checks_on_signals();
    if (argc > 1) {
        say(arguments_reason(argv[1]));
        return 1;
    }
    std::string reason;
    std::string shown;  // the current folder's pictures are named by their bare names
    std::string whose = std::string{"the program reads "} + SPRITE_FILE + " and " + BACKGROUND_FILE +
                        " from the current folder when either is there";
    if (!pictures_here(reason)) {
        if (!reason.empty()) {
            say(reason);
            return 1;
        }
        if (chdir(SPRITES_PICTUREDIR) != 0) {
            say(std::string{"neither picture is here, nor the folder they are installed in, "} + SPRITES_PICTUREDIR +
                ": " + std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
            return 1;
        }
        shown = SPRITES_PICTUREDIR "/";
        whose = "the installed pictures, shown when neither is in the current folder";
    }
    reason = video_reason();
    if (reason.empty()) {
        reason = picture_reason(shown, whose, SPRITES_LIMITS_PAGE);
    }
    if (!reason.empty()) {
        say(reason);
        return 1;
    }
    // Held until the program's first lines put its own handler in place: a quit signal from
    // here on is the program's quit, not a kill before its main.
    sigset_t quit_signals;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
    execv(SPRITES_PROGRAM, argv);
    const int error = errno;
    pthread_sigmask(SIG_UNBLOCK, &quit_signals, nullptr);
    say(std::string{"cannot start "} + SPRITES_PROGRAM + ": " +
        std::strerror(error));  // NOLINT(concurrency-mt-unsafe): one thread
    return 1;
}

// sprites: starts the program in the folder its pictures are read from (obrazek.bmp, the
// sprite, and pozadi.bmp, the background; the program reads them from its working folder).
// That is the current folder when either name is there, so a user's own pictures are shown
// (and one of the two missing ends the program with status 1, as it would run by hand);
// otherwise the folder the package installs them to.
//
// A program rather than a shell script: a shell prints a warning of its own before its first
// line runs, in a current folder that was deleted (it looks up its name) and under a locale
// that is not installed. This asks only for the two names and prints nothing, anywhere.
// SPRITES_PICTUREDIR and SPRITES_PROGRAM come from linux/CMakeLists.txt.
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A dangling link counts: it names a picture too.
bool here(const char* name)
{
    struct stat about = {};
    return lstat(name, &about) == 0;
}

}  // namespace

int main(int /*argc*/, char* argv[])
{
    if (!here("obrazek.bmp") && !here("pozadi.bmp") && chdir(SPRITES_PICTUREDIR) != 0) {
        return 1;  // like the program with a picture missing: status 1 and nothing printed
    }
    execv(SPRITES_PROGRAM, argv);
    return 1;
}

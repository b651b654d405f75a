// The page's check of a picture a visitor chooses: the program's own rules (picture_rules.h),
// with the one-line reason the sprites command gives for them, before the program reads it.

#include <unistd.h>

#include <string>

#include "constants.h"
#include "picture_rules.h"

namespace {

std::string reason;  // what picture_reason last returned

}  // namespace

// Why the program would refuse the picture file `name` (a file of the page's own file
// system), or "" when the rules take it.
extern "C" const char* picture_reason(const char* name)
{
    const std::string file{name};
    const opened_picture opened = open_picture(file, SCREEN_BPP / 8);
    if (opened.fd >= 0) {
        close(opened.fd);
    }
    reason = picture_reason(file, opened.check, "docs/limits.md");
    return reason.c_str();
}

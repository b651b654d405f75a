// The page's check of a picture a visitor chooses: the program's own rules (picture_rules.h),
// with the one-line reason the sprites command gives for them, before the program reads it.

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
    const picture_rule rule = picture_file_rule(file, SCREEN_BPP / 8);
    if (rule != picture_rule::none) {
        reason = file + " is refused by rule " + std::to_string(picture_rule_number(rule)) +
                 " in docs/limits.md: " + picture_rule_text(rule);
    } else if (!picture_is_bmp(file)) {
        reason = file + " is not a BMP file: the program reads BMP pictures only";
    } else {
        reason.clear();
    }
    return reason.c_str();
}

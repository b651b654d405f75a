#pragma once

#include <string>

// What would keep the program from showing its window, checked before it starts: each check
// returns the reason as one sentence for the user ("" when nothing stands in the way), and asks
// the program's own code (window.h, picture_rules.h) what the program would do. Whatever SDL
// is asked runs in a child process with no terminal, so none of the library's own output
// reaches the user's, and no child outlives the process that started it.

// A quit signal (SIGINT, SIGTERM) during the checks ends the checking process at once with
// status 0, the status of a quit, and a probe running in a child with it.
void quit_checks_on_signals();

// Arguments given to a command that takes none: the reason naming the first of them.
std::string arguments_reason(const char* first);

// Whether a file of either picture's name (a dangling link counts), or of either name in other
// letter cases, is in the current folder: the command runs the program there if so. Sets
// reason when the folder cannot be searched at all.
bool pictures_here(std::string& reason);

// The reason the program could not open its window here.
std::string video_reason();

// The reason the program would refuse the pictures in the current folder. shown is how the
// reasons name the folder ("" for the current one: bare names); whose says whose pictures
// those are, for a picture missing; limits_page the page that numbers the rules.
std::string picture_reason(const std::string& shown, const std::string& whose, const std::string& limits_page);

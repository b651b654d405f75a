#include "checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "SDL.h"
#include "constants.h"
#include "picture_rules.h"
#include "unique_fd.h"
#include "window.h"
#include "x_display.h"

namespace {

// Bytes a pixel of the program's window (SCREEN_BPP), which the rules' sizes depend on.
constexpr int DISPLAY_BYTES = SCREEN_BPP / 8;
// How long starting a video driver may take, and how long an X server may take to answer the
// connection set-up, before they count as failed. Reading a picture has no limit: a large one
// takes as long as it takes.
constexpr unsigned VIDEO_PROBE_SECONDS = 10;
constexpr int X_REPLY_SECONDS = 5;

// The probe child running now, for the quit signal's handler to end with the checks.
std::atomic<pid_t> running_probe{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

extern "C" void end_checks(int /*signal*/)
{
    const pid_t child = running_probe.load();
    if (child > 0) {
        kill(child, SIGKILL);
    }
    _exit(0);
}

std::string sdl_version()
{
    const SDL_version* v = SDL_Linked_Version();
    return "SDL " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

std::string error_text(int error)
{
    return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

// --- SDL, asked in a child process ---------------------------------------------------------

struct probe_result {
    int status = -1;   // the child's exit status; -1 if it died of a signal or ran out of time
    std::string said;  // what it wrote to its pipe
};

// Runs probe(fd) in a child process with its stdin, stdout and stderr on /dev/null (where
// SDL's text-mode driver writes its codes) and no controlling terminal either (for a driver
// that opens /dev/tty itself: the framebuffer console's keyboard), ended after seconds if that
// is not 0, and with this process if it ends first, killed or not. probe's return value is
// the child's exit status; what it writes to fd comes back in said.
probe_result in_child(const std::function<int(int fd)>& probe, unsigned seconds)
{
    probe_result result;
    std::array<int, 2> pipe_fds{};
    if (pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return result;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);  // the parent ended before the line above took effect
        }
        // Not this process's handler, whose status 0 would read as a window shown.
        (void)signal(SIGINT, SIG_DFL);
        (void)signal(SIGTERM, SIG_DFL);
        setsid();
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) {
            dup2(null, fd);
        }
        alarm(seconds);
        _exit(probe(pipe_fds[1]));
    }
    running_probe.store(child);
    close(pipe_fds[1]);
    std::array<char, 512> buffer{};
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer.data(), buffer.size())) != 0) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (got > 0) {
            result.said.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    running_probe.store(0);
    // A child not waited for (SIGCHLD ignored by whoever started the command) told nothing.
    if (waited == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

void tell(int fd, const char* text)
{
    if (text != nullptr) {
        [[maybe_unused]] const ssize_t written = write(fd, text, std::strlen(text));
    }
}

constexpr int WINDOW = 0;     // the video driver shows a window
constexpr int NO_START = 2;   // SDL did not start (or could not read the picture)
constexpr int NO_WINDOW = 3;  // a driver the program refuses: text on the terminal, off-screen

// SDL started as the program starts it, with the driver the environment names (or its own
// choice): whether the program would go on to open a window.
int video_probe(int fd)
{
    if (!start_sdl()) {
        tell(fd, SDL_GetError());
        return NO_START;
    }
    const int status = shows_no_window() ? NO_WINDOW : WINDOW;
    SDL_Quit();
    return status;
}

// Whether SDL finds a window system other than the X display named: Wayland, under the
// compatibility library.
int other_window_system_probe(int fd)
{
    unsetenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe): the child's one thread
    return video_probe(fd);
}

// SDL's own BMP reader on the picture open at picture (it needs no video mode).
int picture_probe(int fd, int picture)
{
    FILE* file = lseek(picture, 0, SEEK_SET) == 0 ? fdopen(picture, "rb") : nullptr;
    SDL_RWops* stream = file != nullptr ? SDL_RWFromFP(file, 1) : nullptr;
    SDL_Surface* surface = stream != nullptr ? SDL_LoadBMP_RW(stream, 1) : nullptr;
    if (surface == nullptr) {
        tell(fd, SDL_GetError());
        return NO_START;
    }
    SDL_FreeSurface(surface);
    return 0;
}

// --- the pictures ---------------------------------------------------------------------------

// A name in the current folder that is name in other letter cases (OBRAZEK.BMP for
// obrazek.bmp), or "".
std::string other_case(const char* name)
{
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        return "";
    }
    std::string found;
    while (const dirent* entry = readdir(folder)) {  // NOLINT(concurrency-mt-unsafe): one thread
        if (strcasecmp(entry->d_name, name) == 0 && std::strcmp(entry->d_name, name) != 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(folder);
    return found;
}

// A dangling link counts: it names a picture too.
bool here(const char* name)
{
    struct stat about = {};
    return lstat(name, &about) == 0;
}

// Whether the name, or the name in other letter cases, is in the current folder; sets reason
// when the folder may not be searched.
bool named_here(const char* name, std::string& reason)
{
    if (here(name)) {
        return true;
    }
    const int error = errno;
    if (error == EACCES) {
        reason = std::string{"cannot look for "} + SPRITE_FILE + " and " + BACKGROUND_FILE +
                 " in the current folder (" + error_text(error) +
                 "): run it in a folder you may open (elsewhere it shows the installed pictures)";
        return false;
    }
    return !other_case(name).empty();
}

// The reason the program would refuse the picture of that name, named file in the reasons.
std::string one_picture_reason(const char* name, const std::string& file, const std::string& limits_page)
{
    // Opened once, without waiting (a FIFO would wait for a writer), and judged by what was
    // opened: the name may point elsewhere a moment later.
    const opened_picture opened = open_picture(name, DISPLAY_BYTES);
    const unique_fd picture(opened.fd);
    if (opened.check.verdict != picture_verdict::taken) {
        return picture_reason(file, opened.check, limits_page);
    }
    const int fd = picture.get();
    const probe_result probe = in_child([fd](int out) { return picture_probe(out, fd); }, 0);
    if (probe.status == 0) {
        return "";
    }
    std::string reason = sdl_version() + " cannot read " + file;
    if (!probe.said.empty()) {
        reason += " (" + probe.said + ")";
    } else if (probe.status < 0) {
        reason += " (its reader crashed)";
    }
    const std::uint32_t compression = opened.check.header ? opened.check.header->compression : BI_RGB;
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        reason += std::string{": a run-length encoded picture ("} + bmp_encoding_name(compression) +
                  "), which it does not read (" + limits_page + ", rule " +
                  std::to_string(picture_rule_number(picture_rule::run_length)) + "); save it uncompressed";
    }
    return reason;
}

}  // namespace

void quit_checks_on_signals()
{
    struct sigaction action = {};
    action.sa_handler = end_checks;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
    // Ignored by whoever started the command, SIGCHLD would leave the probes unwaitable.
    struct sigaction child_default = {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    sigaction(SIGCHLD, &child_default, nullptr);
}

std::string arguments_reason(const char* first)
{
    return std::string{"the command takes no arguments ("} + first + " given): it shows " + SPRITE_FILE + " and " +
           BACKGROUND_FILE + " from the current folder, or the installed ones; to show your own, run it in a " +
           "folder holding yours (man 6 sprites)";
}

bool pictures_here(std::string& reason)
{
    const bool sprite = named_here(SPRITE_FILE, reason);
    const bool background = named_here(BACKGROUND_FILE, reason);
    return reason.empty() && (sprite || background);
}

std::string video_reason()
{
    const char* named = std::getenv("SDL_VIDEODRIVER");  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string driver = named != nullptr ? named : "";
    if (!driver.empty() && driver != "x11") {
        // Any other driver is asked in earnest: only X's is a server that resets when the
        // probe, its last client, leaves.
        const probe_result probe = in_child(video_probe, VIDEO_PROBE_SECONDS);
        if (probe.status == WINDOW) {
            return "";
        }
        if (probe.status == NO_WINDOW) {
            return "SDL_VIDEODRIVER=" + driver + " names a video driver that shows no window (text or off-screen), " +
                   "which the program does not run on: unset SDL_VIDEODRIVER to open the window on the X display";
        }
        return "SDL_VIDEODRIVER=" + driver + ": " + sdl_version() +
               " has no such video driver, or cannot start it here: unset SDL_VIDEODRIVER to open the window on " +
               "the X display";
    }
    const char* value = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string display = value != nullptr ? value : "";
    if (display.empty()) {
        // Left to choose, SDL may find another window system (Wayland, under the compat library).
        if (driver.empty() && in_child(video_probe, VIDEO_PROBE_SECONDS).status == WINDOW) {
            return "";
        }
        return "DISPLAY is not set, so there is no X display to open the window on: run it in a desktop "
               "session's terminal (over ssh: ssh -X)";
    }
    const x_display_verdict x = judge_x_display(display, X_REPLY_SECONDS);
    if (x.opens) {
        return "";
    }
    if (x.judged) {
        // Another window system, asked with the X display out of the way: SDL tries X first, and
        // would wait on one that takes connections and never answers.
        if (driver.empty() && !x.waits && in_child(other_window_system_probe, VIDEO_PROBE_SECONDS).status == WINDOW) {
            return "";
        }
        return x.reason;
    }
    // A form of DISPLAY only SDL (Xlib) reads: SDL is asked, as the program would ask it.
    const probe_result probe = in_child(video_probe, VIDEO_PROBE_SECONDS);
    if (probe.status == WINDOW) {
        return "";
    }
    const std::string shown = "DISPLAY='" + display + "'";
    if (probe.status == NO_WINDOW) {
        return sdl_version() + " cannot open the X display " + shown +
               " and falls back to a driver that shows no window: set DISPLAY to your session's display (:0, say)";
    }
    std::string reason = sdl_version() + " cannot open the X display " + shown;
    if (probe.status < 0) {
        reason += " (no answer within " + std::to_string(VIDEO_PROBE_SECONDS) + " seconds)";
    }
    return reason + ": set DISPLAY to your session's display (:0, say)";
}

std::string picture_reason(const std::string& shown, const std::string& whose, const std::string& limits_page)
{
    std::vector<std::string> missing;
    for (const char* name : {SPRITE_FILE, BACKGROUND_FILE}) {
        struct stat about = {};
        if (stat(name, &about) != 0 && errno == ENOENT) {
            std::string item = shown + name + (here(name) ? " (a link to nothing)" : "");
            const std::string other = other_case(name);
            if (!other.empty()) {
                item += " (" + other + " is there: the program opens the name in lower case only)";
            }
            missing.push_back(item);
        }
    }
    if (!missing.empty()) {
        const std::string reason = missing.size() == 1 ? "no picture file " + missing[0]
                                                       : "no picture files " + missing[0] + " and " + missing[1];
        return reason + ": " + whose;
    }
    for (const char* name : {SPRITE_FILE, BACKGROUND_FILE}) {
        std::string reason = one_picture_reason(name, shown + name, limits_page);
        if (!reason.empty()) {
            return reason;
        }
    }
    return "";
}

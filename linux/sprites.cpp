// sprites: starts the program in the folder its pictures are read from (obrazek.bmp, the
// sprite, and pozadi.bmp, the background; the program reads them from its working folder).
// That is the current folder when either name is there, so a user's own pictures are shown;
// otherwise the folder the package installs them to.
//
// The program itself prints nothing and ends with status 1 whenever it cannot show its
// window. So before starting it, this checks what would end it so, and says which in one line
// on stderr: no X display to open the window on, a video driver SDL_VIDEODRIVER names that
// the SDL library lacks, a picture missing, refused by the program's rules (picture_rules.h,
// the same code the program applies), not a BMP file, or one the SDL library cannot read. On
// a good run it prints nothing, and the program's exit status and signals pass straight
// through (execv). Whatever SDL is asked runs in a child process with no terminal, so none of
// the library's own output reaches the user's.
//
// A program rather than a shell script: a shell prints a warning of its own before its first
// line runs, in a current folder that was deleted (it looks up its name) and under a locale
// that is not installed.
//
// Built twice from this file (linux/CMakeLists.txt): as the command, with SPRITES_PROGRAM,
// SPRITES_PICTUREDIR and SPRITES_LIMITS_PAGE (the installed copy of docs/limits.md); and as
// sprites_check, for tools/run.sh, which only checks: `sprites_check FOLDER` names the
// pictures in FOLDER as FOLDER/obrazek.bmp, prints the reason without the "sprites: " and
// ends with status 1, or prints nothing and ends with 0.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "SDL.h"
#include "constants.h"
#include "picture_rules.h"
#include "window.h"

namespace {

// Bytes a pixel of the program's window (SCREEN_BPP), which the rules' sizes depend on.
constexpr int DISPLAY_BYTES = SCREEN_BPP / 8;
// How long starting a video driver, and reaching a display over the network, may take before
// they count as failed. Reading a picture has no limit: a large one takes as long as it takes.
constexpr unsigned VIDEO_PROBE_SECONDS = 10;
constexpr int TCP_SECONDS = 5;

// A dangling link counts: it names a picture too.
bool here(const char* name)
{
    struct stat about = {};
    return lstat(name, &about) == 0;
}

#ifdef SPRITES_PROGRAM
void say(const std::string& reason)
{
    (void)std::fprintf(stderr, "sprites: %s\n", reason.c_str());
}
#else
void say(const std::string& reason)
{
    (void)std::fprintf(stderr, "%s\n", reason.c_str());
}
#endif

std::string sdl_version()
{
    const SDL_version* v = SDL_Linked_Version();
    return "SDL " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

// --- SDL, asked in a child process ---------------------------------------------------------

struct probe_result {
    int status = -1;   // the child's exit status; -1 if it died of a signal or ran out of time
    std::string said;  // what it wrote to its pipe
};

// Runs probe(fd, argument) in a child process with its stdin, stdout and stderr on /dev/null
// (where SDL's text-mode driver writes its codes) and no controlling terminal either (for a
// driver that opens /dev/tty itself: the framebuffer console's keyboard), ended after seconds
// if that is not 0. probe's return value is the child's exit status; what it writes to fd
// comes back in said.
probe_result in_child(int (*probe)(int fd, const char* argument), const char* argument, unsigned seconds)
{
    probe_result result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return result;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return result;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        setsid();
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) {
            dup2(null, fd);
        }
        alarm(seconds);
        _exit(probe(pipe_fds[1], argument));
    }
    close(pipe_fds[1]);
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (got > 0) {
            result.said.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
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
int video_probe(int fd, const char* /*argument*/)
{
    if (!start_sdl()) {
        tell(fd, SDL_GetError());
        return NO_START;
    }
    const int status = shows_no_window() ? NO_WINDOW : WINDOW;
    SDL_Quit();
    return status;
}

// SDL's own BMP reader on the file (it needs no video mode).
int picture_probe(int fd, const char* path)
{
    SDL_Surface* picture = SDL_LoadBMP(path);
    if (picture == nullptr) {
        tell(fd, SDL_GetError());
        return NO_START;
    }
    SDL_FreeSurface(picture);
    return 0;
}

// --- the X display --------------------------------------------------------------------------

bool connects(int fd, const sockaddr* address, socklen_t size)
{
    const bool ok = connect(fd, address, size) == 0;
    close(fd);
    return ok;
}

// Linux X servers listen on an abstract socket and on the file /tmp/.X11-unix/XN.
bool local_server_answers(const std::string& number)
{
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (const bool abstract : {true, false}) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::size_t start = abstract ? 1 : 0;  // an abstract name begins with a 0 byte
        if (start + path.size() >= sizeof address.sun_path) {
            return true;  // no such server name: let SDL judge
        }
        std::memcpy(address.sun_path + start, path.data(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return true;
        }
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size());
        if (connects(fd, reinterpret_cast<const sockaddr*>(&address), size)) {
            return true;
        }
    }
    return false;
}

bool tcp_server_answers(const std::string& host, int number)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool answered = false;
    for (const addrinfo* a = found; a != nullptr && !answered; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd wait = {fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            answered = poll(&wait, 1, TCP_SECONDS * 1000) == 1 &&
                       getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return answered;
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether something accepts connections where DISPLAY points ([host]:N[.S]). It only connects:
// an X client that has not said hello is not counted by the server, so closing it does not
// make a server with no other client reset (seen with Xvfb 21.1; one started with -terminate
// does end, though). A form it does not know is left to SDL.
bool x_server_answers(const std::string& display)
{
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return true;
    }
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    const std::size_t dot = number.find('.');
    if (dot != std::string::npos) {
        if (!all_digits(number.substr(dot + 1))) {
            return true;
        }
        number.resize(dot);
    }
    if (!all_digits(number) || number.size() > 5) {
        return true;
    }
    if (host.empty() || host == "unix") {
        return local_server_answers(number);
    }
    if (host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-") ==
        std::string::npos) {
        return tcp_server_answers(host, std::stoi(number));
    }
    return true;
}

// The reason the program could not open its window here, or "" if it could.
std::string video_reason()
{
    const char* named = std::getenv("SDL_VIDEODRIVER");  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string driver = named != nullptr ? named : "";
    if (!driver.empty() && driver != "x11") {
        // Any other driver is asked in earnest: only X's is a server that resets when the
        // probe, its last client, leaves.
        const probe_result probe = in_child(video_probe, nullptr, VIDEO_PROBE_SECONDS);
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
    if (!display.empty() && x_server_answers(display)) {
        return "";
    }
    // Left to choose, SDL may find another window system (Wayland, under the compat library);
    // with no X server to reach, asking it opens nothing on one.
    if (driver.empty() && in_child(video_probe, nullptr, VIDEO_PROBE_SECONDS).status == WINDOW) {
        return "";
    }
    if (display.empty()) {
        return "DISPLAY is not set, so there is no X display to open the window on: run it in a desktop "
               "session's terminal (over ssh: ssh -X)";
    }
    return "no X server answers on DISPLAY=" + display +
           ": run it in a desktop session's terminal, or start that server first";
}

// --- the pictures ---------------------------------------------------------------------------

// "RLE8" or "RLE4" for a run-length encoded BMP file, as its header says; "" for any other.
std::string run_length_encoding(const std::string& path)
{
    std::uint8_t bytes[BMP_HEADER_BYTES] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    (void)std::fclose(file);  // read only: nothing to lose
    const std::optional<bmp_header> header = read_bmp_header(bytes, got, static_cast<std::int64_t>(got));
    if (!header || (header->compression != BI_RLE8 && header->compression != BI_RLE4)) {
        return "";
    }
    return header->compression == BI_RLE8 ? "RLE8" : "RLE4";
}

// The reason the program would refuse the pictures in the current folder, or "" if it would
// take them. shown is how the messages name the folder ("" for the current one: bare names);
// whose says whose pictures those are, for a picture missing.
std::string picture_reason(const std::string& shown, const std::string& whose, const std::string& limits_page)
{
    std::vector<std::string> missing;
    for (const char* name : {SPRITE_FILE, BACKGROUND_FILE}) {
        struct stat about = {};
        if (stat(name, &about) != 0 && errno == ENOENT) {
            missing.push_back(shown + name + (here(name) ? " (a link to nothing)" : ""));
        }
    }
    if (!missing.empty()) {
        std::string reason = missing.size() == 1 ? "no picture file " + missing[0]
                                                 : "no picture files " + missing[0] + " and " + missing[1];
        return reason + ": " + whose;
    }
    for (const char* name : {SPRITE_FILE, BACKGROUND_FILE}) {
        const std::string file = shown + name;
        const picture_rule rule = picture_file_rule(name, DISPLAY_BYTES);
        if (rule != picture_rule::none) {
            std::string reason = file;
            reason += " is refused by rule " + std::to_string(picture_rule_number(rule));
            reason += std::string{" in "} + limits_page + ": " + picture_rule_text(rule);
            return reason;
        }
        if (!picture_is_bmp(name)) {
            return file + " is not a BMP file: the program reads BMP pictures only";
        }
        const probe_result probe = in_child(picture_probe, name, 0);
        if (probe.status != 0) {
            std::string reason = sdl_version() + " cannot read " + file;
            if (!probe.said.empty()) {
                reason += " (" + probe.said + ")";
            } else if (probe.status < 0) {
                reason += " (its reader crashed)";
            }
            const std::string encoding = run_length_encoding(name);
            if (!encoding.empty()) {
                reason += ": a run-length encoded picture (" + encoding + "), which it does not read (";
                reason += std::string{limits_page} + ", rule 7); save it uncompressed";
            }
            return reason;
        }
    }
    return "";
}

}  // namespace

#ifdef SPRITES_PROGRAM
int main(int /*argc*/, char* argv[])
{
    std::string shown;  // the current folder's pictures are named by their bare names
    std::string whose = std::string{"the program reads "} + SPRITE_FILE + " and " + BACKGROUND_FILE +
                        " from the current folder when either is there";
    if (!here(SPRITE_FILE) && !here(BACKGROUND_FILE)) {
        if (chdir(SPRITES_PICTUREDIR) != 0) {
            say(std::string{"neither picture is here, nor the folder they are installed in, "} + SPRITES_PICTUREDIR +
                ": " + std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
            return 1;
        }
        shown = SPRITES_PICTUREDIR "/";
        whose = "the installed pictures, shown when neither is in the current folder";
    }
    std::string reason = video_reason();
    if (reason.empty()) {
        reason = picture_reason(shown, whose, SPRITES_LIMITS_PAGE);
    }
    if (!reason.empty()) {
        say(reason);
        return 1;
    }
    execv(SPRITES_PROGRAM, argv);
    say(std::string{"cannot start "} + SPRITES_PROGRAM + ": " +
        std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): one thread
    return 1;
}
#else
int main(int argc, char* argv[])
{
    std::string shown;
    std::string folder = "the current folder";
    if (argc > 1) {
        if (chdir(argv[1]) != 0) {
            say(std::string{"no folder "} + argv[1] + ": " + std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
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
        say(reason);
        return 1;
    }
    return 0;
}
#endif

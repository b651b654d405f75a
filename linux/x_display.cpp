#include "x_display.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "unique_fd.h"

namespace {

// Milliseconds left until deadline (CLOCK_MONOTONIC), at least 0.
int left_ms(const timespec& deadline)
{
    timespec now = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);  // the monotonic clock is always there
    const long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? static_cast<int>(ms) : 0;
}

timespec after_seconds(int seconds)
{
    timespec deadline = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &deadline);  // the monotonic clock is always there
    deadline.tv_sec += seconds;
    return deadline;
}

// Waits for fd to become ready for events; false when the deadline passed first.
bool ready(int fd, short events, const timespec& deadline)
{
    for (;;) {
        pollfd wait = {fd, events, 0};
        const int got = poll(&wait, 1, left_ms(deadline));
        if (got > 0) {
            return true;
        }
        if (got == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A non-blocking connect, finished by the deadline.
bool connect_by(int fd, const sockaddr* address, socklen_t size, const timespec& deadline)
{
    if (connect(fd, address, size) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ready(fd, POLLOUT, deadline) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The Xauthority entry an X client sends: its address family, as Xau numbers them, and address.
constexpr std::uint16_t FAMILY_INTERNET = 0;
constexpr std::uint16_t FAMILY_INTERNET6 = 6;
constexpr std::uint16_t FAMILY_LOCAL = 256;
constexpr std::uint16_t FAMILY_WILD = 65535;
constexpr const char* COOKIE_NAME = "MIT-MAGIC-COOKIE-1";

struct auth_address {
    std::uint16_t family = FAMILY_LOCAL;
    std::string address;  // the host name for a local connection; the address's bytes otherwise
};

std::string host_name()
{
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return "";
    }
    return name.data();
}

// As libxcb names a connection in the authority file: a local one, or one to this machine's
// loopback address, by the host name; any other by its address.
auth_address address_of(int fd)
{
    sockaddr_storage peer = {};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.ss_family == AF_UNIX) {
        return {FAMILY_LOCAL, host_name()};
    }
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        const auto* bytes = reinterpret_cast<const char*>(&in->sin_addr);
        if (static_cast<unsigned char>(bytes[0]) == 127) {
            return {FAMILY_LOCAL, host_name()};
        }
        return {FAMILY_INTERNET, std::string(bytes, 4)};
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
        return {FAMILY_LOCAL, host_name()};
    }
    const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        return {FAMILY_INTERNET, std::string(bytes + 12, 4)};
    }
    return {FAMILY_INTERNET6, std::string(bytes, 16)};
}

// The MIT-MAGIC-COOKIE-1 cookie for the display number at that address, read from the authority
// file as Xau reads it (XAUTHORITY, or ~/.Xauthority): the first entry whose family and address
// match, or that is for any address, and whose display number matches or is empty. "" if none.
std::string cookie_for(const auth_address& at, const std::string& number)
{
    const char* named = std::getenv("XAUTHORITY");  // NOLINT(concurrency-mt-unsafe): one thread
    const char* home = std::getenv("HOME");         // NOLINT(concurrency-mt-unsafe)
    std::string path;
    if (named != nullptr && *named != '\0') {
        path = named;
    } else if (home != nullptr) {
        path = std::string{home} + "/.Xauthority";
    } else {
        return "";
    }
    // The file is small; a FIFO or a device there is not read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    const unique_fd file(fd);
    constexpr std::size_t MAX_BYTES = 1 << 20;
    std::string bytes;
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while (bytes.size() < MAX_BYTES && (got = read(fd, buffer.data(), buffer.size())) > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    std::size_t at_byte = 0;
    const auto word = [&](std::uint16_t& value) {
        if (at_byte + 2 > bytes.size()) {
            return false;
        }
        value = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at_byte]) << 8 |
                                           static_cast<unsigned char>(bytes[at_byte + 1]));
        at_byte += 2;
        return true;
    };
    const auto counted = [&](std::string& value) {
        std::uint16_t length = 0;
        if (!word(length) || at_byte + length > bytes.size()) {
            return false;
        }
        value = bytes.substr(at_byte, length);
        at_byte += length;
        return true;
    };
    for (;;) {
        std::uint16_t family = 0;
        std::string address;
        std::string entry_number;
        std::string name;
        std::string data;
        if (!word(family) || !counted(address) || !counted(entry_number) || !counted(name) || !counted(data)) {
            return "";
        }
        const bool place = family == FAMILY_WILD || (family == at.family && address == at.address);
        if (place && (entry_number.empty() || entry_number == number) && name == COOKIE_NAME) {
            return data;
        }
    }
}

void put_word(std::string& out, std::size_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

void put_padded(std::string& out, const std::string& text)
{
    out += text;
    out.append((4 - text.size() % 4) % 4, '\0');
}

// The X11 connection set-up request, little-endian, protocol 11.0.
std::string setup_request(const std::string& cookie)
{
    const std::string name = cookie.empty() ? "" : COOKIE_NAME;
    std::string out = {'l', '\0'};
    put_word(out, 11);
    put_word(out, 0);
    put_word(out, name.size());
    put_word(out, cookie.size());
    put_word(out, 0);
    put_padded(out, name);
    put_padded(out, cookie);
    return out;
}

// Reads until bytes holds count bytes, the peer closes, or the deadline passes.
void read_up_to(int fd, std::string& bytes, std::size_t count, const timespec& deadline)
{
    std::array<char, 512> buffer{};
    while (bytes.size() < count && ready(fd, POLLIN, deadline)) {
        const ssize_t got = read(fd, buffer.data(), std::min(buffer.size(), count - bytes.size()));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return;
        }
        if (got > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
}

// The server's own reason, as a user may be shown it: printable ASCII only (a terminal would
// act on control codes), trimmed.
std::string printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c >= ' ' && c <= '~' ? c : ' ';
    }
    const std::size_t end = out.find_last_not_of(' ');
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

std::string to_string_seconds(int seconds)
{
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// What the set-up reply on the connected fd says.
std::string setup_refusal(int fd, const std::string& shown, const std::string& number, int screen,
                          const timespec& deadline, int seconds)
{
    const std::string request = setup_request(cookie_for(address_of(fd), number));
    if (!ready(fd, POLLOUT, deadline) ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return "the X server on " + shown + " closed the connection without a reply";
    }
    constexpr std::size_t REPLY_HEAD = 8;
    constexpr std::size_t SCREENS_AT = 28;  // the number of screens, in a reply of success
    std::string reply;
    read_up_to(fd, reply, REPLY_HEAD, deadline);
    if (reply.empty()) {
        if (left_ms(deadline) == 0) {
            return "something on " + shown + " accepts connections but gave no X reply within " +
                   to_string_seconds(seconds) + ": an X server there that hangs or is stopped?";
        }
        return "the X server on " + shown + " closed the connection without a reply";
    }
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(reply[at]); };
    constexpr unsigned FAILED = 0;
    constexpr unsigned SUCCESS = 1;
    constexpr unsigned AUTHENTICATE = 2;
    if (reply.size() < REPLY_HEAD || (byte(0) != FAILED && byte(0) != SUCCESS && byte(0) != AUTHENTICATE) ||
        byte(2) != 11) {
        return "what answers on " + shown + " is not an X server (its reply is not the X protocol's)";
    }
    if (byte(0) == SUCCESS) {
        read_up_to(fd, reply, SCREENS_AT + 1, deadline);
        if (reply.size() <= SCREENS_AT) {
            return "what answers on " + shown + " is not an X server (its reply is cut short)";
        }
        const unsigned screens = byte(SCREENS_AT);
        if (screen >= 0 && static_cast<unsigned>(screen) >= screens) {
            return shown + " names screen " + std::to_string(screen) + ", and the X server there has " +
                   std::to_string(screens) + (screens == 1 ? " screen" : " screens") + ": use :" + number +
                   ".0 (or :" + number + ")";
        }
        return "";
    }
    // A refusal: the reason's length is byte 1 (failed) or the reply's length in 4-byte words.
    const std::size_t length = byte(0) == FAILED ? byte(1) : (byte(6) | byte(7) << 8) * std::size_t{4};
    read_up_to(fd, reply, REPLY_HEAD + std::min<std::size_t>(length, 256), deadline);
    const std::string reason = printable(reply.substr(REPLY_HEAD));
    return "the X server on " + shown + " refuses this user" + (reason.empty() ? "" : " (\"" + reason + "\")") +
           ": it lets in whoever holds its authorization, the cookie in the session's XAUTHORITY file "
           "(run it as the user whose desktop it is, or set XAUTHORITY to that file)";
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Connects to the local server: Linux X servers listen on an abstract socket and on the file
// /tmp/.X11-unix/XN, tried in that order as libxcb does. -1 if neither answers.
int local_connection(const std::string& number, const timespec& deadline)
{
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (const bool abstract : {true, false}) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::size_t start = abstract ? 1 : 0;  // an abstract name begins with a 0 byte
        std::memcpy(address.sun_path + start, path.data(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size());
        if (connect_by(fd, reinterpret_cast<const sockaddr*>(&address), size, deadline)) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Connects over TCP to host, port 6000 + N, by the deadline. -1 if nothing answers there.
int tcp_connection(const std::string& host, int port, const timespec& deadline)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int connected = -1;
    for (const addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect_by(fd, a->ai_addr, a->ai_addrlen, deadline)) {
            connected = fd;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(found);
    return connected;
}

}  // namespace

x_display_verdict judge_x_display(const std::string& display, int seconds)
{
    // [host]:N[.S], the forms Xlib reads on every system; a protocol prefix ("tcp/"), an IPv6
    // address in brackets, DECnet's "::", "unix:N" (read differently by libxcb releases) and
    // anything else are SDL's to judge.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || display.find('/') != std::string::npos) {
        return {};
    }
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    int screen = -1;
    const std::size_t dot = number.find('.');
    if (dot != std::string::npos) {
        const std::string screen_text = number.substr(dot + 1);
        if (!all_digits(screen_text) || screen_text.size() > 3) {
            return {};
        }
        screen = std::stoi(screen_text);
        number.resize(dot);
    }
    constexpr int FIRST_PORT = 6000;
    constexpr int LAST_PORT = 65535;
    if (!all_digits(number) || number.size() > 9) {
        return {};
    }
    const std::string shown = "DISPLAY=" + display;
    const timespec deadline = after_seconds(seconds);
    int fd = -1;
    if (host.empty()) {
        fd = local_connection(number, deadline);
    } else if (host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-") ==
                   std::string::npos &&
               host != "unix") {
        if (std::stoi(number) > LAST_PORT - FIRST_PORT) {
            return {};
        }
        fd = tcp_connection(host, FIRST_PORT + std::stoi(number), deadline);
    } else {
        return {};
    }
    if (fd < 0) {
        return {true, false, false,
                "no X server answers on " + shown +
                    ": run it in a desktop session's terminal, or start that server first"};
    }
    const unique_fd connection(fd);
    x_display_verdict verdict{true, false, false, setup_refusal(fd, shown, number, screen, deadline, seconds)};
    verdict.opens = verdict.reason.empty();
    verdict.waits = !verdict.opens && left_ms(deadline) == 0;
    return verdict;
}

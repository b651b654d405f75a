// What the X command-line tools cannot do for the window tests, in a few Xlib calls:
//   x11_probe close <window>           asks the window to close, as a window manager would
//   x11_probe title <window>           prints its WM_NAME
//   x11_probe grab <window> <out.rgb>  writes its pixels as raw 8-bit RGB, prints "width height"
// Exit status 0 on success, 1 on any failure (with a message on stderr), 2 on bad usage.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "x11_probe: %s\n", what);
    return 1;
}

// An X error (e.g. a window that is gone) must fail the command, not abort it silently.
bool x_error_seen = false;
int note_error(Display* /*display*/, XErrorEvent* /*error*/)
{
    x_error_seen = true;
    return 0;
}

// The ClientMessage a window manager sends when the user clicks the close button.
int close_window(Display* display, Window window)
{
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
    return x_error_seen ? fail("cannot send to the window") : 0;
}

int print_title(Display* display, Window window)
{
    XTextProperty name{};
    if (XGetWMName(display, window, &name) == 0 || x_error_seen) {
        return fail("no WM_NAME");
    }
    std::fwrite(name.value, 1, name.nitems, stdout);
    std::fputc('\n', stdout);
    XFree(name.value);
    return 0;
}

// How far to shift a channel mask right so that its top bit lands on bit 7.
int shift_for(unsigned long mask)
{
    int top = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit) & 1U) {
            top = bit;
        }
    }
    return top - 7;
}

unsigned char channel(unsigned long pixel, unsigned long mask)
{
    const int shift = shift_for(mask);
    const unsigned long value = pixel & mask;
    return static_cast<unsigned char>(shift >= 0 ? value >> shift : value << -shift);
}

int grab(Display* display, Window window, const char* path)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || x_error_seen) {
        return fail("no such window");
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(display, False);
    if (image == nullptr || x_error_seen) {
        return fail("cannot read the window's pixels (is it mapped?)");
    }
    const Visual* visual = attributes.visual;
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 3);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(channel(pixel, visual->red_mask));
            rgb.push_back(channel(pixel, visual->green_mask));
            rgb.push_back(channel(pixel, visual->blue_mask));
        }
    }
    const int width = image->width;
    const int height = image->height;
    XDestroyImage(image);

    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return fail("cannot write the output file");
    }
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    if (std::fclose(out) != 0 || !written) {
        return fail("cannot write the output file");
    }
    std::printf("%d %d\n", width, height);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string command = argc >= 3 ? argv[1] : "";
    const bool known =
        (command == "close" && argc == 3) || (command == "title" && argc == 3) || (command == "grab" && argc == 4);
    if (!known) {
        std::fputs("usage: x11_probe close|title <window> | grab <window> <out.rgb>\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const Window window = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0') {
        return fail("the window must be a number");
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return fail("cannot open the display");
    }
    XSetErrorHandler(note_error);

    int status = 0;
    if (command == "close") {
        status = close_window(display, window);
    } else if (command == "title") {
        status = print_title(display, window);
    } else {
        status = grab(display, window, argv[3]);
    }
    XCloseDisplay(display);
    return status;
}

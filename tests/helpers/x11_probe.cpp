// What the X command-line tools cannot do for the window tests, in a few Xlib calls:
//   x11_probe windows <pid>            prints the top-level windows of process pid, one a line
//   x11_probe close <window>           asks the window to close, as a window manager would
//   x11_probe title <window>           prints its WM_NAME
//   x11_probe grab <window> <out.rgb>  writes its pixels as raw 8-bit RGB, prints "width height"
//   x11_probe net_wm_icon <window> <out.rgba>    writes the first image of its _NET_WM_ICON
//   x11_probe wm_hints_icon <window> <out.rgba>  writes its WM_HINTS icon pixmap, alpha 0 where
//                                                the icon mask (if any) is clear
//     both as raw 8-bit RGBA, rows top to bottom, and print "width height"
// Exit status 0 on success, 1 on any failure (with a message on stderr), 2 on bad usage.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

int fail(const char* what)
{
    (void)std::fprintf(stderr, "x11_probe: %s\n", what);
    return 1;
}

// An X error (e.g. a window that is gone) must fail the command, not abort it silently.
bool x_error_seen = false;
int note_error(Display* /*display*/, XErrorEvent* /*error*/)
{
    x_error_seen = true;
    return 0;
}

// Every window below `parent` whose id the server handed to one of the clients in `bases`
// (a client's ids all share its resource base) and whose parent is not theirs: the program's
// outermost windows, children of the root or, under a window manager, of its frames.
void outermost_windows(Display* display, Window parent, bool parent_theirs, const std::set<XID>& bases, XID mask,
                       std::vector<Window>& found)
{
    Window root = 0;
    Window parent_again = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &parent_again, &children, &count) == 0) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const bool theirs = bases.count(children[i] & ~mask) != 0;
        if (theirs && !parent_theirs) {
            found.push_back(children[i]);
        }
        outermost_windows(display, children[i], theirs, bases, mask, found);
    }
    if (children != nullptr) {
        XFree(children);
    }
}

// What list_windows prints, read while the server is grabbed.
int list_windows_now(Display* display, long pid)
{
    XResClientIdSpec every_pid{0, XRES_CLIENT_ID_PID_MASK};
    long id_count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &every_pid, &id_count, &ids) != Success || x_error_seen) {
        return fail("cannot read the X clients' process ids");
    }
    std::set<XID> bases;
    for (long i = 0; i < id_count; ++i) {
        if (XResGetClientPid(&ids[i]) == pid) {
            bases.insert(ids[i].spec.client);
        }
    }
    XResClientIdsDestroy(id_count, ids);

    int client_count = 0;
    XResClient* clients = nullptr;
    if (XResQueryClients(display, &client_count, &clients) == 0 || x_error_seen) {
        return fail("cannot list the X clients");
    }
    // The server gives every client the same mask: the bits of an id that are the client's own.
    const XID mask = client_count > 0 ? clients[0].resource_mask : 0;
    XFree(clients);
    if (bases.empty()) {
        return 0;  // no connection of that process: no window
    }
    std::vector<Window> found;
    outermost_windows(display, DefaultRootWindow(display), false, bases, mask, found);
    for (const Window window : found) {
        std::printf("%lu\n", window);
    }
    return x_error_seen ? fail("cannot read the window tree") : 0;
}

// The windows of process `pid` as the X server itself knows the process: by the X-Resource
// extension's client ids, which name the process at the other end of each connection, not by
// any property a library sets on its windows (SDL 1.2.15 writes a wrong _NET_WM_PID on 64-bit
// big-endian machines).
int list_windows(Display* display, long pid)
{
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XResQueryExtension(display, &event_base, &error_base) == 0 || XResQueryVersion(display, &major, &minor) == 0 ||
        major * 100 + minor < 102) {
        return fail("the X server has no X-Resource extension 1.2 (client ids)");
    }
    // One consistent view: no client creates or destroys a window while the tree is read.
    XGrabServer(display);
    const int status = list_windows_now(display, pid);
    XUngrabServer(display);
    XSync(display, False);
    return status;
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
    // A short write shows to the caller as a title that does not match.
    (void)std::fwrite(name.value, 1, name.nitems, stdout);
    (void)std::fputc('\n', stdout);
    XFree(name.value);
    return 0;
}

// How far to shift a channel mask right so that its top bit lands on bit 7.
int shift_for(unsigned long mask)
{
    int top = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if (((mask >> bit) & 1U) != 0) {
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

bool write_file(const char* path, const std::vector<unsigned char>& data)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    return std::fclose(out) == 0 && written;
}

// _NET_WM_ICON: width, height, then width x height pixels of 0xAARRGGBB, image after image.
int net_wm_icon(Display* display, Window window, const char* path)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, property, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        x_error_seen || data == nullptr) {
        return fail("cannot read _NET_WM_ICON");
    }
    // Xlib hands back 32-bit items as longs.
    std::vector<unsigned long> items(reinterpret_cast<unsigned long*>(data),
                                     reinterpret_cast<unsigned long*>(data) + (format == 32 ? count : 0));
    XFree(data);
    if (items.size() < 2 || items[0] == 0 || items[1] == 0 || items[0] > 1024 || items[1] > 1024 ||
        items.size() < 2 + items[0] * items[1]) {
        return fail("no _NET_WM_ICON image");
    }
    std::vector<unsigned char> rgba;
    for (unsigned long i = 0; i < items[0] * items[1]; ++i) {
        const unsigned long argb = items[2 + i];
        rgba.insert(rgba.end(), {static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 8),
                                 static_cast<unsigned char>(argb), static_cast<unsigned char>(argb >> 24)});
    }
    if (!write_file(path, rgba)) {
        return fail("cannot write the output file");
    }
    std::printf("%lu %lu\n", items[0], items[1]);
    return 0;
}

// The icon pixmap and mask of WM_HINTS, read back from the X server. The pixmap has the
// screen's default depth and visual; the mask is 1 bit deep, set where the icon is opaque.
int wm_hints_icon(Display* display, Window window, const char* path)
{
    XWMHints* hints = XGetWMHints(display, window);
    if (hints == nullptr || x_error_seen) {
        return fail("no WM_HINTS");
    }
    const bool has_pixmap = (hints->flags & IconPixmapHint) != 0;
    const Pixmap pixmap = hints->icon_pixmap;
    const Pixmap mask = (hints->flags & IconMaskHint) != 0 ? hints->icon_mask : None;
    XFree(hints);
    if (!has_pixmap || pixmap == None) {
        return fail("WM_HINTS names no icon pixmap");
    }
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0 || x_error_seen) {
        return fail("the icon pixmap is gone");
    }
    XImage* image = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    XImage* bits = mask != None ? XGetImage(display, mask, 0, 0, width, height, 1, ZPixmap) : nullptr;
    XSync(display, False);
    if (image == nullptr || (mask != None && bits == nullptr) || x_error_seen) {
        return fail("cannot read the icon pixmap or its mask");
    }
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    std::vector<unsigned char> rgba;
    for (int row = 0; row < static_cast<int>(height); ++row) {
        for (int column = 0; column < static_cast<int>(width); ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            const bool opaque = bits == nullptr || XGetPixel(bits, column, row) != 0;
            rgba.insert(rgba.end(), {channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                                     channel(pixel, visual->blue_mask), static_cast<unsigned char>(opaque ? 255 : 0)});
        }
    }
    XDestroyImage(image);
    if (bits != nullptr) {
        XDestroyImage(bits);
    }
    if (!write_file(path, rgba)) {
        return fail("cannot write the output file");
    }
    std::printf("%u %u\n", width, height);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string command = argc >= 3 ? argv[1] : "";
    const bool known = (command == "windows" && argc == 3) || (command == "close" && argc == 3) ||
                       (command == "title" && argc == 3) ||
                       ((command == "grab" || command == "net_wm_icon" || command == "wm_hints_icon") && argc == 4);
    if (!known) {
        (void)std::fputs("usage: x11_probe windows <pid> | close|title <window> | grab <window> <out.rgb>\n"
                         "       x11_probe net_wm_icon|wm_hints_icon <window> <out.rgba>\n",
                         stderr);
        return 2;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0') {
        return fail("the window or process must be a number");
    }
    const Window window = number;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return fail("cannot open the display");
    }
    XSetErrorHandler(note_error);

    int status = 0;
    if (command == "windows") {
        status = list_windows(display, static_cast<long>(number));
    } else if (command == "close") {
        status = close_window(display, window);
    } else if (command == "title") {
        status = print_title(display, window);
    } else if (command == "net_wm_icon") {
        status = net_wm_icon(display, window, argv[3]);
    } else if (command == "wm_hints_icon") {
        status = wm_hints_icon(display, window, argv[3]);
    } else {
        status = grab(display, window, argv[3]);
    }
    XCloseDisplay(display);
    return status;
}

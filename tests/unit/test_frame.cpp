/*
 * Tests one turn of the main loop: read_events emptying SDL's queue and show_next_frame moving,
 * painting, flipping and counting. The event tests push hand-made events, call read_events once,
 * then check its answer and that nothing is left waiting. The painting tests lay out the shared
 * tvary array, run frames, and compare the whole screen with a picture worked out separately.
 * Queue, window title, frame counter and sprite array are shared by the whole process, so the
 * fixtures reset them before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "SDL_syswm.h"
#include "fps_caption.h"
#include "frame.h"
#include "sdl_fixture.h"
#include "sprite_field.h"

#ifdef SPRITES_FLIP_SEAM
// SDL 1.2 reports a failed flip only for a double-buffered hardware screen (SDL_Flip returns the
// driver's FlipHWSurface), which the dummy driver never gives: on its software screen SDL_Flip
// always returns 0. So the link hands the program's calls of SDL_Flip (-Wl,--wrap=SDL_Flip) to
// this function, which passes each to SDL's own and fails one, as SDL reports failure, only
// when a test asks it to.
namespace {
// The number of coming flips that must fail; it counts down by one with each failure. A test sets
// these three itself, as no fixture resets them.
int flips_to_fail = 0;
int flips = 0;
SDL_Surface* flipped = nullptr;
}  // namespace

// With --wrap the linker binds this name to SDL's own SDL_Flip. Both functions need C linkage,
// since the linker matches unmangled names.
extern "C" int
__real_SDL_Flip(SDL_Surface* screen);  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" int __wrap_SDL_Flip(SDL_Surface* screen)  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
    // Counted and noted before the failure check, so a flip made to fail is recorded as well.
    ++flips;
    flipped = screen;
    if (flips_to_fail > 0) {
        --flips_to_fail;
        return -1;
    }
    return __real_SDL_Flip(screen);
}
#endif

namespace {

// The title set before reading events; finding it afterwards shows that no report was displayed.
constexpr const char* UNTOUCHED = "before";

std::string caption()
{
    char* title = nullptr;
    char* icon = nullptr;
    // SDL hands back pointers to its own strings, so the title is copied before a later change can
    // replace it.
    SDL_WM_GetCaption(&title, &icon);
    return title != nullptr ? title : "";
}

// A key event as SDL makes one: the key's symbol and the modifiers and locks in force (no
// character: the program does not ask SDL for them).
SDL_Event key(Uint8 type, SDLKey sym, SDLMod mod = KMOD_NONE)
{
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

// All other bytes are zero, so read as a key the symbol is SDLK_UNKNOWN, not Escape, until a
// helper fills it in.
SDL_Event of_type(Uint8 type)
{
    SDL_Event event{};
    event.type = type;
    return event;
}

// What a check that reads the key without looking at the type would see in the event's bytes.
SDL_KeyboardEvent read_as_key(const SDL_Event& event)
{
    SDL_KeyboardEvent as_key{};
    // The bytes are copied because the event was filled in through another member of the union.
    std::memcpy(&as_key, &event, sizeof as_key);
    return as_key;
}

// Looks at the symbol alone, not at the pressed or released state.
bool reads_as_escape(const SDL_Event& event)
{
    return read_as_key(event).keysym.sym == SDLK_ESCAPE;
}

// SDL carries the whole event union through its queue, also the bytes past a small event's own
// fields: here those at a key event's symbol say Escape, as stale bytes in a reused event may.
SDL_Event posing_as_escape(SDL_Event event)
{
    const SDLKey escape = SDLK_ESCAPE;
    // The offset is the place of keysym in the key event plus that of sym within keysym, with
    // usual alignment 4 + 4 = 8. The small events posed here end by then, so their own fields
    // survive.
    std::memcpy(reinterpret_cast<unsigned char*>(&event) + offsetof(SDL_KeyboardEvent, keysym) +
                    offsetof(SDL_keysym, sym),
                &escape, sizeof escape);
    return event;
}

// Pointer motion 27 pixels to the right with no button held: its xrel and yrel lie where a key
// event keeps its symbol (27 is SDLK_ESCAPE), its button state where a key keeps SDL_RELEASED.
SDL_Event motion(Uint16 x, Uint16 y, Sint16 xrel, Sint16 yrel, Uint8 buttons = 0)
{
    // On a little-endian machine xrel is the low half of the symbol and yrel the high half: (27,
    // 0) reads as 27, Escape, but (27, 1) as 65563.
    SDL_Event event = of_type(SDL_MOUSEMOTION);
    event.motion.state = buttons;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = xrel;
    event.motion.yrel = yrel;
    return event;
}

SDL_Event button(Uint8 type, Uint8 which_button)
{
    SDL_Event event = of_type(type);
    event.button.button = which_button;
    // A release carries SDL_RELEASED just as a key's release does, so the type is what must tell
    // them apart.
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = 320;
    event.button.y = 240;
    return posing_as_escape(event);
}

SDL_Event active(Uint8 gain, Uint8 state)
{
    SDL_Event event = of_type(SDL_ACTIVEEVENT);
    event.active.gain = gain;
    event.active.state = state;
    return posing_as_escape(event);
}

// What `a` means depends on the type: the axis value, the ball's horizontal motion or the hat's
// position. Only the ball uses `b`, and any type without a case of its own is filled in as a
// button.
SDL_Event joystick(Uint8 type, Uint8 index, Sint16 a, Sint16 b)
{
    SDL_Event event = of_type(type);
    switch (type) {
    case SDL_JOYAXISMOTION:
        event.jaxis.axis = index;
        event.jaxis.value = a;
        break;
    case SDL_JOYBALLMOTION:
        event.jball.ball = index;
        event.jball.xrel = a;
        event.jball.yrel = b;
        break;
    case SDL_JOYHATMOTION:
        event.jhat.hat = index;
        event.jhat.value = static_cast<Uint8>(a);
        break;
    default: event.jbutton.button = index; event.jbutton.state = type == SDL_JOYBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    }
    return posing_as_escape(event);
}

// A resize request 640 by 27: the height lies where a key event keeps its symbol.
SDL_Event resize(int w, int h)
{
    SDL_Event event = of_type(SDL_VIDEORESIZE);
    event.resize.w = w;
    event.resize.h = h;
    // The height is itself the posing value, so posing_as_escape is not needed: it would write
    // over h.
    return event;
}

// A window system event carries the message itself, which SDL copies into its queue.
SDL_Event window_system_event(SDL_SysWMmsg& message)
{
    // The event keeps the address of the message, so the caller's message must live until the
    // event has been pushed.
    SDL_VERSION(&message.version);
    SDL_Event event = of_type(SDL_SYSWMEVENT);
    event.syswm.msg = &message;
    return event;
}

// A user event whose first data pointer's bytes say Escape where a key keeps its symbol.
SDL_Event user(Uint8 type, int code)
{
    SDL_Event event = of_type(type);
    event.user.code = code;
    return posing_as_escape(event);
}

SDL_Event report(int count)
{
    SDL_Event event = of_type(FPS_EVENT);
    event.user.code = count;
    return event;
}

// An event type the program has no rule for.
constexpr Uint8 UNUSED_EVENT = SDL_USEREVENT + 1;

std::vector<SDL_Event> times(int count, const SDL_Event& event)
{
    // The count must not be negative: converted to size_t it would ask for a huge vector.
    return std::vector<SDL_Event>(static_cast<std::size_t>(count), event);
}

// Lets the tables below chain bursts and single events in the order they are pushed; the left side
// is taken by value, so the operands stay as they were.
std::vector<SDL_Event> operator+(std::vector<SDL_Event> a, const std::vector<SDL_Event>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int events_waiting()
{
    SDL_Event peeked[128];
    // SDL_PEEKEVENT leaves the events in the queue, and the call does not pump new ones in. The
    // answer stops at 128, and an error gives -1, which also fails a comparison with 0.
    return SDL_PeepEvents(peeked, 128, SDL_PEEKEVENT, SDL_ALLEVENTS);
}

// Background colours stay below 0x080000, so no sprite or stale pixel can be taken for one.
Uint32 background_colour(int x, int y)
{
    // The lower 9 bits hold y, which is below 512, and x lies above them, so each pixel has its
    // own colour. The last one, (639, 479), gives 0x4FFDF.
    return static_cast<Uint32>(x) << 9 | static_cast<Uint32>(y);
}

constexpr Uint32 SPRITE = 0xFF8000;
constexpr Uint32 STALE = 0x40C0FF;  // what the screen held before the frame
constexpr int SMALL_SPRITE_SIZE = 8;

// Every pixel of the surface as 0xRRGGBB, row by row.
std::vector<Uint32> pixels(SDL_Surface* s)
{
    std::vector<Uint32> out;
    out.reserve(static_cast<std::size_t>(s->w) * static_cast<std::size_t>(s->h));
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y) {
        // Rows are found by pitch, as a row may be padded. Reading whole Uint32 values holds only
        // for 4-byte pixels, which Frame::SetUp asserts for the screen.
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                          static_cast<std::ptrdiff_t>(y) * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            Uint8 r = 0;
            Uint8 g = 0;
            Uint8 b = 0;
            SDL_GetRGB(row[x], s->format, &r, &g, &b);
            out.push_back(static_cast<Uint32>(r) << 16 | static_cast<Uint32>(g) << 8 | b);
        }
    }
    SDL_UnlockSurface(s);
    return out;
}

}  // namespace

class Frame : public DummyVideo {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(screen_->format->BytesPerPixel, 4);
        SDL_Event stale;
        // SDL runs on from test to test within a suite, so events from its start or from an
        // earlier test may still be queued.
        while (SDL_PollEvent(&stale) != 0) {
        }
        SDL_WM_SetCaption(UNTOUCHED, nullptr);
        frame = 0;
    }
};

struct events_case {
    const char* what;
    std::vector<SDL_Event> events;
    bool quits;
    const char* title;  // afterwards
};

TEST_F(Frame, ReadEventsTakesTheWholeQueueAndQuitsOnCloseOrEscapeRelease)
{
    const SDL_Event quit = of_type(SDL_QUIT);
    const SDL_Event other = of_type(UNUSED_EVENT);
    // A report queued after the close request must still reach the title: this catches a reader
    // that stops at the first quit. The two-report row checks that reports are shown in queue
    // order.
    const events_case cases[] = {
        {"an empty queue", {}, false, UNTOUCHED},
        {"the close request", {quit}, true, UNTOUCHED},
        {"Escape's release", {key(SDL_KEYUP, SDLK_ESCAPE)}, true, UNTOUCHED},
        {"Escape's press", {key(SDL_KEYDOWN, SDLK_ESCAPE)}, false, UNTOUCHED},
        {"Escape pressed and released", {key(SDL_KEYDOWN, SDLK_ESCAPE), key(SDL_KEYUP, SDLK_ESCAPE)}, true, UNTOUCHED},
        {"another key's release", {key(SDL_KEYDOWN, SDLK_q), key(SDL_KEYUP, SDLK_q)}, false, UNTOUCHED},
        {"Return's release", {key(SDL_KEYUP, SDLK_RETURN)}, false, UNTOUCHED},
        {"a click", {of_type(SDL_MOUSEBUTTONDOWN), of_type(SDL_MOUSEBUTTONUP)}, false, UNTOUCHED},
        {"a burst of 40 other events", times(40, other), false, UNTOUCHED},
        {"a frame-count report", {report(1234)}, false, "1234"},
        {"two reports: the later one shows", {report(10), report(20)}, false, "20"},
        {"a quit amid other events, a report after it",
         times(5, other) + std::vector{quit} + times(5, other) + std::vector{report(77)} + times(5, other), true, "77"},
        {"Escape's release, then more events", std::vector{key(SDL_KEYUP, SDLK_ESCAPE)} + times(20, other), true,
         UNTOUCHED},
    };
    for (const events_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, or the count shown by an earlier row, such as 1234, would still
        // stand in the next.
        SDL_WM_SetCaption(UNTOUCHED, nullptr);
        // A copy, because SDL_PushEvent takes a pointer to a non-const event.
        for (SDL_Event event : c.events) {
            ASSERT_EQ(SDL_PushEvent(&event), 0) << SDL_GetError();
        }
        SDL_Event event;
        EXPECT_EQ(read_events(event), c.quits);
        EXPECT_EQ(events_waiting(), 0) << "events left for the next frame";
        EXPECT_EQ(caption(), c.title);
        SDL_Event left;
        // Whatever a failing case left behind is thrown away, so it cannot change the result of
        // the next one.
        while (SDL_PollEvent(&left) != 0) {
        }
    }
}

struct quit_case {
    std::string what;
    std::vector<SDL_Event> events;
    bool quits;
    // False does not say the opposite, just that the likeness is not checked: motion with a button
    // held also has 27 in the symbol's place.
    bool poses = false;  // every event reads as Escape to a check blind to the type
};

struct modifier {
    const char* name;
    SDLKey sym;
    SDLMod mod;  // in force while it is held (a lock: while it is on)
};

TEST_F(Frame, QuitsOnEscapeReleaseWhateverIsHeldAndOnNothingThatOnlyLooksLikeIt)
{
    const SDL_Event escape_down = key(SDL_KEYDOWN, SDLK_ESCAPE);
    // Declared beside the tables because one event below points to it until it is pushed.
    SDL_SysWMmsg message{};
    // Combining the flags yields an int, so it has to be cast back to SDLMod.
    const auto all_mods =
        static_cast<SDLMod>(KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_META | KMOD_NUM | KMOD_CAPS | KMOD_MODE);
    const modifier modifiers[] = {
        {"Caps Lock", SDLK_CAPSLOCK, KMOD_CAPS},
        {"Num Lock", SDLK_NUMLOCK, KMOD_NUM},
        {"left Shift", SDLK_LSHIFT, KMOD_LSHIFT},
        {"right Shift", SDLK_RSHIFT, KMOD_RSHIFT},
        {"left Ctrl", SDLK_LCTRL, KMOD_LCTRL},
        {"right Ctrl", SDLK_RCTRL, KMOD_RCTRL},
        {"left Alt", SDLK_LALT, KMOD_LALT},
        {"right Alt", SDLK_RALT, KMOD_RALT},
        {"left Meta", SDLK_LMETA, KMOD_LMETA},
        {"right Meta", SDLK_RMETA, KMOD_RMETA},
        // sdl12-compat reports Super as Meta; SDL 1.2.15 gives it no modifier.
        {"left Super", SDLK_LSUPER, KMOD_LMETA},
        {"right Super", SDLK_RSUPER, KMOD_NONE},
        {"Mode (AltGr)", SDLK_MODE, KMOD_MODE},
        {"every modifier and lock at once", SDLK_CAPSLOCK, all_mods},
    };
    std::vector<quit_case> cases;
    // Each of the 14 rows gives three cases: Escape's release while the modifier is in force
    // quits, Escape held down does not, and neither does the modifier's own release. A check that
    // wanted no modifiers at all would fail the first.
    for (const modifier& m : modifiers) {
        const std::string with = std::string(" with ") + m.name;
        cases.push_back(
            {"Escape released" + with,
             {key(SDL_KEYDOWN, m.sym, m.mod), key(SDL_KEYDOWN, SDLK_ESCAPE, m.mod), key(SDL_KEYUP, SDLK_ESCAPE, m.mod)},
             true});
        cases.push_back({"Escape pressed and held" + with,
                         std::vector{key(SDL_KEYDOWN, m.sym, m.mod)} + times(4, key(SDL_KEYDOWN, SDLK_ESCAPE, m.mod)),
                         false});
        cases.push_back({std::string(m.name) + " pressed and released",
                         {key(SDL_KEYDOWN, m.sym, m.mod), key(SDL_KEYUP, m.sym, m.mod)},
                         false});
    }
    // Cases marked as posing hold events that all carry Escape's value where a key keeps its
    // symbol. Except for the close request, which quits by its type, they must not end the
    // program.
    const std::vector<quit_case> others = {
        {"Escape held: its press and the repeats", times(6, escape_down), false},
        {"Escape held, then released", times(6, escape_down) + std::vector{key(SDL_KEYUP, SDLK_ESCAPE)}, true},
        {"other keys pressed and released",
         {key(SDL_KEYDOWN, SDLK_q), key(SDL_KEYUP, SDLK_q), key(SDL_KEYDOWN, SDLK_SPACE), key(SDL_KEYUP, SDLK_SPACE),
          key(SDL_KEYDOWN, SDLK_F1), key(SDL_KEYUP, SDLK_F1), key(SDL_KEYDOWN, SDLK_BACKSPACE),
          key(SDL_KEYUP, SDLK_BACKSPACE), key(SDL_KEYDOWN, SDLK_UNKNOWN), key(SDL_KEYUP, SDLK_UNKNOWN)},
         false},
        {"pointer motion 27 pixels right, no button held", {motion(100, 100, 27, 0)}, false, true},
        {"pointer motion along the window",
         {motion(1, 1, 1, 1), motion(28, 1, 27, 0), motion(639, 479, 611, 478)},
         false},
        {"pointer motion with a button held", {motion(200, 200, 27, 0, SDL_BUTTON(1))}, false},
        {"button presses and releases",
         {button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT),
          button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
          button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP), button(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP)},
         false},
        {"a button's release", {button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE)}, false, true},
        {"focus gained and lost",
         {active(1, SDL_APPINPUTFOCUS), active(0, SDL_APPINPUTFOCUS), active(0, SDL_APPMOUSEFOCUS | SDL_APPACTIVE)},
         false,
         true},
        {"joystick axis, ball, hat and buttons",
         {joystick(SDL_JOYAXISMOTION, 0, 27, 0), joystick(SDL_JOYBALLMOTION, 0, 27, 0),
          joystick(SDL_JOYHATMOTION, 0, SDL_HAT_UP, 0), joystick(SDL_JOYBUTTONDOWN, 0, 0, 0),
          joystick(SDL_JOYBUTTONUP, 0, 0, 0)},
         false},
        {"a joystick button's release", {joystick(SDL_JOYBUTTONUP, 1, 0, 0)}, false, true},
        {"a window resize to 640 by 27", {resize(640, 27)}, false, true},
        {"the window shown again", {posing_as_escape(of_type(SDL_VIDEOEXPOSE))}, false, true},
        {"a window system event", {window_system_event(message)}, false},
        {"the reserved event types",
         {of_type(SDL_EVENT_RESERVEDA), of_type(SDL_EVENT_RESERVEDB), of_type(SDL_EVENT_RESERVED2),
          of_type(SDL_EVENT_RESERVED7)},
         false},
        {"the program's own report of 27 frames", {report(27)}, false},
        {"every user event",
         {user(SDL_USEREVENT, 27), user(SDL_USEREVENT + 1, 0), user(SDL_USEREVENT + 6, 27),
          user(SDL_NUMEVENTS - 1, -1)},
         false,
         true},
        {"the close request, posing as a key too", {posing_as_escape(of_type(SDL_QUIT))}, true, true},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const quit_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (SDL_Event event : c.events) {
            if (c.poses) {
                // Checks the premise first: if the bytes did not really read as Escape, the case
                // would pass without testing anything.
                ASSERT_TRUE(reads_as_escape(event)) << "type " << int{event.type};
            }
            ASSERT_EQ(SDL_PushEvent(&event), 0) << SDL_GetError();
        }
        SDL_Event event;
        EXPECT_EQ(read_events(event), c.quits);
        EXPECT_EQ(events_waiting(), 0) << "events left for the next frame";
    }
}

class ShowNextFrame : public Frame {
  protected:
    void SetUp() override
    {
        Frame::SetUp();
        // The fixture owns both surfaces; TearDown frees them after each test.
        sprite_ = make_surface(SMALL_SPRITE_SIZE, SMALL_SPRITE_SIZE);
        background_ = make_surface(SCREEN_WIDTH, SCREEN_HEIGHT);
        ASSERT_TRUE(sprite_ != nullptr && background_ != nullptr) << SDL_GetError();
        fill(sprite_, SPRITE);
        SDL_LockSurface(background_);
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            // Pixels are written straight into the locked surface, one mapped value each, which
            // spares a fill call for every pixel of the screen.
            auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(background_->pixels) +
                                                  static_cast<std::ptrdiff_t>(y) * background_->pitch);
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                const Uint32 c = background_colour(x, y);
                row[x] = SDL_MapRGB(background_->format, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
            }
        }
        SDL_UnlockSurface(background_);
        fill(screen_, STALE);
        // Every sprite well inside the screen, each with its own velocity: a frame moves them
        // without a bounce, so the generator is not drawn from.
        for (int i = 0; i < POCET_TVARU; ++i) {
            const int column = i % 10;
            const int row = i / 10;
            // Sprite 7 starts at (440, 20) with velocity (1, -1). Speeds run from -2 to 1 on each
            // axis, and all values are whole numbers, so the sums compared later are exact and
            // turning them into ints drops nothing.
            tvary[i] = {20.0 + 60 * column, 20.0 + 44 * row, static_cast<double>(i % 4 - 2),
                        static_cast<double>((i / 4) % 4 - 2)};
        }
    }
    void TearDown() override
    {
        SDL_FreeSurface(sprite_);
        SDL_FreeSurface(background_);
    }

    // The screen must be the background with every sprite over it where it now is.
    void expect_screen_shows_sprites_where_they_are()
    {
        // One flag per pixel, built from the sprites' positions alone, without the program's
        // drawing code. Overlapping sprites merely set a flag twice.
        std::vector<bool> covered(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, false);
        for (const tvar& t : tvary) {
            for (int y = 0; y < SMALL_SPRITE_SIZE; ++y) {
                for (int x = 0; x < SMALL_SPRITE_SIZE; ++x) {
                    const int row = static_cast<int>(t.y) + y;
                    const int column = static_cast<int>(t.x) + x;
                    // Nothing is clipped here, so each sprite must lie wholly inside the screen.
                    // One at (441, 19) on a screen 640 wide marks index 19 * 640 + 441 = 12601
                    // first.
                    covered[static_cast<std::size_t>(row) * SCREEN_WIDTH + static_cast<std::size_t>(column)] = true;
                }
            }
        }
        const std::vector<Uint32> shown = pixels(screen_);
        int wrong = 0;
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * SCREEN_WIDTH + static_cast<std::size_t>(x);
                const Uint32 expected = covered[i] ? SPRITE : background_colour(x, y);
                // Every wrong pixel is counted, but just the first five are described, so a badly
                // painted frame does not flood the log.
                if (shown[i] != expected && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << shown[i] << ", not "
                                  << expected << (covered[i] ? " (a sprite)" : " (the background)");
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels not as the frame should have painted them";
    }

    // Null until SetUp creates them, so TearDown has something valid to pass to SDL_FreeSurface,
    // which ignores null, even when creation fails.
    SDL_Surface* sprite_ = nullptr;
    SDL_Surface* background_ = nullptr;
};

TEST_F(ShowNextFrame, MovesPaintsBackgroundThenSpritesShowsAndCounts)
{
    // Several frames in a row show that movement and count carry on from the frame before.
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE("frame " + std::to_string(number));
        tvar before[POCET_TVARU];
        std::copy(std::begin(tvary), std::end(tvary), std::begin(before));
        // Painted over before each frame, so a spot the frame leaves out shows the stale colour
        // and not a correct pixel from the previous frame.
        fill(screen_, STALE);
#ifdef SPRITES_FLIP_SEAM
        // Reset for each frame, so one flip is demanded of every frame and not three in total.
        flips = 0;
        flipped = nullptr;
#endif
        EXPECT_TRUE(show_next_frame(sprite_, background_, screen_));
        for (int i = 0; i < POCET_TVARU; ++i) {
            ASSERT_EQ(tvary[i].x, before[i].x + before[i].dx) << "sprite " << i;
            ASSERT_EQ(tvary[i].y, before[i].y + before[i].dy) << "sprite " << i;
        }
        expect_screen_shows_sprites_where_they_are();
        EXPECT_EQ(static_cast<int>(frame), number) << "each frame shown is counted once";
#ifdef SPRITES_FLIP_SEAM
        EXPECT_EQ(flips, 1);
        EXPECT_EQ(flipped, screen_) << "the frame is not shown on the screen it was painted on";
#endif
    }
}

TEST_F(ShowNextFrame, AFrameThatCannotBeShownIsNotCounted)
{
#ifdef SPRITES_FLIP_SEAM
    // Starting from a number other than zero tells a counter left alone from one that was reset.
    frame = 41;
    flips_to_fail = 1;
    EXPECT_FALSE(show_next_frame(sprite_, background_, screen_));
    // Shows that the false came from the flip: a frame given up earlier would leave the 1 in
    // place.
    EXPECT_EQ(flips_to_fail, 0) << "the frame was never flipped";
    EXPECT_EQ(static_cast<int>(frame), 41);
    // One failure must not stick: the same surfaces are shown by the next call, and the count goes
    // from 41 to 42.
    EXPECT_TRUE(show_next_frame(sprite_, background_, screen_)) << "the next flip succeeds";
    EXPECT_EQ(static_cast<int>(frame), 42);
#else
    // Without the seam no flip can be made to fail, so the test is reported as skipped and not as
    // passed.
    GTEST_SKIP() << "needs the link seam for SDL_Flip (GNU ld or lld on Linux)";
#endif
}

"""What the tests ask of the trace shim (tests/helpers/trace_shim.cpp), written from plain data:
the notation of its settings is kept here, not written by hand in each test.

    env["SPRITES_INJECT"] = injected({3: [events(UNUSED_EVENT, 40)], 6: [key(SDL_KEYUP, SDLK_ESCAPE)]})
    env["SPRITES_FAIL"] = failing(SDL_DisplayFormat=2)
"""


def events(kind, count=1):
    """count events of the SDL event type kind."""
    return (kind, None, count)


def key(kind, sym):
    """One key event (SDL_KEYDOWN or SDL_KEYUP) of the key sym."""
    return (kind, sym, 1)


def injected(after_flips):
    """SPRITES_INJECT's value: after_flips maps a flip's number to the events (events(), key())
    pushed onto SDL's queue right after it, in order."""
    def entry(kind, sym, count):
        return f"{kind}" + (f"/{sym}" if sym is not None else "") + (f"x{count}" if count != 1 else "")
    return ";".join(f"{flip}=" + ",".join(entry(*e) for e in pushed) for flip, pushed in sorted(after_flips.items()))


def failing(**calls):
    """SPRITES_FAIL's value: each SDL function named fails at its call of that number."""
    return ",".join(f"{name}={number}" for name, number in calls.items())

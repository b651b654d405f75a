#pragma once

#include <vector>

#include "SDL.h"
#include "picture_rules.h"

// What the two SDL 1.2 libraries read differently, made the same for both: a picture the
// rules take is handed to SDL's reader, and its surface converted, so that either library
// draws it in its own colours (docs/limits.md, "V4 and V5 headers, and 32-bit pictures").

// The stream SDL's reader should read for the file on stream (at its start, headers h): the
// same stream for most files; for those the libraries read differently, a stream over copy
// (which must outlive it) holding the file as if its info header were the 40-byte one, and
// stream closed. Null, with stream closed, when the file cannot be read.
SDL_RWops* stream_both_read_alike(SDL_RWops* stream, const bmp_header& h, std::vector<Uint8>& copy);

// The surface SDL read, converted to the display's format, opaque, as both libraries convert
// it; null when it cannot be. The caller frees both.
SDL_Surface* display_format(SDL_Surface* loaded);

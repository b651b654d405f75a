#pragma once

#include <string>

#include "SDL.h"

// Reads a BMP file into a new surface in the display's pixel format (the video mode must be
// set). Returns null when the path is not a regular file (or a link to one), or when the file
// cannot be read or converted. The caller frees the surface.
SDL_Surface* load_image(std::string filename);

// Draws all of source onto destination with its top-left corner at (x, y), clipped at the
// destination's edges and honouring source's colour key.
void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination);

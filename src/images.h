#pragma once

#include <string>

#include "SDL.h"

// Reads a BMP file into a new surface in the display's pixel format (the video mode must be
// set). The file is opened once, and what is read is what the rules checked (picture_rules.h).
// Returns null when the path is not a regular file (or a link to one), when a rule refuses the
// picture, or when it cannot be read or converted. The caller frees the surface.
SDL_Surface* load_image(std::string filename);

// What load_image does once the file is open: the header check, SDL's BMP reader and the
// conversion, on any stream at a file's start (a file, or a picture in memory). Closes the
// stream.
SDL_Surface* read_image(SDL_RWops* stream);

// True for a BMP header the program refuses before SDL reads the file: a picture SDL 1.2 could
// not draw, or a file that cannot hold what its header claims (the rules, and why each one:
// docs/limits.md, "Pictures the program refuses"). Anything it cannot make sense of, not being
// a BMP file among them, is left for SDL's loader to judge. The stream is left where it was.
bool bmp_header_refused(SDL_RWops* stream);

// Draws all of source onto destination with its top-left corner at (x, y), clipped at the
// destination's edges and honouring source's colour key.
void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination);

// The sprite picture as the program draws it: load_image's surface, with key_sprite applied.
// Null as load_image. The caller frees the surface.
SDL_Surface* load_sprite(std::string filename);

// Makes the key colour (constants.h) transparent in picture; run-length encoding, done at the
// first blit, then lets every blit skip those pixels in runs.
void key_sprite(SDL_Surface* picture);

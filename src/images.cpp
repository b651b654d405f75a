#include "images.h"

SDL_Surface* load_image(std::string filename)  // NOLINT(performance-unnecessary-value-param)
{
    SDL_RWops* stream = SDL_RWFromFile(filename.c_str(), "rb");
    if (stream == nullptr) {
        return nullptr;
    }
    // The 1 makes the reader close the stream whatever the outcome.
    SDL_Surface* loaded = SDL_LoadBMP_RW(stream, 1);
    if (loaded == nullptr) {
        return nullptr;
    }
    // Converting once here means no blit has to convert pixels frame after frame.
    SDL_Surface* optimized = SDL_DisplayFormat(loaded);
    SDL_FreeSurface(loaded);
    return optimized;
}

void apply_surface(int x, int y, SDL_Surface* source, SDL_Surface* destination)
{
    SDL_Rect offset{};  // only the position counts: the whole source is copied
    offset.x = static_cast<Sint16>(x);
    offset.y = static_cast<Sint16>(y);
    SDL_UpperBlit(source, nullptr, destination, &offset);
}

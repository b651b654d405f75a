#include "images.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "constants.h"
#include "picture_rules.h"

bool bmp_header_refused(SDL_RWops* stream)
{
    // The bytes the rules read, and the stream's real length from here; then back where it was.
    const int start = SDL_RWtell(stream);
    std::array<Uint8, BMP_HEADER_BYTES> bytes{};
    const int got = SDL_RWread(stream, bytes.data(), 1, static_cast<int>(bytes.size()));
    const std::int64_t size = static_cast<std::int64_t>(SDL_RWseek(stream, 0, RW_SEEK_END)) - start;
    SDL_RWseek(stream, start, RW_SEEK_SET);
    const std::optional<bmp_header> header =
        read_bmp_header(bytes.data(), static_cast<std::size_t>(std::max(got, 0)), size);
    if (!header) {
        return false;  // not a BMP file at all, as the loader reports itself
    }
    // The display format the picture is converted to decides how wide it may be.
    const SDL_Surface* display = SDL_GetVideoSurface();
    const int display_bytes = display != nullptr ? display->format->BytesPerPixel : 1;
    return header_rule(*header, display_bytes) != picture_rule::none;
}

SDL_Surface* load_image(std::string filename)  // NOLINT(performance-unnecessary-value-param)
{
    if (not_a_regular_file(filename)) {
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromFile(filename.c_str(), "rb");
    if (stream == nullptr) {
        return nullptr;
    }
    return read_image(stream);
}

SDL_Surface* read_image(SDL_RWops* stream)
{
    if (bmp_header_refused(stream)) {
        SDL_RWclose(stream);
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

SDL_Surface* load_sprite(std::string filename)
{
    SDL_Surface* sprite = load_image(std::move(filename));
    if (sprite != nullptr) {
        key_sprite(sprite);
    }
    return sprite;
}

void key_sprite(SDL_Surface* picture)
{
    SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(picture->format, KEY_RED, KEY_GREEN, KEY_BLUE));
}

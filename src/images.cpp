#include "images.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "constants.h"
#include "picture_repair.h"
#include "picture_rules.h"

namespace {

// The display format the picture is converted to decides how wide it may be.
int display_bytes()
{
    const SDL_Surface* display = SDL_GetVideoSurface();
    return display != nullptr ? display->format->BytesPerPixel : 1;
}

// The headers as the rules read them, and the stream's real length from here; the stream is
// left where it was. Nothing for a file not begun by "BM".
std::optional<bmp_header> header_of(SDL_RWops* stream)
{
    const int start = SDL_RWtell(stream);
    std::array<Uint8, BMP_HEADER_BYTES> bytes{};
    const int got = SDL_RWread(stream, bytes.data(), 1, static_cast<int>(bytes.size()));
    const std::int64_t size = static_cast<std::int64_t>(SDL_RWseek(stream, 0, RW_SEEK_END)) - start;
    SDL_RWseek(stream, start, RW_SEEK_SET);
    return read_bmp_header(bytes.data(), static_cast<std::size_t>(std::max(got, 0)), size);
}

// SDL's stream over a file descriptor open for reading, closed with it: the file the rules
// checked is the one SDL reads. (SDL_RWFromFP would do on Linux, but a FILE* cannot pass
// between the C libraries of a Windows program and its SDL.dll.)
int SDLCALL fd_seek(SDL_RWops* context, int offset, int whence)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(context->hidden.unknown.data1));
    const int from = whence == RW_SEEK_CUR ? SEEK_CUR : whence == RW_SEEK_END ? SEEK_END : SEEK_SET;
    const auto at = lseek(fd, offset, from);
    if (at < 0) {
        SDL_SetError("Error seeking in datastream");
        return -1;
    }
    return static_cast<int>(at);
}

int SDLCALL fd_read(SDL_RWops* context, void* into, int size, int count)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(context->hidden.unknown.data1));
    if (size <= 0 || count <= 0) {
        return 0;
    }
    const auto wanted = static_cast<std::size_t>(size) * static_cast<std::size_t>(count);
    const long long got = read_fully(fd, into, wanted);
    if (got < 0) {
        SDL_SetError("Error reading from datastream");
        return -1;
    }
    // Whole objects, as SDL counts them; the position is left after the bytes read.
    return static_cast<int>(static_cast<std::size_t>(got) / static_cast<std::size_t>(size));
}

int SDLCALL fd_write(SDL_RWops* /*context*/, const void* /*from*/, int /*size*/, int /*count*/)
{
    SDL_SetError("A picture is read only");
    return -1;
}

int SDLCALL fd_close(SDL_RWops* context)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(context->hidden.unknown.data1));
    SDL_FreeRW(context);
    return close(fd);
}

// A stream over fd that closes it; null (fd closed) if SDL has no stream to give.
SDL_RWops* stream_over(int fd)
{
    SDL_RWops* stream = SDL_AllocRW();
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    stream->seek = fd_seek;
    stream->read = fd_read;
    stream->write = fd_write;
    stream->close = fd_close;
    // SDL keeps a stream's own data as a pointer: the descriptor is held in one.
    stream->hidden.unknown.data1 =
        reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));  // NOLINT(performance-no-int-to-ptr)
    return stream;
}

// SDL's reader and the conversion, for a file whose headers (h) the rules take, or for
// anything that is no BMP file (no h: SDL's reader refuses it). Closes stream.
SDL_Surface* read_taken(SDL_RWops* stream, const std::optional<bmp_header>& h)
{
    std::vector<Uint8> copy;  // the file as both libraries read it alike, while SDL reads it
    if (h) {
        stream = stream_both_read_alike(stream, *h, copy);
        if (stream == nullptr) {
            return nullptr;
        }
    }
    // The 1 makes the reader close the stream whatever the outcome.
    SDL_Surface* loaded = SDL_LoadBMP_RW(stream, 1);
    std::vector<Uint8>().swap(copy);  // read: freed before the conversion, the larger surface
    if (loaded == nullptr) {
        return nullptr;
    }
    // Converting once here means no blit has to convert pixels frame after frame.
    SDL_Surface* optimized = display_format(loaded);
    SDL_FreeSurface(loaded);
    return optimized;
}

}  // namespace

bool bmp_header_refused(SDL_RWops* stream)
{
    const std::optional<bmp_header> header = header_of(stream);
    // Not a BMP file at all is left to the loader, which reports it itself.
    return header && header_rule(*header, display_bytes()) != picture_rule::none;
}

SDL_Surface* load_image(std::string filename)  // NOLINT(performance-unnecessary-value-param)
{
    const opened_picture opened = open_picture(filename, display_bytes());
    if (opened.fd < 0) {
        return nullptr;
    }
    SDL_RWops* stream = stream_over(opened.fd);
    return stream != nullptr ? read_taken(stream, opened.check.header) : nullptr;
}

SDL_Surface* read_image(SDL_RWops* stream)
{
    const std::optional<bmp_header> header = header_of(stream);
    if (header && header_rule(*header, display_bytes()) != picture_rule::none) {
        SDL_RWclose(stream);
        return nullptr;
    }
    return read_taken(stream, header);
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

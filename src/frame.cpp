#include "frame.h"

#include "fps_caption.h"
#include "images.h"
#include "sprite_field.h"

bool read_events(SDL_Event& event)
{
    // A quit does not stop the draining: the queue is empty before the frame is drawn.
    bool quit = false;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            quit = true;
        }
        if (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_ESCAPE) {
            quit = true;
        }
        show_fps(event);
    }
    return quit;
}

bool show_next_frame(SDL_Surface* sprite, SDL_Surface* background, SDL_Surface* screen)
{
    move_tvary();
    apply_surface(0, 0, background, screen);  // nothing else clears the screen
    draw_tvary(sprite, screen);
    if (SDL_Flip(screen) == -1) {
        return false;
    }
    ++frame;
    return true;
}

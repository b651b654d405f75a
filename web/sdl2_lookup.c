/* sdl12-compat finds SDL2 at run time: it opens the shared library with dlopen and asks dlsym
   for each function it names in its list SDL20_syms.h. A page has no shared libraries, so
   both are linked into one module, and these dlopen and dlsym answer from a table made from
   that same list. SDL2 is compiled with each of its functions under the _REAL name of its
   own dynamic-API list (real_names.h, forced into every file), so its names and
   sdl12-compat's SDL 1.2 ones do not clash; here too: SDL_##fn expands to the _REAL name. */

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#include "SDL.h"
#include "SDL_syswm.h"

struct sdl2_symbol {
    const char *name;
    void *address;
};

static const struct sdl2_symbol sdl2_symbols[] = {
#define SDL20_SYM(rc, fn, params, args, ret) {"SDL_" #fn, (void *)SDL_##fn},
#include "SDL20_syms.h"
#undef SDL20_SYM
};

/* Any handle that is not null: there is one library to open. (dlerror stays emscripten's:
   sdl12-compat does not ask it.) */
static int sdl2_library;

void *dlopen(const char *file, int mode)
{
    (void)mode;
    if (file == NULL || strstr(file, "SDL2") == NULL) {
        return NULL;
    }
    return &sdl2_library;
}

void *dlsym(void *handle, const char *name)
{
    size_t i;
    if (handle == &sdl2_library) {
        for (i = 0; i < sizeof sdl2_symbols / sizeof sdl2_symbols[0]; ++i) {
            if (strcmp(sdl2_symbols[i].name, name) == 0) {
                return sdl2_symbols[i].address;
            }
        }
    }
    return NULL;
}

int dlclose(void *handle)
{
    (void)handle;
    return 0;
}

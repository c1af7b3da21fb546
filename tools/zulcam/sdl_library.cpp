// SDL2 opened at run time.
#include "sdl_library.h"

#include <mutex>

#include <dlfcn.h>

#ifndef ZULCAM_SDL2_SONAME
#define ZULCAM_SDL2_SONAME "libSDL2-2.0.so.0"
#endif

namespace zulcam {

namespace {

template <class Function>
bool resolve(void* library, const char* name, Function* function, std::string* why) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  if (!*function) *why = std::string(ZULCAM_SDL2_SONAME " has no ") + name;
  return *function != nullptr;
}

SdlLibrary gSdl;
std::string gWhy;
bool gLoaded = false;

void load() {
  // Kept for the process: SDL stays initialised until it ends (see cmd_preview.cpp).
  void* library = dlopen(ZULCAM_SDL2_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    gWhy = error ? error : "cannot open " ZULCAM_SDL2_SONAME;
    return;
  }
  SdlLibrary& s = gSdl;
  gLoaded = resolve(library, "SDL_Init", &s.Init, &gWhy) &&
            resolve(library, "SDL_GetError", &s.GetError, &gWhy) &&
            resolve(library, "SDL_GetCurrentVideoDriver", &s.GetCurrentVideoDriver, &gWhy) &&
            resolve(library, "SDL_CreateWindow", &s.CreateWindow, &gWhy) &&
            resolve(library, "SDL_CreateRenderer", &s.CreateRenderer, &gWhy) &&
            resolve(library, "SDL_CreateTexture", &s.CreateTexture, &gWhy) &&
            resolve(library, "SDL_RenderSetLogicalSize", &s.RenderSetLogicalSize, &gWhy) &&
            resolve(library, "SDL_UpdateTexture", &s.UpdateTexture, &gWhy) &&
            resolve(library, "SDL_UpdateNVTexture", &s.UpdateNVTexture, &gWhy) &&
            resolve(library, "SDL_UpdateYUVTexture", &s.UpdateYUVTexture, &gWhy) &&
            resolve(library, "SDL_RenderClear", &s.RenderClear, &gWhy) &&
            resolve(library, "SDL_RenderCopy", &s.RenderCopy, &gWhy) &&
            resolve(library, "SDL_RenderPresent", &s.RenderPresent, &gWhy) &&
            resolve(library, "SDL_PollEvent", &s.PollEvent, &gWhy) &&
            resolve(library, "SDL_SetWindowTitle", &s.SetWindowTitle, &gWhy) &&
            resolve(library, "SDL_DestroyTexture", &s.DestroyTexture, &gWhy) &&
            resolve(library, "SDL_DestroyRenderer", &s.DestroyRenderer, &gWhy) &&
            resolve(library, "SDL_DestroyWindow", &s.DestroyWindow, &gWhy);
}

}  // namespace

const SdlLibrary* sdlLibrary(std::string* why) {
  static std::once_flag once;
  std::call_once(once, &load);
  if (!gLoaded) *why = gWhy;
  return gLoaded ? &gSdl : nullptr;
}

}  // namespace zulcam

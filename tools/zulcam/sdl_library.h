// SDL2, opened when a window is first wanted (zulcam preview): the other commands do not load it
// and the forty-odd libraries it brings, which would add milliseconds to every start.
#pragma once

#include <string>

#include <SDL.h>

namespace zulcam {

// The SDL functions the preview calls, resolved from the library opened at run time.
struct SdlLibrary {
  decltype(&::SDL_Init) Init;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
  decltype(&::SDL_CreateWindow) CreateWindow;
  decltype(&::SDL_CreateRenderer) CreateRenderer;
  decltype(&::SDL_CreateTexture) CreateTexture;
  decltype(&::SDL_RenderSetLogicalSize) RenderSetLogicalSize;
  decltype(&::SDL_UpdateTexture) UpdateTexture;
  decltype(&::SDL_UpdateNVTexture) UpdateNVTexture;
  decltype(&::SDL_UpdateYUVTexture) UpdateYUVTexture;
  decltype(&::SDL_RenderClear) RenderClear;
  decltype(&::SDL_RenderCopy) RenderCopy;
  decltype(&::SDL_RenderPresent) RenderPresent;
  decltype(&::SDL_PollEvent) PollEvent;
  decltype(&::SDL_SetWindowTitle) SetWindowTitle;
  decltype(&::SDL_DestroyTexture) DestroyTexture;
  decltype(&::SDL_DestroyRenderer) DestroyRenderer;
  decltype(&::SDL_DestroyWindow) DestroyWindow;
};

// The library, opened and resolved at the first call and kept for the process; null when it
// cannot be, with the loader's reason in *why.
const SdlLibrary* sdlLibrary(std::string* why);

}  // namespace zulcam

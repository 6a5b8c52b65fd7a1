#pragma once
// Which SDL render driver draws a window: the one with the lowest CPU cost per frame. A hardware
// OpenGL driver where there is one; the software renderer where OpenGL itself runs on the CPU
// (Mesa's llvmpipe or softpipe), since it spends several cores on what the software renderer does
// on one, or where the machine has no GPU device at all. A name forces a driver.
#include <string>

#include <SDL.h>

namespace engine {

struct RenderDriverChoice {
    SDL_Renderer* renderer = nullptr; // null: none could be created (error says why)
    std::string driver;               // SDL's name of the driver in use
    std::string reason;               // why this one: "forced", "hardware", "gl on the cpu", "no gpu",
                                      // "fallback"
    std::string glRenderer;           // the GL renderer string looked at, if any
    std::string error;
};

// wanted: "auto", "software", "opengl" or "opengles2".
RenderDriverChoice CreateWindowRenderer(SDL_Window* window, const std::string& wanted);
bool IsRenderDriverName(const std::string& wanted);

} // namespace engine
